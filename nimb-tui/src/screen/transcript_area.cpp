// The transcript area, drawn afresh every frame from the state and the transcript view.
#include "screen/transcript_area.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/term/unicode.hpp"
#include "render/exploration_group.hpp"
#include "render/transcript_rows.hpp"
#include "screen/palette_style.hpp"
#include "screen/transcript_style.hpp"
#include "screen/welcome.hpp"
#include "text/ui.hpp"

namespace nimb::tui::ui {
namespace {

constexpr std::size_t kSpinnerGlyphBytes = 3;
constexpr std::size_t kSpinnerFrameCount = kSpinnerFrames.size() / kSpinnerGlyphBytes;
constexpr std::uint16_t kPaddingRows = 8;
constexpr std::uint16_t kDecisionPaddingRows = 10;
constexpr std::size_t kFailureRows = 3;
constexpr std::string_view kFailurePrefix = "✗ Prompt failed: ";
constexpr std::string_view kInterruptHint = "Esc to interrupt";

// Subtracts without wrapping below zero, so sat_sub(1, 2) gives 0 rather than a huge value; every
// width and height below that can shrink to nothing goes through it.
std::uint16_t sat_sub(std::uint16_t a, std::size_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : 0;
}

// What the frame needs from the entries after the last user entry; the walk stops there, so its
// cost follows the current turn, not the transcript.
struct TurnScan {
  std::optional<std::size_t> last_user;  // index
  bool active_reply_text = false;
  bool active_thinking = false;
};

// Walks the entries from the newest back and stops at the first user entry, so only the current
// turn is read; with no user entry it reads the whole transcript and leaves last_user empty. Only
// assistant entries still Active set the two flags, so settled replies never count.
TurnScan scan_turn(const Transcript& transcript) {
  TurnScan scan;
  const auto& entries = transcript.entries();
  for (std::size_t i = entries.size(); i-- > 0;) {
    const TranscriptEntry& entry = entries[i];
    if (entry.role == EntryRole::User) {
      scan.last_user = i;
      break;
    }
    if (entry.role != EntryRole::Assistant) continue;
    if (entry.settle == SettleState::Active) {
      scan.active_reply_text = scan.active_reply_text || !entry.text.empty();
      scan.active_thinking = scan.active_thinking || !entry.thinking.empty();
    }
  }
  return scan;
}

// True if any call binding is still Open; bottom_lines uses it to hide the working line while a
// call's own card shows progress.
bool open_call_exists(const Transcript& transcript) {
  const auto& bindings = transcript.call_bindings();
  return std::any_of(bindings.begin(), bindings.end(), [](const auto& binding) {
    return binding.second.state == BindingState::Open;
  });
}

// Tool cards spin while Pending or Running, process cards while Polling, Cancelling or Running;
// any other body never spins.
bool card_running(const TranscriptEntry& entry) {
  if (const auto* card = std::get_if<ToolCard>(&entry.body)) {
    return card->state == ToolCardState::Pending || card->state == ToolCardState::Running;
  }
  if (const auto* card = std::get_if<ProcessCard>(&entry.body)) {
    return card->state == ProcessCardState::Polling ||
           card->state == ProcessCardState::Cancelling || card->state == ProcessCardState::Running;
  }
  return false;
}

// Only card headers and group summaries carry a spinner; a summary spins when any entry in its
// group is running. An id with no entry counts as not running.
bool row_running(const TranscriptRow& row, const Transcript& transcript) {
  if (row.kind == RowKind::CardHeader) {
    const TranscriptEntry* entry = transcript.entry(row.anchor.entry_id);
    return entry != nullptr && card_running(*entry);
  }
  if (row.kind == RowKind::GroupSummary) {
    const auto group = transcript_view::exploration_group(transcript, row.anchor.entry_id);
    if (!group) return false;
    return std::any_of(group->ids.begin(), group->ids.end(), [&](std::uint64_t id) {
      const TranscriptEntry* entry = transcript.entry(id);
      return entry != nullptr && card_running(*entry);
    });
  }
  return false;
}

bool is_foldable_row(RowKind kind) {
  return kind == RowKind::CardBody || kind == RowKind::CardNotice;
}

// Compares the entry id before the full RowAnchor::eq.
bool same_row(const TranscriptRow& row, const RowAnchor& anchor) {
  return row.anchor.entry_id == anchor.entry_id && RowAnchor::eq(row.anchor, anchor);
}

// Picks the selected entry's first card row, passing over thinking-line anchors, and else its
// first card body or notice row. Only on-screen rows are searched, so a selection scrolled out of
// sight gives nothing to highlight.
std::optional<RowAnchor> browse_anchor(const std::vector<TranscriptRow>& rows,
                                       std::uint64_t selection) {
  const auto find = [&](auto predicate) -> std::optional<RowAnchor> {
    for (const TranscriptRow& row : rows) {
      if (row.anchor.entry_id == selection && predicate(row)) return row.anchor;
    }
    return std::nullopt;
  };
  if (auto anchor = find([](const TranscriptRow& row) {
        return is_card_row(row.kind) && row.anchor.kind != RowAnchorKind::ThinkingLine;
      })) {
    return anchor;
  }
  return find([](const TranscriptRow& row) { return is_foldable_row(row.kind); });
}

// Compacting wins over Thinking, which wins over Working. The parts are dropped from the end until
// the line fits, so the interrupt hint goes before the elapsed time; the head itself is never
// dropped and may overrun. Each part adds 3 columns for its " · " separator: "⠋ Working" (9) plus
// "12s" (3+3) plus "Esc to interrupt" (16+3) is 34, so at a width of 20 the hint goes and 15
// columns remain.
std::vector<term::Line> activity_line(const AppState& state, const TurnScan& scan,
                                      std::uint64_t counter,
                                      std::optional<std::chrono::milliseconds> elapsed,
                                      const ResolvedPalette& palette, std::size_t text_width) {
  std::string label = "Working";
  if (state.activity == Activity::Compacting) {
    label = "Compacting context";
  } else if (scan.active_thinking) {
    label = "Thinking";
  }
  std::string head(spinner_frame(counter));
  head += ' ';
  head += label;
  std::vector<std::string> parts;
  if (elapsed) parts.push_back(elapsed_text(*elapsed));
  // The hint is left out once a cancel has been requested, since pressing Esc again has nothing
  // left to interrupt.
  if (!state.cancel_requested) parts.emplace_back(kInterruptHint);
  const auto line_width = [&] {
    std::size_t total = term::display_width(head);
    for (const std::string& part : parts) total += term::display_width(part) + 3;
    return total;
  };
  while (!parts.empty() && line_width() > text_width) parts.pop_back();

  std::vector<term::Span> spans{term::Span(std::move(head), fg_when_set(palette.primary))};
  if (!parts.empty()) {
    std::string rest;
    for (const std::string& part : parts) {
      rest += " · ";
      rest += part;
    }
    spans.emplace_back(std::move(rest), fg_when_set(palette.muted));
  }
  return {term::Line(std::move(spans))};
}

// Nothing shows while a configuration is in flight. The working line shows only while running with
// no reply text yet and no open call, so it goes away as soon as text streams or a call opens;
// compacting shows it regardless. The failure text shows only when idle with no active command, in
// at most kFailureRows rows.
std::vector<term::Line> bottom_lines(const AppState& state, const TurnScan& scan,
                                     std::uint64_t counter,
                                     std::optional<std::chrono::milliseconds> elapsed,
                                     const ResolvedPalette& palette, std::size_t text_width) {
  if (state.configuration_in_flight()) return {};
  const Transcript& transcript = *state.transcript;
  const bool working = state.run_state == RunState::Running && !scan.active_reply_text &&
                       !open_call_exists(transcript);
  if (state.activity == Activity::Compacting || working) {
    return activity_line(state, scan, counter, elapsed, palette, text_width);
  }
  std::vector<term::Line> lines;
  if (!state.active_command && state.run_state == RunState::Idle && state.last_prompt_error) {
    const std::string text = std::string(kFailurePrefix) + *state.last_prompt_error;
    for (std::string& row : display::wrap_preview(text, text_width, kFailureRows)) {
      lines.emplace_back(std::move(row), fg_when_set(palette.error));
    }
  }
  return lines;
}

// The rows the area shows of the viewport's `rows`, no more than fit. While following, the
// newest turn is shown alone when it fits: the view starts at the last prompt and leaves the turns
// before it out of sight. A turn taller than the view shows its newest rows. Either way the rows
// are one slice of the transcript's layout: a view that skipped rows would hide what lies between
// the rows it shows, such as a tool card between a prompt and its answer.
std::vector<TranscriptRow> rows_on_screen(std::vector<TranscriptRow> rows, TranscriptScroll& scroll,
                                          const Transcript& transcript,
                                          std::optional<std::size_t> last_user) {
  const auto height = static_cast<std::size_t>(scroll.height);
  if (scroll.follow_tail) {
    // Reset every frame, so the flag is true only on frames where the prompt is found below the
    // top and the rows before it are dropped.
    scroll.pinned_prompt = false;
    if (last_user) {
      const std::uint64_t prompt = transcript.entries()[*last_user].id;
      const RowAnchor first_row = RowAnchor::header(prompt);
      const auto first = std::ranges::find_if(rows, [&first_row](const TranscriptRow& row) {
        return row.anchor.entry_id == first_row.entry_id && RowAnchor::eq(row.anchor, first_row);
      });
      // Nothing is dropped when the prompt's header is already the first row or is missing from
      // the rows.
      if (first != rows.begin() && first != rows.end()) {
        rows.erase(rows.begin(), first);
        scroll.pinned_prompt = true;
      }
      // A prompt still waiting for its reply ends with the separator its reply will bring, so
      // that its panel does not change shape when the reply begins.
      if (*last_user + 1 == transcript.entries().size() && !rows.empty() && rows.size() < height &&
          rows.back().anchor.entry_id == prompt && rows.back().kind != RowKind::Separator) {
        TranscriptRow separator;
        separator.anchor = RowAnchor::separator(prompt);
        separator.kind = RowKind::Separator;
        separator.role = rows.back().role;
        separator.tone = rows.back().tone;
        rows.push_back(std::move(separator));
      }
    }
  }
  // Cuts to the view height, keeping the first rows and dropping those past the bottom.
  if (rows.size() > height) rows.resize(height);
  return rows;
}

// The thumb is given as top and bottom fractions; its top is scaled over 1 − (bottom − top), the
// range the top can move, so a view at the end lands on the last row. With 21 rows (last 20), top
// 0.25 and bottom 0.5: 20 × 0.25 / 0.75 = 6.67, which rounds to row 7.
std::uint16_t thumb_row(std::pair<double, double> thumb, std::uint16_t height) {
  const auto [top, bottom] = thumb;
  const std::uint16_t last = sat_sub(height, 1);
  if (bottom >= 1.0) return last;
  const double row = std::round(static_cast<double>(last) * top / (1.0 + top - bottom));
  return static_cast<std::uint16_t>(std::min(row, static_cast<double>(last)));
}

}  // namespace

// Uses the scroll's width and height from the last draw and may set its pinned_prompt, just as
// drawing does.
std::vector<TranscriptRow> rows_on_screen(const AppState& state, TranscriptScroll& scroll,
                                          TranscriptLayoutCache& cache) {
  const Transcript& transcript = *state.transcript;
  const TurnScan scan = scan_turn(transcript);
  return rows_on_screen(transcript_view::visible_rows(scroll, transcript, cache), scroll,
                        transcript, scan.last_user);
}

// Each frame is one 3-byte glyph: with 10 frames, counter 23 gives 23 % 10 = 3, the slice at byte
// 9, the fourth glyph.
std::string_view spinner_frame(std::uint64_t counter) {
  return kSpinnerFrames.substr(counter % kSpinnerFrameCount * kSpinnerGlyphBytes,
                               kSpinnerGlyphBytes);
}

// Negative durations clamp to 0 and milliseconds are cut to whole seconds. 75 s gives "1m 15s";
// 3725 s gives 3725 / 3600 = 1 hour and 3725 / 60 % 60 = 2, so "1h 02m", with the seconds dropped.
std::string elapsed_text(std::chrono::milliseconds elapsed) {
  const auto total = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0));
  const auto two_digits = [](std::uint64_t value) {
    const std::string digits = std::to_string(value);
    return value < 10 ? "0" + digits : digits;
  };
  if (total < 60) return std::to_string(total) + "s";
  if (total < 3600) return std::to_string(total / 60) + "m " + two_digits(total % 60) + "s";
  return std::to_string(total / 3600) + "h " + two_digits(total / 60 % 60) + "m";
}

