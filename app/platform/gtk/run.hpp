#pragma once

namespace inkden::gtk {

// Start-up and the event loop; returns only through process exit.
int run(int argc, char** argv);

}  // namespace inkden::gtk
