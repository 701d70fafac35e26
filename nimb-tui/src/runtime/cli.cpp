// Our own small parser for the one option and the trailing backend command.
#include "runtime/cli.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "nimb/term/tty.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/version_gate.hpp"

namespace nimb::tui {
namespace {

constexpr std::string_view kOption = "--expected-backend-version";
constexpr std::string_view kOptionWithValue =
    "--expected-backend-version <EXPECTED_BACKEND_VERSION>";
constexpr std::string_view kUsage =
    "Usage: nimb-tui --expected-backend-version <EXPECTED_BACKEND_VERSION> -- <BACKEND>...\n";

// Indented to line up with the option descriptions above it, so the spelling line reads as part of
// the --expected-backend-version entry.
constexpr std::string_view kVersionSpellingHelp = "          Give it as the package spells it: ";

std::string help_text() {
  std::string out = "Minimal native frontend for the Nimb RPC backend\n\n";
  out += kUsage;
  out +=
      "\nArguments:\n"
      "  <BACKEND>...  Exact backend executable and arguments, supplied after `--`\n"
      "\nOptions:\n"
      "      --expected-backend-version <EXPECTED_BACKEND_VERSION>\n"
      "          Exact installed Nimb package version required from the backend\n";
  // The version --version prints is not the spelling the gate compares: the help names both.
  out += kVersionSpellingHelp;
  // Prints the client version as converted by backend_package_version next to the client's own
  // spelling, so a user can see the string to pass to the option.
  out += backend_package_version(kClientVersion);
  out += " for nimb-tui ";
  out += kClientVersion;
  out += "\n";
  out +=
      "  -h, --help\n"
      "          Print help\n"
      "  -V, --version\n"
      "          Print version\n";
  return out;
}

CliExit usage_error(std::string_view message) {
  std::string out = "error: ";
  out += message;
  out += "\n\n";
  out += kUsage;
  out += "\nFor more information, try '--help'.\n";
  return {CliExit::Kind::Usage, std::move(out)};
}

// Wraps the text in single quotes without escaping; by the time this is called every argument has
// passed the UTF-8 check.
std::string quoted_argument(std::string_view text) {
  std::string out = "'";
  out += text;
  out += "'";
  return out;
}

// Fails on the first sequence that does not decode; an empty string passes.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const nimb::term::Utf8Char c = nimb::term::decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

}  // namespace

int CliExit::fd() const noexcept { return kind == Kind::Usage ? STDERR_FILENO : STDOUT_FILENO; }

int CliExit::status() const noexcept { return kind == Kind::Usage ? 2 : 0; }

std::expected<Cli, CliExit> Cli::parse_args(std::span<const std::string_view> args) {
  // Every argument is checked before any is read, including those after `--`, so an invalid
  // backend argument is refused before help or version is looked at.
  for (const std::string_view arg : args) {
    if (!is_valid_utf8(arg)) {
      return std::unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
    }
  }
  std::optional<std::string> version;
  Cli cli;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The first `--` ends option parsing: {"--expected-backend-version", "1.2", "--", "py", "-h"}
    // gives version "1.2" and backend {"py", "-h"}.
    if (arg == "--") {
      cli.backend.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Help and version return at once, so order matters: "-h --bogus" prints help, while "--bogus
    // -h" is a usage error.
    if (arg == "-h" || arg == "--help")
      return std::unexpected(CliExit{CliExit::Kind::Help, help_text()});
    if (arg == "-V" || arg == "--version") {
      return std::unexpected(
          CliExit{CliExit::Kind::Version, "nimb-tui " + std::string(kClientVersion) + "\n"});
    }
    std::optional<std::string_view> value;
    if (arg == kOption) {
      // The next argument is taken as the value even when it starts with a dash, so
      // "--expected-backend-version -h" sets the version to "-h"; only a following `--` or the end
      // of the arguments counts as missing.
      if (i + 1 == args.size() || args[i + 1] == "--") {
        return std::unexpected(usage_error("a value is required for '" +
                                           std::string(kOptionWithValue) +
                                           "' but none was supplied"));
      }
      value = args[++i];
    } else if (arg.starts_with(kOption) && arg[kOption.size()] == '=') {
      value = arg.substr(kOption.size() + 1);
    } else if (arg.starts_with("-") && arg != "-") {
      return std::unexpected(usage_error("unexpected argument " + quoted_argument(arg) + " found"));
    } else {
      return std::unexpected(usage_error("unexpected value " + quoted_argument(arg) +
                                         " found; the backend command goes after `--`"));
    }
    // Any second occurrence is refused, even one giving the same value.
    if (version.has_value()) {
      return std::unexpected(usage_error("the argument '" + std::string(kOptionWithValue) +
                                         "' cannot be used multiple times"));
    }
    version = std::string(*value);
  }
  // A missing version is reported before a missing backend.
  if (!version.has_value()) {
    return std::unexpected(
        usage_error("The following required argument was not provided: expected_backend_version"));
  }
  // A trailing `--` with nothing after it leaves the backend empty.
  if (cli.backend.empty()) {
    return std::unexpected(
        usage_error("The following required argument was not provided: backend"));
  }
  cli.expected_backend_version = std::move(*version);
  return cli;
}

Cli Cli::parse(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  // Starts at 1 to skip the program path; the views borrow argv, and parse_args copies what it
  // keeps into strings.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = parse_args(args);
  if (parsed.has_value()) return std::move(*parsed);
  // A failed write is ignored; the process still exits with the kind's status.
  static_cast<void>(nimb::term::write_all(parsed.error().fd(), parsed.error().text));
  std::exit(parsed.error().status());
}

}  // namespace nimb::tui
