// The " resume session " overlay: one page of persisted sessions narrowed by a search, with
// debounced requests, one request in flight at a time, a generation counter that drops out-of-date
// answers, and a selection that Enter accepts only once a frame has shown it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/text.hpp"
#include "overlays/drawn_mark.hpp"
#include "state/client_event.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

// A page request that has come due: the search text and the page cursor.
struct SessionPickerRequest {
  std::string query;
  std::optional<std::string> cursor;

  friend bool operator==(const SessionPickerRequest&, const SessionPickerRequest&) = default;
};

struct SessionPickerOutcome {
  enum class Kind : std::uint8_t { Nothing, Close, Select };
  Kind kind = Kind::Nothing;
  // The chosen session for `Select`.
  std::string session_id;

  friend bool operator==(const SessionPickerOutcome&, const SessionPickerOutcome&) = default;
};

class SessionPicker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRows = 50;
  static constexpr std::size_t kMaxSearchBytes = 1024;
  static constexpr std::chrono::milliseconds kDebounce{200};

  // No rows and no search, with the first page request due at `now`.
  explicit SessionPicker(Clock::time_point now);

  const std::vector<SessionSummary>& rows() const noexcept { return rows_; }
  const std::string& search() const noexcept { return search_; }
  const std::optional<std::string>& selected() const noexcept { return selected_; }
  const std::optional<std::string>& error() const noexcept { return error_; }
  const std::optional<std::string>& next_cursor() const noexcept { return next_cursor_; }
  const std::optional<std::string>& previous_cursor() const noexcept { return previous_cursor_; }
  const std::optional<std::string>& first_request_id() const noexcept { return first_request_id_; }
  std::uint64_t generation() const noexcept { return generation_; }
  bool selecting() const noexcept { return selecting_; }
  // The generation the last frame drew the list at; clicks land only on a list drawn at the
  // current one.
  std::optional<std::uint64_t> drawn_marker() const noexcept {
    return drawn_.shown() ? std::optional<std::uint64_t>(drawn_.shown()->generation) : std::nullopt;
  }
  // When the scheduled request comes due; none when nothing is scheduled.
  std::optional<Clock::time_point> due_at() const noexcept;
  bool in_flight() const noexcept { return in_flight_.has_value(); }
  // Nothing scheduled, nothing in flight and no error shown.
  bool is_idle() const noexcept;

  // Makes a request with `cursor` due after `delay`, replacing any earlier one, under a new
  // generation; an answer to a request already in flight will then be dropped.
  void schedule_refresh(std::optional<std::string> cursor, std::chrono::milliseconds delay,
                        Clock::time_point now);
  // The scheduled request once it is due, while nothing is in flight and no selection is pending.
  std::optional<SessionPickerRequest> due_request(Clock::time_point now) const;
  // The scheduled request was sent under `command_id`.
  void begin_request(std::string_view command_id);
  // An answer to the request in flight; answers to anything else are dropped.
  void apply_page(std::string_view command_id, std::vector<SessionSummary> rows,
                  std::optional<std::string> next_cursor,
                  std::optional<std::string> previous_cursor,
                  const std::optional<std::string>& preferred_session_id);
  void fail_request(std::string_view command_id, std::string_view text);
  // A session switch that failed: the text replaces the list and the picker is usable again.
  void set_error(std::string_view text);
  // The chosen session is being switched to; only Esc acts until that ends.
  void mark_selecting() noexcept { selecting_ = true; }
  // A frame has shown the picker: records what it showed.
  void confirm_selection();
  // The highlighted session, when a frame showed exactly that highlight on the current list.
  std::optional<std::string> pending_selection() const;
  // Appends typed or pasted text without its control characters, within the byte bound.
  void edit_search(std::string_view text, Clock::time_point now);
  std::optional<std::size_t> selected_index() const;
  void select_row(std::size_t index);
  SessionPickerOutcome handle_key(const term::KeyEvent& key, Clock::time_point now);

 private:
  struct Scheduled {
    std::optional<std::string> cursor;
    Clock::time_point due;
  };
  struct InFlight {
    std::string command_id;
    std::uint64_t generation = 0;
  };
  // What the last frame drew: the list's generation and its highlighted session, none once the
  // highlight moved since.
  struct DrawnSelection {
    std::uint64_t generation = 0;
    std::optional<std::string> session_id;

    bool operator==(const DrawnSelection&) const = default;
  };

  void forget_drawn() noexcept;

  std::vector<SessionSummary> rows_;
  std::string search_;
  std::optional<std::string> selected_;
  std::optional<std::string> first_request_id_;
  std::optional<std::string> next_cursor_;
  std::optional<std::string> previous_cursor_;
  std::optional<InFlight> in_flight_;
  std::optional<std::string> last_request_cursor_;
  std::optional<std::string> error_;
  DrawnMark<DrawnSelection> drawn_;
  std::optional<Scheduled> schedule_;
  std::uint64_t generation_ = 0;
  bool selecting_ = false;
};

namespace session_picker {

// One line per row of `visible`, the first of which is row `first`, fitted to `width`.
std::vector<term::Line> row_lines(std::span<const SessionSummary> visible, std::size_t first,
                                  const SessionPicker& picker, const ResolvedPalette& palette,
                                  std::size_t width);

// Draws the search line, the list (or the one message that stands for it) and the key hints; the
// rows drawn, none when a message was shown.
OverlayRowMap draw_overlay(term::Buffer& buffer, term::Rect area, const SessionPicker& picker,
                           const ResolvedPalette& palette);

}  // namespace session_picker
}  // namespace nimb::tui
