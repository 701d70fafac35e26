// How the backend finished a request ("rpc.command.finished"), as the request slots keep it.
#pragma once

#include <optional>
#include <string>

namespace nimb::tui {

struct CommandOutcome {
  std::optional<std::string> error;  // at most 1024 bytes and 8 lines
  bool ok = false;

  bool operator==(const CommandOutcome&) const = default;
};

}  // namespace nimb::tui
