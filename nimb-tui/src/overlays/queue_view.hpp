// The queue view: the steering and follow-up queues of the running prompt, one at a time, with
// their actions. Every Enter and click acts only on the queue state the last frame showed, and a
// clear waits for a confirmation of its own that a change of that state withdraws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "state/app_state.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// What the user saw of the queue state; an action counts only while it is still the same.
struct QueueSnapshotKey {
  std::optional<std::string> token;
  // The client's current session.
  std::optional<std::string> session;
  // A prompt runs whose queues may be edited.
  bool editable = false;
  // A queue change or a queued-item restoration is in flight.
  bool busy = false;

  friend bool operator==(const QueueSnapshotKey&, const QueueSnapshotKey&) = default;
};

// A clear waiting for its confirmation, with the token it was asked on.
struct QueueConfirmation {
  // None clears both queues.
  std::optional<QueueKind> kind;
  std::string token;

  friend bool operator==(const QueueConfirmation&, const QueueConfirmation&) = default;
};

struct QueueViewOutcome {
  struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
  };
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };
  struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
  };
  // A change made against the snapshot with `token`.
  struct Change {
    std::string token;
    QueueChange change;
    friend bool operator==(const Change&, const Change&) = default;
  };

  std::variant<Nothing, Close, Refresh, Change> value;

  friend bool operator==(const QueueViewOutcome&, const QueueViewOutcome&) = default;
};

class QueueView {
 public:
  // The view's own message; it stays until replaced or the view closes.
  std::optional<std::string> notice;
  std::optional<QueueConfirmation> confirmation;
  // The key of the state at the last draw; forgotten by moves and by Enter.
  std::optional<QueueSnapshotKey> drawn_key;
  std::size_t selected = 0;
  // The first shown row, kept between frames.
  std::size_t offset = 0;
  // Rows at the last draw.
  std::size_t row_count = 0;
  QueueKind shown = QueueKind::Steering;

  static QueueSnapshotKey snapshot_key(const AppState& state);
  // Takes keys without modifiers; the controller keeps the others away.
  QueueViewOutcome handle_key(term::KeyCode key, const AppState& state);
  // A click on a row: taken only while the drawn state is still current and the row was drawn.
  bool select_row(std::size_t row, const AppState& state);
};

namespace queue_view {

inline constexpr std::string_view kReadOnlyNotice =
    "Read-only: active run and fresh snapshot required.";
inline constexpr std::string_view kConfirmationCancelled = "Queue changed; confirmation cancelled.";
// Characters of an item or a bottom title that are shown.
inline constexpr std::size_t kShownChars = 160;

// Draws the view into `area`; first withdraws a confirmation the state no longer backs.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, QueueView& view,
                           const AppState& state, const ResolvedPalette& palette);

}  // namespace queue_view
}  // namespace nimb::tui
