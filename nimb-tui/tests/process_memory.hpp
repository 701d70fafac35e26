// The process's own resident memory, for tests and benchmarks that bound what it holds.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace nimb::tui::testing {

// Kilobytes of a line of /proc/self/status ("VmHWM:", "VmRSS:").
inline double status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size()));
  }
  return 0;
}

// Resets the peak resident size to the present one.
inline bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace nimb::tui::testing
