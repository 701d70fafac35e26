// Building and writing the two parts of a failed run's report.
#include "runtime/final_report.hpp"

#include "nimb/term/tty.hpp"

namespace nimb::tui {

// Decodes before cleaning so the sanitizer only ever sees well-formed UTF-8. The reserve is sized
// to the raw bytes as a first guess only, since each U+FFFD written takes three bytes and the
// string can grow past it.
std::string format_stderr_tail(std::string_view retained) {
  std::string out;
  out.reserve(retained.size());
  sanitize_diagnostic_text(decode_utf8_lossy(retained), out);
  return out;
}

std::string stderr_tail_block(const StderrTail& tail) {
  // An empty block is how print_stderr_tail knows to write nothing, not even the header.
  if (tail.retained.empty()) return {};
  // Both counts are of raw bytes, taken before decoding and cleaning change the length.
  std::string out = "backend stderr tail (retained_bytes=" + std::to_string(tail.retained.size()) +
                    ", dropped_bytes=" + std::to_string(tail.dropped_bytes) + "):\n";
  out += format_stderr_tail(tail.retained);
  // The block always ends at a line break, even when the retained tail stops mid-line.
  out += '\n';
  return out;
}

void print_stderr_tail(const StderrTail& tail, int fd) {
  const std::string block = stderr_tail_block(tail);
  if (!block.empty()) static_cast<void>(nimb::term::write_all(fd, block));
}

void print_report_line(std::string_view line, int fd) {
  std::string out(line);
  out += '\n';
  static_cast<void>(nimb::term::write_all(fd, out));
}

}  // namespace nimb::tui
