// The program entry of nimb-tui.
#include "session/run.hpp"

int main(int argc, char** argv) { return nimb::tui::start_runtime(argc, argv); }
