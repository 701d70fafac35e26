// The commit of a session switch, the pages of its history and their installation.
#include "state/session_switch.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nimb/protocol/command_builders.hpp"
#include "runtime/hydration_profile.hpp"
#include "state/command_ids.hpp"
#include "state/context.hpp"
#include "state/effect_lists.hpp"
#include "state/queue.hpp"
#include "state/session_replies.hpp"

namespace nimb::tui::reducer {
namespace {

using Messages = std::vector<protocol::Json>;

std::shared_ptr<const Messages> no_messages() { return std::make_shared<const Messages>(); }

bool same_optional_session(const std::optional<SessionRef>& a, const std::optional<SessionRef>& b) {
  if (!a || !b) return !a && !b;
  return same_session(*a, *b);
}

// The cursors a page of the backfill may carry: never a newer one, an older one exactly when the
// page was cut, and then naming the page's first entry.
bool cursors_well_formed(const MessagesPage& page) {
  if (page.next_after_entry_id) return false;
  if (page.next_before_entry_id.has_value() != page.truncated) return false;
  if (page.next_before_entry_id &&
      (page.entry_ids.empty() || page.entry_ids.front() != *page.next_before_entry_id)) {
    return false;
  }
  return true;
}

// An older page continues the history gathered so far.
bool continues(const MessagesPage& newer, const MessagesPage& older) {
  if (!same_optional_session(newer.session, older.session)) return false;
  if (newer.active_leaf_id != older.active_leaf_id) return false;
  if (older.entry_ids.empty()) return false;
  if (older.next_before_entry_id) {
    return !newer.next_before_entry_id ||
           *newer.next_before_entry_id != *older.next_before_entry_id;
  }
  return newer.next_before_entry_id.has_value();
}

}  // namespace

std::expected<Effects, ReducerError> request_startup_history(
    AppState& state, SessionRef target, std::optional<std::string> restore_text,
    std::string_view label, std::uint64_t& counter) {
  std::string id = next_command_id(counter, CommandKind::GetMessages);
  auto command = protocol::get_messages_latest_command(id, target.session_id);
  if (!command) return std::unexpected(ReducerError::invalid_command(command.error().display()));

  context::invalidate_stats(state);
  state.session = target;
  state.history_session_id = target.session_id;
  state.last_prompt_error.reset();
  state.transcript = Transcript::new_shared();
  state.history = HistoryPager{};
  state.reset_queue();
  state.history_request.reset();
  std::string target_id = target.session_id;
  state.session_operation = SessionOperation{SessionOperation::CommittedSession{
      std::move(id), std::move(target), std::move(restore_text), {}, {}, {}, label}};

  Effects effects;
  effects.emplace_back(Effect::ResetTranscriptViews{});
  effects.emplace_back(
      Effect::SendCommittedSessionHistory{std::move(target_id), std::move(*command)});
  auto queued = request_queue_state(state, counter);
  if (!queued) return std::unexpected(std::move(queued.error()));
  append_effects(effects, std::move(*queued));
  effects.emplace_back(Effect::Redraw{});
  return effects;
}

std::expected<HistoryBackfill, std::string> merge_history_page(
    std::optional<HistoryBackfill> backfill, MessagesPage page,
    hydration_profile::StageTimer timer) {
  if (!cursors_well_formed(page)) return std::unexpected(std::string(kMalformedHistoryCursorText));

  if (!backfill) {
    if (!page.truncated) {
      // The whole history in one page: its own projection stands.
      page.messages = no_messages();
      return HistoryBackfill{std::move(page), {}, {}};
    }
    backfill = HistoryBackfill{std::move(page), {}, {}};
  } else {
    if (!continues(backfill->page, page)) return std::unexpected(std::string(kHistoryChangedText));
    backfill->page = std::move(page);
  }

  MessagesPage& latest = backfill->page;
  for (std::string& entry_id : latest.entry_ids) {
    if (!backfill->seen.insert(std::move(entry_id))) {
      return std::unexpected(std::string(kHistoryChangedText));
    }
  }
  latest.entry_ids.clear();
  backfill->pages.push_back(latest.messages ? std::move(latest.messages) : no_messages());
  latest.messages = no_messages();
  // Each page was projected on arrival; only the raw messages are kept for the one projection of
  // the whole history after the last page.
  latest.transcript = Transcript::new_shared();
  if (latest.truncated) return std::move(*backfill);

  std::optional<std::expected<ProjectedHistory, HistoryPageError>> projected;
  timer.run("zarn.final_projection", [&]() -> std::optional<std::uint64_t> {
    std::uint64_t count = 0;
    std::vector<std::span<const protocol::Json>> pages;
    pages.reserve(backfill->pages.size());
    for (const auto& messages : backfill->pages) {
      count += messages->size();
      pages.emplace_back(*messages);
    }
    projected = history::project_page(pages);
    if (!*projected) return std::nullopt;
    return count;
  });
  if (!*projected) return std::unexpected(history_page_error_text(projected->error()));
  latest.transcript = std::move((*projected)->transcript);
  latest.entry_ids = std::move((*projected)->entry_ids);
  backfill->pages.clear();
  backfill->seen = {};
  return std::move(*backfill);
}

namespace {

// What installing a finished page does, untimed.
void install_page(AppState& state, MessagesPage page) {
  // The page's transcript was made writable and is only read through the page: the state becomes
  // one more holder, and its first write copies while the page is still held elsewhere.
  state.transcript = std::const_pointer_cast<Transcript>(std::move(page.transcript));

  std::vector<std::string> persisted;  // in entry order
  persisted.reserve(page.entry_ids.size());
  for (const TranscriptEntry& entry : state.transcript->entries()) {
    persisted.insert(persisted.end(), entry.persisted_entry_ids.begin(),
                     entry.persisted_entry_ids.end());
  }

  // The page's ids usually come in the transcript's order: each is checked against the next
  // persisted id first and looked up only when that differs. The ids kept move forward in the
  // page's own list.
  HistoryPager pager;
  std::vector<std::string>& ids = page.entry_ids;
  std::size_t next = 0;
  std::size_t kept = 0;
  std::optional<EntryIdSet> index;  // sorted from `persisted` once it is needed
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (next < persisted.size() && persisted[next] == ids[i]) {
      ++next;
    } else {
      if (!index) index.emplace(persisted);
      if (!index->contains(ids[i])) continue;
    }
    if (kept != i) ids[kept] = std::move(ids[i]);
    ++kept;
  }
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(kept), ids.end());
  pager.entries = std::move(ids);
  pager.session = std::move(page.session);
  pager.active_leaf_id = std::move(page.active_leaf_id);
  pager.before_cursor = std::move(page.next_before_entry_id);
  pager.after_cursor = std::move(page.next_after_entry_id);
  pager.entry_index = index ? std::move(*index) : EntryIdSet(std::move(persisted));
  state.history = std::move(pager);
}

}  // namespace

void install_history(AppState& state, MessagesPage page, hydration_profile::StageTimer timer) {
  timer.run("zarn.history_install", [&] {
    const std::uint64_t count = page.entry_ids.size();
    install_page(state, std::move(page));
    return std::optional(count);
  });
}

Effects fail_session_history(AppState& state, std::string_view session_id, std::string_view label,
                             std::string_view error) {
  std::string text(label);
  text += " committed session ";
  text += session_id;
  text += ", but history loading failed: ";
  text += error;
  text += ". Use /resume ";
  text += session_id;
  text += " to retry";
  return fail_session_operation(state, kSessionHydrationLabel, std::move(text));
}

std::string history_page_error_text(const HistoryPageError& error) { return error.fmt(); }

}  // namespace nimb::tui::reducer
