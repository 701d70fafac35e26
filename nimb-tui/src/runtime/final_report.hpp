// The report of a failed run on standard error, once the terminal is back in its normal mode: the
// retained tail of the backend's standard error, then the one "nimb-tui: " line.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/diagnostic_text.hpp"

namespace nimb::tui {

// The end of the backend's standard error, raw, and how many earlier bytes were let go.
struct StderrTail {
  static constexpr std::size_t kRetainedLimit = 65536;

  std::string retained;             // at most kRetainedLimit bytes
  std::uint64_t dropped_bytes = 0;  // saturating
};

// The retained bytes decoded (one U+FFFD per maximal ill-formed subsequence) and cleaned for the
// terminal, tabs and line feeds kept.
std::string format_stderr_tail(std::string_view retained);

// The header line, the cleaned tail and a line feed; empty when nothing was retained.
std::string stderr_tail_block(const StderrTail& tail);

// Writes `stderr_tail_block` of the tail to `fd`. Nothing to report a failure to: it is dropped.
void print_stderr_tail(const StderrTail& tail, int fd = STDERR_FILENO);

// Writes the line and a line feed to `fd`, dropping a failure as above.
void print_report_line(std::string_view line, int fd = STDERR_FILENO);

// Writes the final line of `format_fatal_error` and a line feed to `fd`.
template <DisplaysItself E>
void print_fatal_error(const E& error, int fd = STDERR_FILENO) {
  print_report_line(format_fatal_error(error), fd);
}

}  // namespace nimb::tui
