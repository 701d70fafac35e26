// The status line, rebuilt from the state on every frame.
#include "screen/status_line.hpp"

#include <algorithm>
#include <utility>

#include "nimb/term/unicode.hpp"
#include "overlays/context_view.hpp"
#include "screen/palette_style.hpp"
#include "screen/queue_strip.hpp"
#include "text/ui.hpp"

namespace nimb::tui::ui {
namespace {

// Widths in columns: up to 79 is narrow when a message shows, and from 120 the 56-column hint cap
// no longer applies.
constexpr std::size_t kNarrowWidth = 79;
constexpr std::size_t kWideWidth = 120;
constexpr std::size_t kHintCap = 56;
constexpr std::size_t kLeastStateBudget = 19;
constexpr std::size_t kPartGap = 2;
// The queue strip shows at most this many items; the rest are counted after "+".
constexpr std::size_t kStripItems = 3;

// Idle falls through to the activity check, so compaction while idle shows in the primary colour.
const std::optional<term::Color>& run_state_color(const AppState& state,
                                                  const ResolvedPalette& palette) {
  switch (state.run_state) {
    case RunState::Running:
      return palette.primary;
    case RunState::AwaitingApproval:
    case RunState::AwaitingTrust:
      return palette.warning;
    case RunState::Closed:
      return palette.error;
    case RunState::Idle:
      break;
  }
  return state.activity == Activity::Compacting ? palette.primary : palette.muted;
}

// The name is trimmed of spaces, tabs, CR and LF; an absent or blank name falls back to the
// session path, and either is sanitized.
std::string session_label(const AppState& state) {
  if (!state.session) return {};
  const SessionRef& session = *state.session;
  std::string_view name = session.name ? std::string_view(*session.name) : std::string_view();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return display::sanitize_text(name.empty() ? std::string_view(session.session_path) : name);
}

std::string compaction_item(CompactionKind kind) {
  switch (kind) {
    case CompactionKind::None:
      return {};
    case CompactionKind::Threshold:
      return "compacting (threshold)";
    case CompactionKind::Overflow:
      return "compacting (overflow)";
    case CompactionKind::Manual:
      break;
  }
  return "compacting (manual)";
}

// First match wins: "more ↓" when following the tail with newer history, then "new ↓", then
// "scrolled"; empty when none holds.
std::string scroll_item(const AppState& state, ScrollFlags scroll) {
  if (state.history.newer_history && scroll.follow_tail) return "more ↓";
  if (scroll.new_content_below) return "new ↓";
  if (!scroll.follow_tail) return "scrolled";
  return {};
}

// Hint sets by precedence: approval, trust, editable queue, pending cancel, running work, then
// idle. An empty browse hint is skipped by `join_fitting`.
std::vector<std::string> key_hints(const AppState& state, const KeyBindings& bindings) {
  const bool has_entries = state.transcript && !state.transcript->entries().empty();
  const auto chord = [&](BindingAction action) { return primary_chord_label(bindings, action); };
  if (state.run_state == RunState::AwaitingApproval) {
    return {"y once", "t tool", "a YOLO", "n deny", "Ctrl+G help"};
  }
  if (state.run_state == RunState::AwaitingTrust) return {"y trust", "n deny", "Ctrl+G help"};
  if (state.run_queue_editability()) {
    return {chord(BindingAction::PromptSubmit) + " steer",
            chord(BindingAction::PromptAlternateSubmit) + " later",
            "Esc/Ctrl-C cancels",
            chord(BindingAction::QueueRestore) + " restore",
            "Ctrl+G help",
            browse_hint(has_entries, bindings)};
  }
  if (state.cancel_requested) return {"Ctrl+G help"};
  if (state.work_runs()) {
    return {"Esc/Ctrl-C cancels", "Ctrl+G help", browse_hint(has_entries, bindings)};
  }
  return {chord(BindingAction::PromptSubmit) + " send",
          "/ commands",
          "Ctrl+G help",
          browse_hint(has_entries, bindings),
          "@ files",
          chord(BindingAction::HistoryOpen) + " history",
          chord(BindingAction::PromptNewline) + " newline"};
}

}  // namespace

std::string activity_label(const AppState& state) {
  if (state.configuration_in_flight()) return "configuring";
  if (state.activity == Activity::Compacting) return "compacting";
  switch (state.run_state) {
    case RunState::Running:
      return "working";
    case RunState::AwaitingApproval:
      return "approval";
    case RunState::AwaitingTrust:
      return "trust";
    case RunState::Closed:
      return "error";
    case RunState::Idle:
      break;
  }
  return "idle";
}

// The catalog's effective model is preferred over `state.model`; no label at all without a
// provider.
std::optional<std::string> model_label(const AppState& state) {
  if (!state.provider) return std::nullopt;
  std::string label = *state.provider;
  const std::optional<std::string>* model = &state.model;
  if (state.model_catalog && state.model_catalog->selection.effective_model) {
    model = &state.model_catalog->selection.effective_model;
  }
  if (*model) label += "/" + **model;
  if (state.effort) label += std::string(kItemSeparator) + *state.effort;
  if (state.model_catalog_refetch) label += " (last confirmed; selection unavailable)";
  return label;
}

// Stops at the first item that does not fit instead of skipping it, so earlier items take
// priority. Empty items add no separator.
std::string join_fitting(const std::vector<std::string>& texts, std::size_t width) {
  std::string result;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    std::string candidate = result;
    if (!candidate.empty()) candidate += kItemSeparator;
    candidate += text;
    if (term::display_width(candidate) > width) break;
    result = std::move(candidate);
  }
  return result;
}

