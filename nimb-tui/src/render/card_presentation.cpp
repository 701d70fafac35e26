// Card presentations: the status tables, the tool and process headers, and the three kinds of
// tool card body.
#include "render/card_presentation.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "transcript/bounded_text.hpp"
#include "transcript/detail_rows.hpp"
#include "transcript/tool_detail.hpp"

namespace nimb::tui::transcript_view {

namespace {

using tool_cards::saturating_add;
using tool_cards::saturating_sub;

// Each glyph carries one trailing space. "? " is two bytes in UTF-8, and each other glyph is three
// bytes plus the space, which is why glyph_len is 2 or 4.
constexpr std::string_view kRunningGlyph = "● ";
constexpr std::string_view kApprovalGlyph = "? ";
constexpr std::string_view kSucceededGlyph = "✓ ";
constexpr std::string_view kFailedGlyph = "✗ ";
constexpr std::string_view kStoppedGlyph = "⊘ ";

// In `ToolCardState` order.
constexpr std::array<CardStatus, 7> kToolStatus{{
    {kRunningGlyph, RowTone::Running},
    {kApprovalGlyph, RowTone::Running},
    {kRunningGlyph, RowTone::Running},
    {kSucceededGlyph, RowTone::Succeeded},
    {kFailedGlyph, RowTone::Failed},
    {kStoppedGlyph, RowTone::Stopped},
    {kStoppedGlyph, RowTone::Stopped},
}};

// In `ProcessCardState` order; the titles are the ones the process header starts with.
constexpr std::array<ProcessCardStatus, 16> kProcessStatus{{
    {kApprovalGlyph, RowTone::Running, "Process poll awaiting approval"},
    {kApprovalGlyph, RowTone::Running, "Process cancellation awaiting approval"},
    {kRunningGlyph, RowTone::Running, "Polling process"},
    {kRunningGlyph, RowTone::Running, "Cancelling process"},
    {kRunningGlyph, RowTone::Running, "Running process"},
    {kSucceededGlyph, RowTone::Succeeded, "Process completed"},
    {kFailedGlyph, RowTone::Failed, "Process failed"},
    {kFailedGlyph, RowTone::Failed, "Process timed out"},
    {kStoppedGlyph, RowTone::Stopped, "Process cancelled"},
    {kStoppedGlyph, RowTone::Stopped, "Process poll denied"},
    {kStoppedGlyph, RowTone::Stopped, "Process cancellation denied"},
    {kStoppedGlyph, RowTone::Stopped, "Process poll interrupted"},
    {kStoppedGlyph, RowTone::Stopped, "Process cancellation interrupted"},
    {kFailedGlyph, RowTone::Failed, "Process poll failed"},
    {kFailedGlyph, RowTone::Failed, "Process cancellation failed"},
    {kRunningGlyph, RowTone::Running, "Observed process"},
}};

// The glyph and the title line; the state title is the first `title_len` bytes of `title_line`.
CardPresentation with_header(std::string_view glyph, RowTone tone, const std::string& title_line,
                             std::size_t title_len) {
  // The recorded lengths are byte offsets into the header: glyph "● " (4 bytes) before the 15-byte
  // title "Running process" gives glyph_len 4 and title_end 19, the bounds header_style styles by.
  CardPresentation out;
  out.header.reserve(glyph.size() + title_line.size());
  out.header = glyph;
  out.header += title_line;
  out.glyph_len = glyph.size();
  out.title_end = glyph.size() + title_len;
  out.tone = tone;
  return out;
}

CardPresentation process_presentation(const ProcessCard& card) {
  const ProcessCardStatus status = process_card_status(card.state);
  // Only the first status.title.size() bytes are styled as the title, so the process title must
  // begin with this state's title from the table.
  CardPresentation out =
      with_header(status.glyph, status.tone, tool_cards::process_title(card), status.title.size());

  // bounded_text keeps the end of the log, and its start_offset is local to the kept log. Adding
  // the log's own start offset places the preview in the whole output: a log kept from byte 5000
  // whose tail starts 300 bytes in gives 5300.
  BoundedText tail = tool_cards::bounded_text(card.log.text, kPreviewBytes, kPreviewLines, true);
  out.preview_start = saturating_add(tail.start_offset, card.log.start_offset);
  // Everything before the preview counts as omitted, with the card's dropped_bytes added, and the
  // notice says "before".
  out.notice = truncation_notice(saturating_add(out.preview_start, card.dropped_bytes),
                                 card.truncated, true);
  out.body = std::move(tail.text);
  out.tail_preview = true;
  return out;
}

// The message and the preview, the preview left out when the message already holds it: equal to
// it, or (the card's detail being unavailable) the preview with the reason after it.
std::string preview_body(const std::string& message, std::string kept,
                         const std::optional<DetailUnavailableReason>& reason) {
  if (kept.empty() || kept == message) return message;
  // With an unavailable detail the message may be the preview with its reason attached; then the
  // message alone is kept.
  if (reason && tool_detail::with_reason(kept, *reason) == message) return message;
  if (message.empty()) return kept;
  // Otherwise the body is the message, one line feed, then the preview.
  std::string body;
  body.reserve(message.size() + 1 + kept.size());
  body += message;
  body += '\n';
  body += kept;
  return body;
}

void output_preview(CardPresentation& out, const ToolCard& card) {
  // Failed tools and completed bash calls preview the end of their output; every other case
  // previews the start.
  const bool tail = card.state == ToolCardState::Failed ||
                    (card.state == ToolCardState::Completed && card.name == "bash");
  BoundedText kept = tool_cards::bounded_text(card.output.text, kPreviewBytes, kPreviewLines, tail);
  // Omitted bytes are the original size less the kept size, floored at zero: 10000 original with
  // 2000 kept gives 8000.
  out.notice = truncation_notice(saturating_sub(card.output.original_bytes, kept.text.size()),
                                 card.truncated, tail);
  // Only a tail moves preview_start; a head keeps 0.
  if (tail) out.preview_start = saturating_add(kept.start_offset, card.output.start_offset);
  out.tail_preview = tail;
  const auto* reason = std::get_if<DetailUnavailableReason>(&card.detail);
  out.body = preview_body(card.result_text, std::move(kept.text),
                          reason == nullptr ? std::nullopt : std::optional(*reason));
}

void detail_rows_body(CardPresentation& out, const ToolDetail& detail) {
  // The body is the detail header with its stats two spaces after it, then the rows present_rows
  // keeps within the preview budget, then an incomplete line in the Stopped tone when the output
  // was truncated.
  diff_card::DiffCardLayout layout;
  std::string title = detail.header;
  if (!detail.stats.empty()) {
    title += "  ";
    title += detail.stats;
  }
  diff_card::push_line(layout, title, std::nullopt);
  for (const DetailRow& row :
       tool_detail::present_rows(detail.rows, kPreviewLines, kPreviewBytes)) {
    diff_card::push_line(layout, row.display_text(), std::nullopt);
  }
  if (detail.output_truncated)
    diff_card::push_line(layout, diff_card::kIncomplete, RowTone::Stopped);
  out.body = std::move(layout.body);
  out.body_spans = std::move(layout.body_spans);
}

void diff_body(CardPresentation& out, const ToolDetail& detail) {
  // Everything appended to the header from here on is the suffix, which folded_header keeps at the
  // right and header_style keeps out of the argument style; it may stay empty.
  out.suffix_start = out.header.size();
  if (detail.kind == ToolDetailKind::CreatedFile) {
    out.header += "  ";
    out.header += kNewFileSuffix;
  }
  if (!detail.stats.empty()) {
    out.header += "  ";
    out.header += detail.stats;
  }
  diff_card::DiffCardLayout layout = diff_card::layout_rows(detail);
  out.body = std::move(layout.body);
  out.body_spans = std::move(layout.body_spans);
  out.word_ranges = std::move(layout.word_ranges);
  // CardLayout shows a diff card's body even while the card is folded.
  out.has_diff = true;
}

CardPresentation tool_presentation(const ToolCard& card) {
  const CardStatus status = tool_card_status(card.state);
  CardPresentation out =
      with_header(status.glyph, status.tone, tool_cards::title_with_arguments(card),
                  tool_cards::card_title(card).size());
  // The argument summary is taken to start two bytes past the end of the title.
  if (tool_cards::shows_summary(card)) out.arguments_start = out.title_end + 2;
  out.argument_style = argument_style(card.name);

  // No structured detail gives an output preview, a created or modified file gives a diff card,
  // and any other detail kind gives detail rows.
  const auto* detail = std::get_if<ToolDetail>(&card.detail);
  if (detail == nullptr) {
    output_preview(out, card);
  } else if (detail->kind == ToolDetailKind::CreatedFile ||
             detail->kind == ToolDetailKind::ModifiedFile) {
    diff_body(out, *detail);
  } else {
    detail_rows_body(out, *detail);
  }
  return out;
}

}  // namespace

CardStatus tool_card_status(ToolCardState state) noexcept {
  // The table is indexed by the enum's value, so its entries must keep the enum's declaration
  // order.
  return kToolStatus[static_cast<std::size_t>(state)];
}

ProcessCardStatus process_card_status(ProcessCardState state) noexcept {
  return kProcessStatus[static_cast<std::size_t>(state)];
}

// Only exact names match: "bash" gets the command style, the four file tools get the path style,
// and anything else gets the argument style. Process cards keep None, as nothing here sets it for
// them.
InlineStyle argument_style(std::string_view tool_name) noexcept {
  if (tool_name == "bash") return InlineStyle::Command;
  if (tool_name == "read" || tool_name == "edit" || tool_name == "write" || tool_name == "ls") {
    return InlineStyle::Path;
  }
  return InlineStyle::Argument;
}

std::shared_ptr<const CardPresentation> build_card_presentation(const TranscriptEntry& entry) {
  if (const auto* tool = std::get_if<ToolCard>(&entry.body)) {
    return std::make_shared<const CardPresentation>(tool_presentation(*tool));
  }
  if (const auto* process = std::get_if<ProcessCard>(&entry.body)) {
    return std::make_shared<const CardPresentation>(process_presentation(*process));
  }
  return nullptr;
}

std::optional<std::string> truncation_notice(std::uint64_t omitted_bytes, bool reported,
                                             bool before) {
  // With nothing omitted, a truncation the tool reported still gets a notice of its own.
  if (omitted_bytes == 0) {
    if (reported) return std::string("⋯ tool reported truncated output");
    return std::nullopt;
  }
  // For example, 8000 bytes left out after a head preview, with truncation reported, read "⋯ 8000
  // input or presentation bytes omitted after this preview; tool also reported truncation".
  std::string notice = "⋯ ";
  notice += std::to_string(omitted_bytes);
  notice += " input or presentation bytes omitted ";
  notice += before ? "before" : "after";
  notice += " this preview";
  if (reported) notice += "; tool also reported truncation";
  return notice;
}

}  // namespace nimb::tui::transcript_view
