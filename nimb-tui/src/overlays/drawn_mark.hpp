// What the last frame showed of an overlay, for the keys and clicks that act on it. Enter or a
// click acts only while the mark still matches what the overlay holds now, so that nothing lands on
// a row the user has not seen; a move forgets it, and so does a frame that went stale, until the
// next frame records it again. Every overlay that keeps one names it `drawn`.
#pragma once

#include <optional>
#include <utility>

namespace nimb::tui {

template <class Shown>
class DrawnMark {
 public:
  void record(Shown shown) { shown_ = std::move(shown); }
  void forget() noexcept { shown_.reset(); }
  // Whether the last frame showed `now`.
  bool shows(const Shown& now) const { return shown_ == now; }
  // What the last frame showed, none since it was forgotten.
  const std::optional<Shown>& shown() const noexcept { return shown_; }

  bool operator==(const DrawnMark&) const = default;

 private:
  std::optional<Shown> shown_;
};

// The mark of an overlay that is either shown or not, whatever its content.
struct Shown {
  bool operator==(const Shown&) const = default;
};

}  // namespace nimb::tui
