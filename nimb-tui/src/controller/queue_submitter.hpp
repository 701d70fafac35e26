// Queue requests that carry the user's text, planned before anything is sent: a local refusal,
// the reducer's own handling, or a command to write with an acknowledgement first, so that the
// composer is never cleared for a message that did not leave. Texts that come back from the queue
// and do not fit the composer wait here until it can take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/prompt_editor.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "state/action.hpp"
#include "state/app_state.hpp"
#include "state/exit_report.hpp"

namespace nimb::tui {

// Bounds of the texts waiting to return to the composer.
inline constexpr std::size_t kMaxDeferredTexts = 100;
inline constexpr std::uint64_t kMaxDeferredBytes = 8388608;

// What planning a queue request reads: the session's state, the composer and the command counter
// the next ids come from.
struct QueueContext {
  const AppState& state;
  const PromptEditor& composer;
  std::uint64_t command_counter = 0;
};

// How a queue request goes.
struct QueuePlan {
  // Refused here; the text says why.
  struct Refuse {
    std::string text;
  };
  // To the reducer as it is: it reports the refusal, or the request is stale and sends nothing.
  struct Reduce {};
  // Written with an acknowledgement before the reducer records it; `label` names it in a
  // refusal of its size.
  struct Write {
    protocol::NimbTypedClientRpcCommands command;
    std::string_view label;
  };
  std::variant<Refuse, Reduce, Write> step;
  // It queues the composer's text, which is cleared once it went.
  bool message = false;
};

// What returning the oldest deferred text to the composer did.
struct DeferredRestore {
  enum class Kind : std::uint8_t { Rejected, Restored, NoContent };
  Kind kind = Kind::Rejected;
  std::uint64_t removed = 0;  // unsafe control characters dropped from a restored text
};

class QueueSubmitter {
 public:
  // The texts waiting, in the queue's order among those that have one.
  const std::vector<DeferredQueueText>& deferred() const { return deferred_; }
  // Whether one more deferred text of `length` bytes stays within the bounds.
  bool fits(std::uint64_t length) const;
  // Keeps a text that could not return to the composer; the caller checked that it fits.
  void defer(std::string text, std::optional<std::uint64_t> order);
  // Prepends the oldest deferred text to the composer; none when none waits.
  std::optional<DeferredRestore> restore_next(PromptEditor& composer);

  // The composer holds text that came back from the queue.
  bool draft_recovered() const { return draft_recovered_; }
  void draft_restored() { draft_recovered_ = true; }
  // The composer's text left as a message.
  void draft_sent() { draft_recovered_ = false; }

  // How the request goes: a steer, a follow-up, a queue change or a restoration; anything else
  // goes to the reducer.
  QueuePlan plan(const Action& action, QueueContext context) const;

  bool operator==(const QueueSubmitter&) const = default;

 private:
  std::vector<DeferredQueueText> deferred_;
  bool draft_recovered_ = false;
};

}  // namespace nimb::tui
