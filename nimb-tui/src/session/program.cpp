// The process's run with the real session, and the program's body around it.
#include <cstdlib>

#include "runtime/sigint.hpp"
#include "runtime/termination.hpp"
#include "session/run.hpp"
#include "session/session.hpp"

namespace nimb::tui {
namespace lib {

void run(int argc, const char* const* argv) {
  const RunEnding ending = run_with_session(Cli::parse(argc, argv), run_session);
  if (ending.signal != 0) termination::end_with(ending.signal);
  if (ending.status != 0) std::exit(ending.status);
}

}  // namespace lib

int start_runtime(int argc, const char* const* argv) {
  // A backend that goes away must show up as a failed write, not end the client.
  ignore_sigpipe();
  lib::run(argc, argv);
  return 0;
}

}  // namespace nimb::tui
