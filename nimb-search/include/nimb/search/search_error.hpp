// The failures of a descriptor scan and the texts they show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nimb::search {

inline constexpr std::string_view kNegativeDescriptor = "file descriptor must be non-negative";
inline constexpr std::string_view kEmptyPattern = "literal grep pattern must not be empty";
inline constexpr std::string_view kZeroLineLimit = "max_line_chars must be greater than zero";
inline constexpr std::string_view kIoErrorPrefix = "native grep I/O error: ";
inline constexpr std::string_view kUnsupportedPlatform =
    "native descriptor scanning is supported only on Linux and macOS";

struct SearchError {
  struct InvalidArgument {
    std::string message;
  };
  // `os_error` is set when the failure came from the system; `text` is then the system's
  // description followed by " (os error N)".
  struct Io {
    std::optional<int> os_error;
    std::string text;
  };
  struct LineTooLong {
    std::uint64_t limit;
  };
  struct UnsupportedPlatform {};

  std::variant<InvalidArgument, Io, LineTooLong, UnsupportedPlatform> detail;

  static SearchError invalid_argument(std::string_view message);
  static SearchError from_errno(int os_error);
  static SearchError line_too_long(std::uint64_t limit);

  std::string display() const;
};

}  // namespace nimb::search
