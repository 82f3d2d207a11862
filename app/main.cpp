// The process entry: hands over to the backend's run(), which lives until the writer quits.
#include "platform/gtk/run.hpp"

int main(int argc, char** argv) { return inkden::gtk::run(argc, argv); }
