// The process entry: hands over to the backend's run(), which lives until the writer quits. Compiled twice: as
// `inkden` (no test hooks) and, with INKDEN_TEST_HOOKS, as `inkden-test`.
#include "platform/gtk/run.hpp"

#ifdef INKDEN_TEST_HOOKS
constexpr bool kTestHooks = true;
#else
constexpr bool kTestHooks = false;
#endif

int main(int argc, char** argv) { return inkden::gtk::run(argc, argv, kTestHooks); }
