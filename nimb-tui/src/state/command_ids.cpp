// Command-id texts and the counter's one stop.
#include "state/command_ids.hpp"

#include <array>
#include <limits>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {
namespace {

// Looked up by the kind's underlying value, so the names must keep the enum's declaration order:
// adding a kind means adding its name at the same position.
constexpr std::array<std::string_view, kCommandKinds> kNames = {
    "prompt",
    "init",
    "compact",
    "steer",
    "follow_up",
    "pop_queue",
    "set_queue_mode",
    "clear_queue",
    "get_queue_state",
    "approval",
    "cancel",
    "trust",
    "get_session_stats",
    "get_skills",
    "get_mcp_status",
    "permissions",
    "get_project_files",
    "get_sessions",
    "new_session",
    "select_session",
    "get_messages",
    "set_session_name",
    "clone_session",
    "fork_session",
    "get_session_tree",
    "navigate_session_tree",
    "unrevert_session_tree",
    "get_connection_catalog",
    "get_model_catalog",
    "get_commands",
    "get_state",
    "configure",
    "store_api_key",
    "disconnect_provider",
    "begin_device_code",
};

// For example GetState with value 7 gives "get_state-7".
std::string id_text(CommandKind kind, std::uint64_t value) {
  std::string id(command_kind_name(kind));
  id += '-';
  id += std::to_string(value);
  return id;
}

}  // namespace

std::string_view command_kind_name(CommandKind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

std::string command_id_ahead(std::uint64_t counter, CommandKind kind, std::uint64_t ahead) {
  // Written as a subtraction so the test itself cannot wrap: with counter at the largest value
  // minus 1, ahead 1 gives the largest value and ahead 2 stops the program.
  if (ahead > std::numeric_limits<std::uint64_t>::max() - counter) {
    protocol::fatal(kCommandIdsExhaustedText);
  }
  return id_text(kind, counter + ahead);
}

std::string peek_command_id(std::uint64_t counter, CommandKind kind) {
  return command_id_ahead(counter, kind, 1);
}

std::string next_command_id(std::uint64_t& counter, CommandKind kind) {
  // The id names counter plus one and is built before the increment, so counter 0 yields ids
  // ending in "-1" and leaves counter at 1.
  std::string id = command_id_ahead(counter, kind, 1);
  ++counter;
  return id;
}

}  // namespace nimb::tui
