// Mouse input against the last frame's regions: only a frame drawn for the surface still on top is
// trusted, and a click that picked a row waits for the next frame before another is taken.
#include "controller/mouse.hpp"

#include <algorithm>
#include <cstdlib>

#include "nimb/term/key.hpp"
#include "runtime/saturating.hpp"

namespace nimb::tui::mouse {
namespace {

using term::Key;
using term::KeyModifiers;
using term::MouseEventKind;

constexpr Handled kUnchanged = Handled::unchanged();

// An unmodified key press, the form the keyboard paths receive, so that a mouse action can be
// replayed as the key it stands for.
term::KeyEvent plain_key(Key key) {
  return term::KeyEvent{term::KeyCode::of(key), KeyModifiers::None, term::KeyKind::Press};
}

InputEvent key_event(Key key) { return InputEvent{InputEvent::Key{plain_key(key)}}; }

bool is_wheel(const term::MouseEvent& mouse) {
  return mouse.kind == MouseEventKind::ScrollUp || mouse.kind == MouseEventKind::ScrollDown;
}

bool is_press(const term::MouseEvent& mouse) {
  return mouse.kind == MouseEventKind::Down && mouse.button == term::MouseButton::Left;
}

// The size of a signed wheel count, negated in unsigned arithmetic so that the most negative count
// still fits: -3 gives 3, and INT32_MIN gives 2147483648, where negating the int would overflow.
std::uint32_t steps_of(std::int32_t count) {
  return count < 0 ? 0U - static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(count);
}

// The completion popup's rows as a list of one line per candidate.
OverlayRowMap completion_rows(const CompletionRegion& completion) {
  // A popup that the last frame did not draw gives an empty map. Otherwise the map is built from
  // its area, its first shown candidate and its visible row count, one row each.
  if (!completion.drawn) return {};
  return OverlayRowMap{completion.area, static_cast<std::size_t>(completion.first_index),
                       static_cast<std::size_t>(completion.visible_rows), 1};
}

// A wheel count scrolls the transcript by lines only while the pointer is over it, and a failed
// scroll returns its error unchanged. A press is tried on the completion popup before the
// composer, so a cell that lies in both selects a candidate.
Outcome on_main_screen(std::optional<std::int32_t> wheel, term::Position position,
                       const DrawnLayout& layout, App& app) {
  if (wheel) {
    if (!layout.regions.transcript.contains(position)) return kUnchanged;
    auto scrolled = app.scroll_transcript(ScrollCommand{ScrollKind::Lines, *wheel});
    if (!scrolled) return std::unexpected(std::move(scrolled.error()));
    app.keep_browse_selection_in_view();
    return Handled{*scrolled};
  }
  if (!composer_accepts_input(app.state)) return kUnchanged;
  if (const auto row = completion_rows(layout.regions.completion).row_at(position)) {
    // Candidates are rebuilt from the current catalog and skills report. When none come back,
    // select is given a count of 0.
    const auto candidates = app.completion.candidates(app.state.commands_catalog.get(),
                                                      app.state.skills_slot.report.get());
    if (app.completion.select(*row, candidates ? candidates->candidates.size() : 0)) {
      return Handled{};
    }
    return kUnchanged;
  }
  if (layout.regions.composer &&
      composer_offset_at(*layout.regions.composer, position, app.composer)) {
    app.browser.end();
    return Handled{};
  }
  return kUnchanged;
}

Outcome on_file_picker(std::optional<std::int32_t> wheel, term::Position position,
                       const DrawnLayout& layout, App& app) {
  const bool inside = layout.overlay_area && layout.overlay_area->contains(position);
  if (!inside) {
    // A press outside dismisses the picker as Esc would; a wheel there does nothing.
    if (wheel) return kUnchanged;
    app.accept_file_reference(plain_key(Key::Esc));
    return Handled{};
  }
  if (wheel) {
    // Each wheel step becomes one arrow key: -2 sends Up twice, and 3 sends Down three times.
    const Key step = *wheel < 0 ? Key::Up : Key::Down;
    for (std::uint32_t i = 0; i < steps_of(*wheel); ++i) app.accept_file_reference(plain_key(step));
    return Handled{};
  }
  FilePicker& picker = app.file_picker;
  const auto row = layout.overlay_rows.row_at(position);
  // A press selects only a row that the picker has drawn and still holds. Forgetting the drawn
  // mark afterwards makes Enter wait for a frame that shows the new selection.
  if (!row || !picker.drawn.shown() || *row >= picker.rows.size()) return kUnchanged;
  picker.selected = *row;
  picker.drawn.forget();
  return Handled{};
}

Outcome on_overlay(std::optional<std::int32_t> wheel, term::Position position,
                   const DrawnLayout& layout, App& app, Instant now) {
  if (!layout.overlay_area) return kUnchanged;
  if (!layout.overlay_area->contains(position)) {
    if (wheel) return kUnchanged;
    // A press outside is sent as Esc through the full key path, so each overlay closes the way its
    // own Esc handling closes it.
    return app.handle_key(key_event(Key::Esc), now);
  }
  if (wheel) {
    const Key step = *wheel < 0 ? Key::Up : Key::Down;
    // Past the session tree's last row, Down pages on to load more.
    bool paging = false;
    // Once the tree reports its last row, paging stays set and the remaining steps are all
    // PageDown. With a count of 3, and the last row reached after the first Down, the keys are
    // Down, PageDown, PageDown.
    for (std::uint32_t i = 0; i < steps_of(*wheel); ++i) {
      if (step == Key::Down && layout.surface == ActiveSurface::SessionTree && !paging) {
        const SessionTreePicker* tree = app.overlays.find<SessionTreePicker>();
        paging = tree != nullptr && tree->at_last_row();
      }
      auto handled = app.handle_key(key_event(paging ? Key::PageDown : step), now);
      if (!handled || handled->quit) return handled;
    }
    return Handled{};
  }
  // A click counts only when the frame was drawn for the surface now recorded. Clearing the
  // recorded surface below makes this check fail for a second click until a new frame records it
  // again.
  if (layout.surface != app.drawn.surface) return kUnchanged;
  const auto row = layout.overlay_rows.row_at(position);
  if (!row || !app.select_overlay_row(layout.surface, *row)) return kUnchanged;
  // On the queue view a click both selects and confirms, through the same Enter the keyboard would
  // send.
  if (layout.surface == ActiveSurface::Queue) {
    return app.handle_key(key_event(Key::Enter), now);
  }
  // Until the next frame no second click can land on rows that may have moved.
  app.drawn.surface = ActiveSurface::None;
  return Handled{};
}

}  // namespace

Outcome handle_mouse_event(std::optional<std::int32_t> wheel, const term::MouseEvent& mouse,
                           App& app, Instant now) {
  if (!app.mouse_enabled) return kUnchanged;
  if (mouse.modifiers != KeyModifiers::None) return kUnchanged;
  // The filters run in order: mouse off, any modifier, or a kind that disagrees with the wheel
  // argument (a count needs a scroll, no count needs a left-button press). After those come a
  // current refusal or pending decision, then no layout for the current frame.
  if (wheel ? !is_wheel(mouse) : !is_press(mouse)) return kUnchanged;
  if (app.refusal_is_current() || app.state.decision_pending()) return kUnchanged;
  const DrawnLayout* layout = app.drawn_layout_if_current();
  if (layout == nullptr) return kUnchanged;

  const term::Position position{mouse.column, mouse.row};
  switch (layout->surface) {
    case ActiveSurface::None:
      return on_main_screen(wheel, position, *layout, app);
    case ActiveSurface::FilePicker:
      return on_file_picker(wheel, position, *layout, app);
    default:
      return on_overlay(wheel, position, *layout, app, now);
  }
}

bool composer_offset_at(const ComposerRegion& composer, term::Position position,
                        PromptEditor& editor) {
  // A composer drawn for an older text revision is refused, since its recorded lines need not
  // match the editor's text.
  if (composer.revision != editor.revision() || !composer.text_area.contains(position)) {
    return false;
  }
  const std::size_t visual = static_cast<std::size_t>(position.y - composer.text_area.y);
  if (visual >= composer.lines.size()) return false;
  const VisibleComposerLine& line = composer.lines[visual];
  const std::uint64_t offset = static_cast<std::uint64_t>(position.x - composer.text_area.x);
  // The column within the logical line is clamped to the line's end. With start_column 80 and
  // end_column 120, a click 5 cells in gives 85, and one 50 cells in gives 120.
  const std::uint64_t column =
      std::min(line.end_column, tui::saturating_add(line.start_column, offset));
  editor.offset_at_position(static_cast<std::size_t>(line.line), static_cast<std::size_t>(column));
  return true;
}

}  // namespace nimb::tui::mouse
