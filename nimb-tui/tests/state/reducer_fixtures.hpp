// Helpers of the reducer tests: client events built by hand, effect kinds by name, the tool card of
// a call, and a digest of the state the event reducer changes, to tell a dropped event from one
// that did its work.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/app_state.hpp"
#include "state/effect.hpp"
#include "state/reducer.hpp"
#include "transcript/call_identity.hpp"

namespace nimb::tui::testing {

inline constexpr std::array<std::string_view, kEffectKinds> kEffectNames = {
    "Send",
    "RecordPromptHistory",
    "SendCredential",
    "OpenConnectionPanel",
    "UpdateConnectionCatalog",
    "OpenModelPicker",
    "SetModelCatalog",
    "ModelPickerLoading",
    "ResetModelPicker",
    "ModelSelectionApplied",
    "ClearCompletion",
    "SkillCatalogUpdated",
    "SyncFileSnapshot",
    "ModeApplied",
    "AutoCompactionApplied",
    "DeviceCode",
    "DeviceProgress",
    "ClearConnectionRequest",
    "RestoreQueuedText",
    "SessionPageRequested",
    "SessionPageFailed",
    "SessionPage",
    "SessionTreePage",
    "CloseSessionTree",
    "RestoreSessionPrompt",
    "SendCommittedSessionHistory",
    "SendMetadataRefresh",
    "ResetTranscriptViews",
    "HistoryPageApplied",
    "Reanchor",
    "ClearPendingHistoryScroll",
    "OpenExactDetail",
    "SetStatus",
    "AppendStatus",
    "Redraw",
    "StreamClosed",
};

// The kinds of `effects` by name; a sent command shows its type and id, a status its text:
// "Send approval approval-1", "SetStatus Project initialization failed: ...", "RestoreQueuedText
// deferred 3 text" (the order shown for a deferred text only).
inline std::vector<std::string> effect_names(const Effects& effects) {
  std::vector<std::string> names;
  for (const Effect& effect : effects) {
    std::string name(kEffectNames[effect.kind()]);
    if (const auto* send = effect.get_if<Effect::Send>()) {
      const auto value = send->command.serialize();
      name += " " + value["type"].get<std::string>() + " " + value["id"].get<std::string>();
    } else if (const auto* set = effect.get_if<Effect::SetStatus>()) {
      name += " " + set->text;
    } else if (const auto* append = effect.get_if<Effect::AppendStatus>()) {
      name += " " + append->text;
    } else if (const auto* history = effect.get_if<Effect::RecordPromptHistory>()) {
      name += " " + history->text;
    } else if (const auto* restore = effect.get_if<Effect::RestoreQueuedText>()) {
      name += restore->deferred ? " deferred " + std::to_string(restore->order) : std::string();
      name += " " + restore->text;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// A state and the App's command counter, driven through the reducer entry; each call returns the
// effects' names and fails the test on a refusal.
struct ReducerFixture : ::testing::Test {
  AppState state;
  std::uint64_t counter = 0;

  std::vector<std::string> act(Action action) {
    auto effects = reducer::reduce(state, std::move(action), counter);
    EXPECT_TRUE(effects.has_value()) << (effects ? "" : effects.error().display());
    return effects ? effect_names(*effects) : std::vector<std::string>{};
  }
  std::vector<std::string> event(ClientEvent event) { return act(Action::Event{std::move(event)}); }
};

inline ToolCallRequest tool_request(std::string_view call_id, std::string_view name = "read") {
  ToolCallRequest request;
  request.call_key = tool_cards::call_identity_key(call_id);
  request.name = name;
  return request;
}

// A bash call asking for approval, with the empty arguments object the projection gives a call
// sent without arguments; its call id also names the call.
inline ApprovalRequest approval_request(std::string_view call_id) {
  return ApprovalRequest{std::string(call_id), tool_request(call_id, "bash"), "command",
                         protocol::Json::object()};
}

// The questions waiting behind the open one, in turn: "approval call-1", "trust trust-1".
inline std::vector<std::string> waiting_questions(const AppState& state) {
  std::vector<std::string> names;
  for (const WaitingDecision& question : state.waiting_decisions) {
    if (const auto* approval = std::get_if<ApprovalRequest>(&question)) {
      names.push_back("approval " + approval->call_id);
    } else {
      names.push_back("trust " + std::get<TrustRequest>(question).request_id);
    }
  }
  return names;
}

inline ClientEvent finished(std::string id, std::string type, bool ok,
                            std::optional<std::string> error = std::nullopt) {
  return ClientEvent::CommandFinished{std::move(id), std::move(type), ok, std::move(error)};
}

inline ClientEvent wrapped(ClientEvent inner, std::string entry_id,
                           std::vector<std::string> call_keys = {}) {
  return ClientEvent::LiveMessage{std::make_unique<ClientEvent>(std::move(inner)),
                                  std::move(entry_id), std::move(call_keys)};
}

// The entry of the card bound to `call_id`, or null.
inline const TranscriptEntry* card_entry(const AppState& state, std::string_view call_id) {
  const auto id = state.transcript->entry_for_call(tool_cards::call_identity_key(call_id));
  return id ? state.transcript->entry(*id) : nullptr;
}

inline const ToolCard* card_of(const AppState& state, std::string_view call_id) {
  const TranscriptEntry* entry = card_entry(state, call_id);
  return entry == nullptr ? nullptr : std::get_if<ToolCard>(&entry->body);
}

// What the event reducer changes: the run, the decisions, the texts it keeps, the configuration,
// the request slots it clears, the queue, the context statistics and the transcript's generation.
inline std::string state_digest(const AppState& s) {
  std::ostringstream out;
  const auto opt = [&out](const std::optional<std::string_view>& text) {
    out << (text ? "'" + std::string(*text) + "'" : std::string("-")) << ' ';
  };
  const auto shared = [&opt](const std::optional<SharedText>& text) {
    opt(text ? std::optional(text->view()) : std::nullopt);
  };
  const auto flag = [&out](const std::optional<bool>& value) {
    out << (value ? (*value ? '+' : '!') : '-');
  };
  out << static_cast<int>(s.run_state) << ' ' << static_cast<int>(s.activity) << ' ';
  out << (s.active_command ? s.active_command->command_id : "-") << ' ';
  out << (s.pending_approval ? s.pending_approval->call_id : "-") << ' ';
  opt(s.pending_trust);
  opt(s.trust_project_path);
  out << s.cancel_requested << s.metadata_refresh_pending << s.context_notice_is_error << ' ';
  opt(s.last_prompt_error);
  opt(s.context_notice);
  out << static_cast<int>(s.compaction_kind) << ' ';
  opt(s.provider);
  opt(s.model);
  opt(s.effort);
  out << static_cast<int>(s.model_request.kind) << s.mode_request.has_value()
      << s.state_request.has_value() << s.commands_request.has_value()
      << s.history.exact_detail.has_value() << ' ';
  const QueueSnapshot& q = s.queue;
  for (const auto* items : {&q.steering, &q.follow_up}) {
    for (const QueueItem& item : *items) {
      out << item.identity << ':' << (item.order ? std::to_string(*item.order) : "-") << ' ';
      opt(item.text);
      shared(item.display);
    }
    out << "| ";
  }
  opt(q.token);
  opt(q.refresh_request);
  opt(q.pending_operation ? std::optional<std::string_view>(q.pending_operation->command_id)
                          : std::nullopt);
  opt(q.notice);
  out << static_cast<int>(q.steering_mode) << static_cast<int>(q.follow_up_mode) << ' ';
  for (const auto& [id, submission] : s.queue_submissions) {
    out << id << ':' << submission.matched;
    flag(submission.outcome);
    shared(submission.display);
  }
  if (const auto& restoration = s.queue_restoration) {
    out << restoration->command_id << ':' << restoration->text_received;
    flag(restoration->outcome);
    opt(restoration->text);
  }
  out << s.context_generation << ' ' << s.context_usage.has_value() << ' ';
  opt(s.stats_error);
  out << (s.stats_request ? s.stats_request->command_id : "-") << ' '
      << (s.stats_request && s.stats_request->report) << ' ';
  out << s.transcript->generation() << ' ' << s.transcript->entries().size();
  return out.str();
}

}  // namespace nimb::tui::testing