// Keeps the part before the first " / ", so "Ctrl+S / F5" gives "Ctrl+S"; an empty label reads
// "Unbound".
std::string primary_chord_label(const KeyBindings& bindings, BindingAction action) {
  const std::string label = bindings.chord_label(action);
  const std::string first = label.substr(0, label.find(" / "));
  return first.empty() ? std::string("Unbound") : first;
}

std::string browse_hint(bool has_entries, const KeyBindings& bindings) {
  if (!has_entries) return {};
  return primary_chord_label(bindings, BindingAction::TranscriptBrowse) + " browse";
}

void draw_status_line(term::Buffer& buffer, std::uint16_t terminal_width, term::Rect row,
                      const AppState& state, const std::optional<std::string>& status_text,
                      ScrollFlags scroll, const ResolvedPalette& palette,
                      const KeyBindings& bindings) {
  // An explicit status text wins over the context notice.
  std::optional<std::string> message = status_text;
  if (!message && state.context_notice) message = state.context_notice;

  const std::string label = activity_label(state);
  const std::size_t width = terminal_width;
  // Width 60: no message gives 30 (at least 19); a message on a wide row gives half; on a narrow
  // row only the label's width while work runs; otherwise zero, leaving the state part empty.
  std::size_t state_budget = 0;
  if (!message) {
    state_budget = std::max(width / 2, kLeastStateBudget);
  } else if (width > kNarrowWidth) {
    state_budget = width / 2;
  } else if (!state.configuration_in_flight() && state.work_runs()) {
    state_budget = term::display_width(label);
  }

  std::vector<std::string> items{label};
  // With 2 steering and 3 follow-up items this is "s:2/l:3+2": five exceed the strip's three.
  if (state.queue_in_sight()) {
    const std::size_t steering = state.queue.steering.size();
    const std::size_t follow_up = state.queue.follow_up.size();
    const std::string steering_count = std::to_string(steering);
    std::string counts = "s:" + steering_count + "/l:" + std::to_string(follow_up);
    if (steering + follow_up > kStripItems) {
      counts += '+';
      counts += std::to_string(steering + follow_up - kStripItems);
    }
    items.push_back(std::move(counts));
  }
  if (state.mode_known)
    items.emplace_back(state.mode == protocol::AgentMode::Plan ? "plan" : "build");

  // The meter gets what the first items leave of the state budget, three columns fewer when
  // something precedes it.
  const std::size_t first_width = term::display_width(join_fitting(items, state_budget));
  std::size_t meter_budget = state_budget > first_width ? state_budget - first_width : 0;
  if (first_width != 0) meter_budget = meter_budget > 3 ? meter_budget - 3 : 0;
  items.push_back(context_view::meter_text(state, meter_budget));
  items.push_back(session_label(state));
  if (std::optional<std::string> model = model_label(state))
    items.push_back(display::sanitize_text(*model));
  items.push_back(compaction_item(state.compaction_kind));
  items.push_back(scroll_item(state, scroll));

  // The same budget is applied to all items, so when it runs out, later ones such as session,
  // model and scroll drop first.
  const std::string state_part = join_fitting(items, state_budget);
  const std::size_t state_width = term::display_width(state_part);
  const std::size_t row_width = row.width;
  // The message or hints get what the state part leaves, less a two-column gap.
  const std::size_t message_budget =
      row_width > state_width + kPartGap ? row_width - (state_width + kPartGap) : 0;

  if (message) {
    std::string text = display::sanitize_text(*message);
    // Cut at the first line feed; npos leaves the text whole.
    text.resize(std::min(text.size(), text.find('\n')));
    buffer.set_stringn(row.x, row.y, text, message_budget, fg_when_set(palette.warning));
  } else {
    // Below 120 columns the hints are capped at 56 columns.
    const std::size_t hint_budget =
        width >= kWideWidth ? message_budget : std::min(message_budget, kHintCap);
    buffer.set_stringn(row.x, row.y, join_fitting(key_hints(state, bindings), hint_budget),
                       hint_budget, fg_when_set(palette.muted));
  }

  if (state_part.empty()) return;
  // Right-aligned, but never starting left of the row.
  const std::uint16_t x = static_cast<std::uint16_t>(
      std::max<std::size_t>(row.x, row.right() > state_width ? row.right() - state_width : 0));
  const term::Style muted = fg_when_set(palette.muted);
  // The label is coloured by run state and the rest muted; `after` is where the label ended, and
  // the rest gets the width the label left.
  if (state_part.starts_with(label)) {
    const std::uint16_t after = buffer.set_stringn(x, row.y, label, state_width,
                                                   fg_when_set(run_state_color(state, palette)));
    buffer.set_stringn(after, row.y, std::string_view(state_part).substr(label.size()),
                       state_width - std::min<std::size_t>(state_width, after - x), muted);
  } else {
    buffer.set_stringn(x, row.y, state_part, state_width, muted);
  }
}

}  // namespace nimb::tui::ui
