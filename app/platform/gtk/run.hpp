#pragma once

namespace inkden::gtk {

// Start-up (Part 1.1) and the event loop; returns only through process exit.
int run(int argc, char** argv);

}  // namespace inkden::gtk
