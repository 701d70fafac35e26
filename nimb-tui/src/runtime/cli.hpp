// The command line: the exact backend version required and, after `--`, the backend's command.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui {

// Why parsing ends the process instead of starting the run, and what it prints.
struct CliExit {
  enum class Kind : std::uint8_t { Help, Version, Usage };

  Kind kind;
  std::string text;  // ends with a line feed

  // Help and version go to standard output with status 0, usage errors to standard error with 2.
  int fd() const noexcept;
  int status() const noexcept;
};

struct Cli {
  std::string expected_backend_version;  // byte for byte as given
  std::vector<std::string> backend;      // the executable, then its arguments

  // Parses the arguments that follow the program's path.
  static std::expected<Cli, CliExit> parse_args(std::span<const std::string_view> args);
  // Parses the process's arguments; on help, version or a usage error prints the text and exits.
  static Cli parse(int argc, const char* const* argv);
};

}  // namespace nimb::tui