void draw_transcript_area(term::Buffer& buffer, term::Rect terminal, term::Rect area,
                          const AppState& state, TranscriptScroll& scroll,
                          TranscriptLayoutCache& cache, bool browse,
                          std::optional<std::uint64_t> browse_selection, std::string_view title,
                          std::uint64_t spinner_counter,
                          std::optional<std::chrono::milliseconds> elapsed,
                          const ResolvedPalette& palette, const KeyBindings& bindings,
                          StartupLogo logo) {
  const Transcript& transcript = *state.transcript;
  const TurnScan scan = scan_turn(transcript);

  term::Rect padded = area;
  const bool deciding = state.decision_pending();
  bool strip = false;
  // Padding applies only with entries and at least 8 rows, or 10 while a decision is pending. It
  // takes 1 row at the bottom and 1 at the top, or 2 at the top when a prompt exists, leaving room
  // for its strip. An area of 20 rows with a prompt becomes 17 rows starting 2 lower.
  if (!transcript.entries().empty() &&
      area.height >= (deciding ? kDecisionPaddingRows : kPaddingRows)) {
    strip = scan.last_user.has_value();
    const std::uint16_t top = strip ? 2 : 1;
    padded = term::Rect(area.x, static_cast<std::uint16_t>(area.y + top), area.width,
                        static_cast<std::uint16_t>(area.height - top - 1));
  }
  // One column of margin on each side, but never narrower than 1.
  const std::size_t text_width = std::max<std::size_t>(sat_sub(padded.width, 2), 1);

  const std::vector<term::Line> bottom =
      bottom_lines(state, scan, spinner_counter, elapsed, palette, text_width);
  std::uint16_t reserved = 0;
  // The blank row above the bottom lines is kept only in views of 8 rows or more. The reserved
  // space is capped at height − 1, so at least one transcript row stays.
  const std::size_t gap = padded.height >= kPaddingRows ? 1 : 0;
  if (!bottom.empty()) {
    reserved = static_cast<std::uint16_t>(
        std::min<std::size_t>(bottom.size() + gap, sat_sub(padded.height, 1)));
  }

  const term::Rect rows_area(static_cast<std::uint16_t>(padded.x + 1), padded.y,
                             std::max<std::uint16_t>(sat_sub(padded.width, 2), 1),
                             std::max<std::uint16_t>(sat_sub(padded.height, reserved), 1));

  // A new size changes how rows wrap, so the generation is bumped. A view scrolled away from the
  // tail is re-anchored at the new width and falls back to following the tail when the anchor
  // cannot be placed.
  if (scroll.width != rows_area.width || scroll.height != rows_area.height) {
    scroll.width = rows_area.width;
    scroll.height = rows_area.height;
    ++scroll.generation;
    if (!scroll.follow_tail && scroll.anchor) {
      scroll.anchor =
          transcript_view::reanchor(transcript, cache, *scroll.anchor, scroll.width, true);
      if (!scroll.anchor) scroll.follow_tail = true;
    }
  }

  std::vector<TranscriptRow> rows = transcript_view::visible_rows(scroll, transcript, cache);
  // The thumb is measured on the full visible rows before rows_on_screen drops the rows above the
  // prompt.
  const auto thumb = transcript_view::scrollbar_thumb(scroll, transcript, cache, rows);
  rows = rows_on_screen(std::move(rows), scroll, transcript, scan.last_user);

  std::optional<RowAnchor> selected;
  if (browse && browse_selection) selected = browse_anchor(rows, *browse_selection);
  const bool running = state.run_state == RunState::Running;
  const std::string spinner = std::string(spinner_frame(spinner_counter)) + " ";

  RowSpans spans;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TranscriptRow& row = rows[i];
    const auto y = static_cast<std::uint16_t>(rows_area.y + i);
    // User rows sit on the panel, and so does a separator directly above a different entry's user
    // header, which joins the prompt below it.
    const bool panel =
        row.role == EntryRole::User ||
        (row.kind == RowKind::Separator && i + 1 < rows.size() &&
         rows[i + 1].role == EntryRole::User && rows[i + 1].kind == RowKind::Header &&
         rows[i + 1].anchor.entry_id != row.anchor.entry_id);
    const bool is_selected = selected && same_row(row, *selected);
    const term::Style whole = row_style(palette, panel, is_selected);
    // The row's style covers the full padded width, margins included; the text style then covers
    // only the text columns.
    buffer.set_style(term::Rect(padded.x, y, padded.width, 1), whole);
    const term::Rect text_rect(rows_area.x, y, rows_area.width, 1);
    if (auto text_style = row_text_style(row, whole, is_selected, palette)) {
      buffer.set_style(text_rect, *text_style);
    }
    // When the pinned prompt heads the view, the padding row just above it takes the panel colour,
    // so the panel starts one row above its first text row.
    if (i == 0 && strip && row.role == EntryRole::User) {
      term::Style strip_style = fg_when_set(palette.foreground);
      if (palette.panel) strip_style = strip_style.with_bg(*palette.panel);
      buffer.set_style(term::Rect(padded.x, sat_sub(y, 1), padded.width, 1), strip_style);
    }
    // Spinners turn only while the run is Running; otherwise running cards show their usual glyph.
    const bool spins = running && row_running(row, transcript);
    const std::optional<std::string_view> row_spinner =
        spins ? std::optional<std::string_view>(spinner) : std::nullopt;
    const term::Style base = row_base_style(row, whole, panel, palette);
    spans.clear();
    if (row.kind == RowKind::GroupSummary) {
      const term::Span marker =
          group_marker_span(row.tone, row_spinner, whole, is_selected, palette);
      spans.add(marker.content, marker.style);
    }
    add_highlighted_spans(spans, row.spans, base, palette, row.tone, is_selected, row_spinner);
    buffer.set_spans(text_rect.x, y, spans.spans(), text_rect.width);
  }

  if (reserved > 0) {
    // The blank row above the lines only where it was reserved, so that no line is pushed out.
    std::size_t y = rows_area.y + rows.size() + (rows.empty() ? 0 : gap);
    y = std::min<std::size_t>(y, sat_sub(padded.bottom(), 1));
    for (const term::Line& line : bottom) {
      if (y >= padded.bottom()) break;
      buffer.set_line(rows_area.x, static_cast<std::uint16_t>(y), line, text_width);
      ++y;
    }
  }

  // The scrollbar shows only when scrolled away from the tail, in the terminal's last column
  // rather than the area's, one cell per view row, with the heavy glyph on the thumb row.
  if (thumb && !scroll.follow_tail && padded.height > reserved && terminal.width > 0) {
    const auto x = static_cast<std::uint16_t>(terminal.right() - 1);
    const std::uint16_t at = thumb_row(*thumb, rows_area.height);
    for (std::uint16_t r = 0; r < rows_area.height; ++r) {
      const bool on_thumb = r == at;
      term::Style style = fg_when_set(on_thumb ? palette.primary : palette.muted);
      if (!palette.terminal_background && palette.background) {
        style = style.with_bg(*palette.background);
      }
      buffer.set_string(x, static_cast<std::uint16_t>(rows_area.y + r), on_thumb ? "┃" : "│",
                        style);
    }
  }

  // With nothing at all to show, a pending stats request draws its refreshing panel; otherwise the
  // welcome screen shows only while a prompt may be submitted.
  if (rows.empty() && bottom.empty()) {
    if (state.stats_request) {
      draw_refreshing_panel(buffer, rows_area, state, palette);
    } else if (state.prompt_submit_allowed()) {
      draw_welcome(buffer, rows_area, state, title, logo, palette, bindings);
    }
  }
}

}  // namespace nimb::tui::ui
