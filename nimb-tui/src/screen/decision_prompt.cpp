// The approval and trust prompts, rebuilt from the state on every frame; only an approval's subject
// is kept between frames, since it is made from arguments of any size.
#include "screen/decision_prompt.hpp"

#include <algorithm>
#include <utility>

#include "nimb/term/block.hpp"
#include "nimb/term/unicode.hpp"
#include "screen/palette_style.hpp"
#include "text/ui.hpp"

namespace nimb::tui::ui {
namespace {

// Columns an option row spends besides its label: the marker, the key and the gap.
constexpr std::size_t kOptionChrome = 5;
// The wide footer is chosen from 40 content columns up; it is drawn only if it also fits the area
// with two columns to spare.
constexpr std::size_t kWideFooterWidth = 40;
constexpr std::string_view kWideFooter = " ↑↓ select · Enter confirm · Esc deny ";
constexpr std::string_view kNarrowFooter = " ↑↓ Enter · Esc deny ";
constexpr std::string_view kYoloLabel = "YOLO for this project";
// Subject used when the run state awaits approval but no approval is pending.
constexpr std::string_view kMissingApprovalSubject = "Tool details unavailable · args: unavailable";

// Columns left for an option's label; 0 when the width is at most the chrome. Example: width 30
// leaves 25.
std::size_t option_width(std::size_t width) {
  return width > kOptionChrome ? width - kOptionChrome : 0;
}

DecisionPrompt approval_prompt(const AppState& state, std::size_t width) {
  DecisionPrompt prompt;
  prompt.kind = DecisionPrompt::Kind::Approval;
  std::string session_label = "Allow for session";
  if (!state.pending_approval) {
    prompt.title = "Allow tool?";
    prompt.subject = std::string(kMissingApprovalSubject);
  } else {
    const std::string name = display::single_line_preview(state.pending_approval->request.name);
    prompt.title = "Allow " + name + "?";
    prompt.safety = display::single_line_preview(state.pending_approval->safety);
    std::string named = "Allow " + name + " for this session";
    // The named session label is used only if it fits the option width. Example: for "bash" at
    // width 30, "Allow bash for this session" needs 27 columns, more than 25, so "Allow for
    // session" stays.
    if (term::display_width(named) <= option_width(width)) session_label = std::move(named);
  }
  prompt.options = approval_options(session_label, option_width(width));
  prompt.note = std::string(kApprovalNote);
  return prompt;
}

bool reports_unsent_decision(const std::optional<std::string>& status_text) {
  // When the status text holds either phrase, the prompt shows that text in place of the option
  // rows.
  return status_text && (status_text->find("Skipped approval response") != std::string::npos ||
                         status_text->find("again exits") != std::string::npos);
}

}  // namespace

std::vector<DecisionOption> approval_options(std::string_view session_label,
                                             std::size_t option_width) {
  // The long YOLO label is used only when it fits the option width; otherwise the short one is.
  const bool wide = option_width >= term::display_width(kYoloLabel);
  return {{"1", "Allow once"},
          {"2", std::string(session_label)},
          {"3", wide ? std::string(kYoloLabel) : std::string("YOLO (saved)")},
          {"4", "Deny"}};
}

DecisionPrompt decision_prompt(const AppState& state, std::size_t width) {
  // Any run state other than approval or trust gets a default-constructed prompt.
  if (state.run_state == RunState::AwaitingApproval) return approval_prompt(state, width);
  if (state.run_state != RunState::AwaitingTrust) return {};
  DecisionPrompt prompt;
  prompt.kind = DecisionPrompt::Kind::Trust;
  prompt.title = "Trust this project?";
  prompt.subject = state.trust_project_path
                       ? display::single_line_tail_preview(*state.trust_project_path)
                       : std::string("unknown project");
  prompt.options = {{"y", "Trust project"}, {"n", "Deny"}};
  return prompt;
}

std::vector<std::string> decision_subject_rows(const DecisionPrompt& prompt, const AppState& state,
                                               ApprovalSubjectCache& cache, std::size_t width,
                                               std::size_t max_rows) {
  if (prompt.kind == DecisionPrompt::Kind::Trust)
    return {display::elide_start_to_width(prompt.subject, width)};
  if (prompt.kind == DecisionPrompt::Kind::Approval && state.pending_approval) {
    return cache.rows(*state.pending_approval, width, max_rows);
  }
  // Reached when no approval is pending; the fixed subject is fitted like any other.
  return fit_subject({{SubjectPiece::Kind::Fixed, prompt.subject}}, width, max_rows);
}

void draw_decision_prompt(term::Buffer& buffer, term::Rect area, const AppState& state,
                          const std::optional<std::string>& status_text,
                          std::optional<std::size_t> selected, const ResolvedPalette& palette,
                          ApprovalSubjectCache& cache) {
  // Content is four columns narrower than the area, at least 1. Example: area 30 gives 26.
  const std::size_t width = std::max<std::size_t>(area.width > 4 ? area.width - 4u : 0u, 1);
  const DecisionPrompt prompt = decision_prompt(state, width);
  if (prompt.kind == DecisionPrompt::Kind::None) return;

  // Two columns go to the spaces around the title. A safety label also takes its own width plus 3.
  // Example: width 26 and a 4-column safety label leave 24 - 7 = 17.
  std::size_t title_budget = width > 2 ? width - 2 : 0;
  if (prompt.safety) {
    const std::size_t taken = term::display_width(*prompt.safety) + 3;
    title_budget = title_budget > taken ? title_budget - taken : 0;
  }
  term::Style body;
  if (palette.foreground) body = body.with_fg(*palette.foreground);
  if (palette.surface) body = body.with_bg(*palette.surface);
  const term::Style muted = fg_when_set(palette.muted);
  term::Block block;
  block.with_borders(term::BorderType::Rounded)
      .with_border_style(fg_when_set(palette.warning))
      .with_style(body)
      .with_padding({1, 1, 0, 0})
      .with_title_top_left(
          term::Line(" " + display::preview_to_width(prompt.title, title_budget) + " ",
                     term::Style{}.with_modifier(term::Modifier::Bold)));
  if (prompt.safety) block.with_title_top_right(term::Line(" " + *prompt.safety + " ", muted));
  const std::string_view footer = width >= kWideFooterWidth ? kWideFooter : kNarrowFooter;
  if (term::display_width(footer) + 2 <= area.width) {
    block.with_title_bottom_right(term::Line(std::string(footer), muted));
  }
  const term::Rect inner = block.inner(area);
  // The area is cleared before the block is drawn, so nothing beneath shows through unpadded
  // cells.
  term::Clear{}.render(area, buffer);
  block.render(area, buffer);

  std::vector<term::Line> rows;
  const bool unsent = reports_unsent_decision(status_text);
  if (unsent) {
    for (std::string& text : display::wrap_preview(*status_text, width, inner.height)) {
      rows.emplace_back(std::move(text), fg_when_set(palette.warning));
    }
  } else {
    for (std::size_t i = 0; i < prompt.options.size(); ++i) {
      rows.push_back(display::row_with_trailing_label(
          prompt.options[i].key, prompt.options[i].label, selected == i, width, palette));
    }
  }

  const std::size_t height = inner.height;
  // `room` is the height minus the option rows, one blank separator and one row, and the subject
  // may use room + 1 rows. Example: height 10 with 4 options gives room 4, so up to 5 subject
  // rows, a blank, and 4 options.
  const std::size_t room = height > rows.size() + 1 ? height - rows.size() - 2 : 0;
  // The subject takes every row the options leave; the note only what is left after it.
  std::vector<std::string> subject = decision_subject_rows(prompt, state, cache, width, room + 1);
  const std::size_t spare_lines = subject.empty() ? 0 : subject.size() - 1;
  // The note needs two rows (a blank and its text) beyond the subject's extra rows. Example: room
  // 4 with a 3-row subject leaves 4 - 2 = 2, so the note fits and all 10 rows are used.
  const bool note = !unsent && prompt.note && room > spare_lines && room - spare_lines >= 2;

  std::vector<term::Line> lines;
  lines.reserve(subject.size() + rows.size() + 3);
  for (std::string& text : subject) lines.emplace_back(std::move(text));
  // The blank separator appears only when the height exceeds the option rows by at least 2.
  if (height > rows.size() + 1) lines.emplace_back();
  for (term::Line& row : rows) lines.push_back(std::move(row));
  if (note) {
    lines.emplace_back();
    lines.emplace_back(display::preview_to_width(*prompt.note, width), muted);
  }
  // Line by line, cut at the right edge: the rows are fitted already, and a paragraph would take
  // each apart cluster by cluster, which a subject filling a tall box makes the frame's main cost.
  const std::size_t shown = std::min<std::size_t>(lines.size(), inner.height);
  for (std::size_t i = 0; i < shown; ++i) {
    buffer.set_line(inner.x, static_cast<std::uint16_t>(inner.y + i), lines[i], inner.width);
  }
}

}  // namespace nimb::tui::ui
