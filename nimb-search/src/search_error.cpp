// Construction and display of scan failures.
#include "nimb/search/search_error.hpp"

#include <cstring>
#include <string>

#include "nimb/search/literal_scanner.hpp"

namespace nimb::search {
namespace {

// strerror_r has two signatures depending on the C library; both are handled.
[[maybe_unused]] const char* pick_text(int status, const char* buffer) {
  // The XSI form returns 0 after filling the buffer and an error number otherwise, so any non-zero
  // status falls back to a fixed text.
  return status == 0 ? buffer : "Unknown error";
}
// The GNU form returns the text itself, which need not point into the buffer.
[[maybe_unused]] const char* pick_text(const char* text, const char*) { return text; }

}  // namespace

SearchError SearchError::invalid_argument(std::string_view message) {
  return SearchError{InvalidArgument{std::string(message)}};
}

SearchError SearchError::from_errno(int os_error) {
  // Zero-filled so the buffer holds a terminated string even if strerror_r leaves it untouched.
  char buffer[256] = {};
  // Overload resolution on strerror_r's return type picks the matching pick_text; for ENOENT the
  // text becomes "No such file or directory (os error 2)".
  std::string text = pick_text(strerror_r(os_error, buffer, sizeof buffer), buffer);
  text += " (os error ";
  text += std::to_string(os_error);
  text += ')';
  return SearchError{Io{os_error, std::move(text)}};
}

SearchError SearchError::line_too_long(std::uint64_t limit) {
  return SearchError{LineTooLong{limit}};
}

std::string SearchError::display() const {
  struct Visitor {
    std::string operator()(const InvalidArgument& e) const { return e.message; }
    // The prefix is added only here; the text stored in Io carries none.
    std::string operator()(const Io& e) const { return std::string(kIoErrorPrefix) + e.text; }
    std::string operator()(const LineTooLong& e) const {
      return "grep encountered a line longer than " + std::to_string(e.limit) + " characters";
    }
    std::string operator()(const UnsupportedPlatform&) const {
      return std::string(kUnsupportedPlatform);
    }
  };
  return std::visit(Visitor{}, detail);
}

std::string_view status_text(ScanStatus status) {
  switch (status) {
    case ScanStatus::Complete:
      return "complete";
    case ScanStatus::Binary:
      return "binary";
    case ScanStatus::Cancelled:
      return "cancelled";
  }
  // Reached only for a value outside the three enumerators.
  return "complete";
}

}  // namespace nimb::search
