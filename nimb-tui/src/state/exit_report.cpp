// The exit lines: what the backend was saying when its stream ended and the queued texts that
// will never run.
#include "state/exit_report.hpp"

#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/diagnostic_text.hpp"
#include "runtime/writer.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {
namespace {

// Every exit line starts with this prefix, including the closing count line, which is built
// without a byte budget.
constexpr std::string_view kLinePrefix = "nimb-tui: ";

using tool_cards::saturating_add;

// One distinct state, kind and text, and how many unsent items share them; the views point into
// the AppState and the deferred list, so a group must not outlive the call that built it.
struct UnsentGroup {
  std::string_view state;
  std::string_view kind;
  std::string_view text;
  std::uint64_t count = 1;
};

// Any kind other than Steering gets the same "later" label the follow-up queue uses.
std::string_view kind_label(QueueKind kind) noexcept {
  return kind == QueueKind::Steering ? "steer" : "later";
}

// A linear search keeps groups in first-seen order, so queued, in-flight, restoring and deferred
// groups print in that order; three identical steering texts become one group with count 3.
void add_group(std::vector<UnsentGroup>& groups, std::string_view state, std::string_view kind,
               std::string_view text) {
  for (UnsentGroup& group : groups) {
    if (group.state == state && group.kind == kind && group.text == text) {
      group.count = saturating_add(group.count, 1);
      return;
    }
  }
  groups.push_back({state, kind, text});
}

}  // namespace

std::string format_partial_response(const AppState& state) {
  // The whole message shares the fatal-error budgets, so a long partial response is cut rather
  // than printed whole.
  BoundedTerminalText out(kFatalErrorByteBudget, kFatalErrorCharBudget);
  out.write_str(kLinePrefix);
  out.write_str("backend stream ended unexpectedly");
  const auto& entries = state.transcript->entries();
  // Scans from the newest entry and stops at the first assistant message; if its text is empty,
  // nothing is added and no older message is tried.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->role != EntryRole::Assistant || !std::holds_alternative<MessageBody>(entry->body)) {
      continue;
    }
    if (!entry->text.empty()) {
      out.write_str("; partial assistant response: ");
      out.write_str(entry->text);
    }
    break;
  }
  return out.finish();
}

std::vector<std::string> format_unsent_queue_items(const AppState& state,
                                                   const std::vector<DeferredQueueText>& deferred) {
  std::vector<UnsentGroup> groups;
  for (const QueueItem& item : state.queue.steering)
    add_group(groups, "queued", "steer", item.text);
  for (const QueueItem& item : state.queue.follow_up)
    add_group(groups, "queued", "later", item.text);
  // Submissions already matched are skipped; only unmatched ones are reported as in-flight.
  for (const auto& [id, submission] : state.queue_submissions) {
    if (!submission.matched)
      add_group(groups, "in-flight", kind_label(submission.kind), submission.text);
  }
  // A restoration without text adds no group.
  if (state.queue_restoration && state.queue_restoration->text) {
    add_group(groups, "restoring", kind_label(state.queue_restoration->kind),
              *state.queue_restoration->text);
  }
  for (const DeferredQueueText& text : deferred) {
    add_group(groups, "deferred recovery", "queue", text.text);
  }

  std::vector<std::string> lines;
  std::uint64_t rest = 0;
  // Groups past the first kMaxUnsentItemLines add their item counts to rest, not one per group; 17
  // groups whose last two hold 1 and 3 items end with "4 additional queued item(s) will not run.".
  for (std::size_t at = 0; at < groups.size(); ++at) {
    const UnsentGroup& group = groups[at];
    if (at >= kMaxUnsentItemLines) {
      rest = saturating_add(rest, group.count);
      continue;
    }
    // Each line has its own byte and character budget, so one long text cannot crowd out the other
    // lines.
    BoundedTerminalText line(kUnsentItemByteBudget, kUnsentItemCharBudget);
    line.write_str(kLinePrefix);
    line.write_str(group.state);
    line.write_str(" ");
    line.write_str(group.kind);
    if (group.count == 1) {
      line.write_str(" item will not run: ");
    } else {
      line.write_str(" item x");
      line.write_str(std::to_string(group.count));
      line.write_str(" will not run: ");
    }
    line.write_str(group.text);
    lines.push_back(line.finish());
  }
  if (rest != 0) {
    lines.push_back(std::string(kLinePrefix) + std::to_string(rest) +
                    " additional queued item(s) will not run.");
  }
  return lines;
}

std::expected<void, FrontendError> check_shutdown_reply(bool& acknowledged,
                                                        const ClientEvent& event) {
  // Every event other than a CommandFinished of the shutdown command id and type "shutdown" is
  // ignored and leaves `acknowledged` as it was.
  const auto* finished = event.get_if<ClientEvent::CommandFinished>();
  if (finished == nullptr || finished->command_id != transport::kShutdownCommandId ||
      finished->command_type != "shutdown") {
    return {};
  }
  // A failure with no error text is reported with kShutdownNoErrorText; `acknowledged` stays
  // unset.
  if (!finished->ok) {
    return std::unexpected(FrontendError::shutdown_failed(
        finished->error ? *finished->error : std::string(kShutdownNoErrorText)));
  }
  acknowledged = true;
  return {};
}

}  // namespace nimb::tui
