// Stopping the program with a fixed text.
#include "nimb/protocol/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nimb::protocol {

void fatal(std::string_view text, std::string_view detail) {
  // One write, so that a concurrent writer on another thread cannot split the line.
  std::string line(text);
  if (!detail.empty()) {
    line += ": ";
    line += detail;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace nimb::protocol
