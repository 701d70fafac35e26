// The process's run with the real session, and the program's body around it.
#include <cstdlib>

#include "runtime/sigint.hpp"
#include "session/run.hpp"
#include "session/session.hpp"

namespace nimb::tui {
namespace lib {

void run(int argc, const char* const* argv) {
  const int status = run_with_session(Cli::parse(argc, argv), run_session);
  if (status != 0) std::exit(status);
}

}  // namespace lib

int start_runtime(int argc, const char* const* argv) {
  // A backend that goes away must show up as a failed write, not end the client.
  ignore_sigpipe();
  lib::run(argc, argv);
  return 0;
}

}  // namespace nimb::tui
