// The command line: what parses, and what is printed where with which status.
#include "runtime/cli.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui {
namespace {

// Every usage error ends with this text: a blank line, the usage line, then the pointer to --help;
// the check below expects "error: " plus the message plus this tail.
constexpr std::string_view kUsageTail =
    "\n\nUsage: nimb-tui --expected-backend-version <EXPECTED_BACKEND_VERSION> -- <BACKEND>...\n"
    "\nFor more information, try '--help'.\n";

// One command line that should parse: the arguments as given to Cli::parse_args, without a program
// name, and the version and backend command it must yield.
struct ParsedCase {
  std::string name;
  std::vector<std::string_view> args;
  std::string version;
  std::vector<std::string> backend;
};

// The cases show that the value is kept as given, even empty or with spaces around it, and that
// everything after the first "--" belongs to the backend, including --help, -V, a second "--" and
// the option's own name.
TEST(CliTest, ParsesTheOptionAndTheBackendCommand) {
  const std::vector<ParsedCase> cases = {
      {"separate value",
       {"--expected-backend-version", "0.2.0va7", "--", "agent-backend", "-m", "serve", "--debug"},
       "0.2.0va7",
       {"agent-backend", "-m", "serve", "--debug"}},
      {"joined value", {"--expected-backend-version=0.2.0va7", "--", "b"}, "0.2.0va7", {"b"}},
      {"empty joined value", {"--expected-backend-version=", "--", "b"}, "", {"b"}},
      {"spaces kept", {"--expected-backend-version", " 0.2.0va7 ", "--", "b"}, " 0.2.0va7 ", {"b"}},
      {"help after -- goes to the backend",
       {"--expected-backend-version", "v", "--", "b", "--help", "-V"},
       "v",
       {"b", "--help", "-V"}},
      {"a second -- goes to the backend",
       {"--expected-backend-version", "v", "--", "b", "--", "--expected-backend-version"},
       "v",
       {"b", "--", "--expected-backend-version"}},
  };
  for (const ParsedCase& c : cases) {
    const auto cli = Cli::parse_args(c.args);
    // A failed parse stops the test here, naming the case and printing the error text so the cause
    // shows at once.
    ASSERT_TRUE(cli.has_value()) << c.name << ": " << cli.error().text;
    EXPECT_EQ(cli->expected_backend_version, c.version) << c.name;
    EXPECT_EQ(cli->backend, c.backend) << c.name;
  }
}

// One refused command line and the message that must follow "error: ".
struct UsageCase {
  std::string name;
  std::vector<std::string_view> args;
  std::string message;
};

TEST(CliTest, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const std::string missing_value =
      "a value is required for '--expected-backend-version <EXPECTED_BACKEND_VERSION>' but none "
      "was "
      "supplied";
  // The "option after --" case shows the option is recognised only before "--"; after it, the
  // option is part of the backend command and so counts as absent.
  const std::vector<UsageCase> cases = {
      {"option without a command",
       {"--expected-backend-version", "v"},
       "The following required argument was not provided: backend"},
      {"empty command after --",
       {"--expected-backend-version", "v", "--"},
       "The following required argument was not provided: backend"},
      {"command without the option",
       {"--", "agent-backend"},
       "The following required argument was not provided: expected_backend_version"},
      {"option after --",
       {"--", "b", "--expected-backend-version", "v"},
       "The following required argument was not provided: expected_backend_version"},
      {"repeated option",
       {"--expected-backend-version", "a", "--expected-backend-version=a", "--", "b"},
       "the argument '--expected-backend-version <EXPECTED_BACKEND_VERSION>' cannot be used "
       "multiple times"},
      {"unknown option", {"--verbose", "--", "b"}, "unexpected argument '--verbose' found"},
      {"option prefix",
       {"--expected-backend", "v", "--", "b"},
       "unexpected argument '--expected-backend' found"},
      {"value before --",
       {"--expected-backend-version", "v", "agent-backend"},
       "unexpected value 'agent-backend' found; the backend command goes after `--`"},
      {"missing value at the end", {"--expected-backend-version"}, missing_value},
      {"missing value before --", {"--expected-backend-version", "--", "b"}, missing_value},
      {"not UTF-8 in the command",
       {"--expected-backend-version", "v", "--", "b\xff"},
       "invalid UTF-8 was detected in one or more arguments"},
      {"not UTF-8 in the value",
       {"--expected-backend-version", "0.2.0\xc3", "--", "b"},
       "invalid UTF-8 was detected in one or more arguments"},
  };
  // Each refusal must be a Usage kind whose text is matched in full, prefix and tail included.
  for (const UsageCase& c : cases) {
    const auto cli = Cli::parse_args(c.args);
    ASSERT_FALSE(cli.has_value()) << c.name;
    EXPECT_EQ(cli.error().kind, CliExit::Kind::Usage) << c.name;
    EXPECT_EQ(cli.error().text, "error: " + c.message + std::string(kUsageTail)) << c.name;
    // Usage errors report standard error and exit status 2 through fd() and status().
    EXPECT_EQ(cli.error().fd(), STDERR_FILENO);
    EXPECT_EQ(cli.error().status(), 2);
  }
}

// Help and version also come back as the error side of the result, since parsing ends there, but
// with a kind other than Usage, standard output and status 0.
TEST(CliTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const std::string help =
      "Minimal native frontend for the Nimb RPC backend\n\n"
      "Usage: nimb-tui --expected-backend-version <EXPECTED_BACKEND_VERSION> -- <BACKEND>...\n"
      "\nArguments:\n"
      "  <BACKEND>...  Exact backend executable and arguments, supplied after `--`\n"
      "\nOptions:\n"
      "      --expected-backend-version <EXPECTED_BACKEND_VERSION>\n"
      "          Exact installed Nimb package version required from the backend\n"
      "          Give it as the package spells it: 0.2.0va7 for nimb-tui 0.2.0-rc.7\n"
      "  -h, --help\n"
      "          Print help\n"
      "  -V, --version\n"
      "          Print version\n";
  // The second and third cases show that -h wins over an unknown option after it and over an
  // otherwise complete command line.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--help"}, help},
      {{"-h", "--bogus"}, help},
      {{"--expected-backend-version", "v", "-h", "--", "b"}, help},
      {{"--version"}, "nimb-tui 0.2.0-rc.7\n"},
      {{"-V"}, "nimb-tui 0.2.0-rc.7\n"},
  };
  for (const auto& [args, text] : cases) {
    const auto cli = Cli::parse_args(args);
    // The first argument names the case in the failure message, since these cases carry no name.
    ASSERT_FALSE(cli.has_value()) << args.front();
    EXPECT_NE(cli.error().kind, CliExit::Kind::Usage);
    EXPECT_EQ(cli.error().text, text);
    EXPECT_EQ(cli.error().fd(), STDOUT_FILENO);
    EXPECT_EQ(cli.error().status(), 0);
  }
}

}  // namespace
}  // namespace nimb::tui
