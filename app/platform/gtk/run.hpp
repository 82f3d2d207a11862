#pragma once

namespace inkden::gtk {

// Start-up and the event loop; returns only through process exit. `test_hooks`: the test executable
// (inkden-test) accepts --automation, --data-dir and --report-first-paint and enables the web inspector; the
// writer's executable (inkden) accepts no options.
int run(int argc, char** argv, bool test_hooks);

}  // namespace inkden::gtk
