// A small transcript builder for the transcript view's tests: user and assistant entries and tool
// and process cards in chosen states, with their outputs, messages and details set directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "transcript/argument_summary.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/detail_rows.hpp"
#include "transcript/process_card.hpp"
#include "transcript/tool_card.hpp"
#include "transcript/tool_detail.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui::testing {

// A retained output that holds `text` as the end of a whole output of `whole_bytes` bytes (the
// text's own size when none), as a tail-kept card records it.
inline BoundedText retained_output(std::string text,
                                   std::optional<std::uint64_t> whole_bytes = std::nullopt) {
  BoundedText out;
  out.original_bytes = whole_bytes.value_or(text.size());
  out.original_lines = tool_cards::line_count(text);
  out.omitted_bytes = tool_cards::saturating_sub(out.original_bytes, text.size());
  out.start_offset = out.omitted_bytes;
  out.text = std::move(text);
  return out;
}

// "<prefix>1\n" to "<prefix><count>\n".
inline std::string numbered_lines(int count, const std::string& prefix = "line ") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

// A call as the event projection hands it to the transcript.
inline ToolCallRequest live_call(std::string_view id, std::string name,
                                 const protocol::Json& arguments) {
  ToolCallRequest request;
  request.call_key = tool_cards::call_identity_key(id);
  request.arguments = tool_cards::argument_summary(name, arguments);
  request.name = std::move(name);
  return request;
}

// A successful result of the call `id` with `output` whole.
inline ToolResult live_result(std::string_view id, std::string name, std::string output) {
  ToolResult result;
  result.call_key = tool_cards::call_identity_key(id);
  result.name = std::move(name);
  result.output_bytes = output.size();
  result.output_lines = tool_cards::line_count(output);
  result.output = std::move(output);
  return result;
}

inline ToolCard tool_card(std::string name, ToolCardState state, std::string summary = {}) {
  ToolCard card;
  card.display_id = "call-" + name;
  card.name = std::move(name);
  card.summary = std::move(summary);
  card.state = state;
  return card;
}

// A completed card with `output` kept whole and the message the model keeps beside it.
inline ToolCard finished_card(std::string name, ToolCardState state, std::string summary,
                              std::string output, std::string message = {}) {
  ToolCard card = tool_card(std::move(name), state, std::move(summary));
  card.output = retained_output(std::move(output));
  card.result_text = std::move(message);
  return card;
}

inline ToolCard detail_card(std::string name, std::string summary, ToolDetail detail) {
  ToolCard card = tool_card(std::move(name), ToolCardState::Completed, std::move(summary));
  card.detail = std::move(detail);
  return card;
}

inline DetailRow detail_row(DetailRowKind kind, std::optional<std::uint64_t> old_line,
                            std::optional<std::uint64_t> new_line, std::string text) {
  DetailRow row;
  row.kind = kind;
  row.old_line = old_line;
  row.new_line = new_line;
  row.text = std::move(text);
  return row;
}

inline ToolDetail tool_detail_of(ToolDetailKind kind, std::string title, std::string subtitle,
                                 std::vector<DetailRow> rows, bool incomplete = false) {
  ToolDetail detail;
  detail.kind = kind;
  detail.header = std::move(title);
  detail.stats = std::move(subtitle);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].ordinal = i;
  detail.rows = std::move(rows);
  detail.output_truncated = incomplete;
  return detail;
}

inline ProcessCard process_card(ProcessCardState state, std::string key = "proc-1") {
  ProcessCard card;
  card.process_key = std::move(key);
  card.calls = 1;
  card.polls = 0;
  card.state = state;
  return card;
}

class TranscriptBuilder {
 public:
  TranscriptBuilder& user(std::string text) {
    last_ = transcript_->push_entry(EntryRole::User, std::move(text), std::nullopt,
                                    SettleState::Settled);
    return *this;
  }
  TranscriptBuilder& assistant(std::string text) {
    last_ = transcript_->push_entry(EntryRole::Assistant, std::move(text), std::nullopt,
                                    SettleState::Settled);
    return *this;
  }
  TranscriptBuilder& tool(ToolCard card) {
    last_ = transcript_->push_card(std::move(card));
    return *this;
  }
  // A settled tool card of `name` with nothing retained.
  TranscriptBuilder& tool(std::string name, ToolCardState state = ToolCardState::Completed) {
    return tool(tool_card(std::move(name), state));
  }
  TranscriptBuilder& process(ProcessCard card) {
    last_ = transcript_->push_card(std::move(card));
    return *this;
  }
  // A user entry shown with `shown` instead of its text.
  TranscriptBuilder& user_as(std::string text, std::string shown) {
    last_ = transcript_->push_entry(EntryRole::User, std::move(text), std::move(shown),
                                    SettleState::Settled);
    return *this;
  }
  // An assistant entry that has not settled yet.
  TranscriptBuilder& streaming(std::string text) {
    last_ = transcript_->push_entry(EntryRole::Assistant, std::move(text), std::nullopt,
                                    SettleState::Active);
    return *this;
  }
  // Thinking text of the entry added last.
  TranscriptBuilder& thinking(std::string text) {
    transcript_->entry_mut(last_).thinking = std::move(text);
    return *this;
  }
  // Marks the entry added last as a boundary of the loaded history.
  TranscriptBuilder& boundary() {
    transcript_->entry_mut(last_).history_boundary = true;
    return *this;
  }
  TranscriptBuilder& projection(bool present = true) {
    transcript_->set_history_projection(present);
    return *this;
  }
  // Appends to the text of entry `id` as a stream does: the revision changes, the layout epoch
  // does not.
  void append_text(std::uint64_t id, std::string_view delta) {
    TranscriptEntry& entry = transcript_->entry_mut(id);
    entry.text += delta;
    ++entry.revision;
  }
  void set_text(std::uint64_t id, std::string text) {
    TranscriptEntry& entry = transcript_->entry_mut(id);
    entry.text = std::move(text);
    ++entry.revision;
    ++entry.layout_epoch;
  }
  void settle(std::uint64_t id) {
    TranscriptEntry& entry = transcript_->entry_mut(id);
    entry.settle = SettleState::Settled;
    ++entry.revision;
  }
  Transcript& mut() noexcept { return *transcript_; }

  // The id of the entry added last.
  std::uint64_t last_id() const noexcept { return last_; }
  // Every entry id in transcript order.
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const TranscriptEntry& entry : transcript_->entries()) out.push_back(entry.id);
    return out;
  }
  const Transcript& transcript() const noexcept { return *transcript_; }
  std::shared_ptr<Transcript> share() const { return transcript_; }

 private:
  std::shared_ptr<Transcript> transcript_ = std::make_shared<Transcript>();
  std::uint64_t last_ = 0;
};

}  // namespace nimb::tui::testing
