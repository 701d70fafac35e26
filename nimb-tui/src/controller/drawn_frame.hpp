// What the last frame showed, as far as input acts on it. A confirming key, a click or an answer
// acts only on what a frame has shown: the draw writes this record whole once the terminal has
// taken the frame, and whatever makes that frame stale forgets it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimb/term/geometry.hpp"
#include "screen/frame_regions.hpp"
#include "screen/input_owner.hpp"
#include "text/overlay_row_map.hpp"

namespace nimb::tui {

// An approval or trust prompt, by the id its answer names.
struct DecisionId {
  enum class Kind : std::uint8_t { Approval = 0, Trust = 1 };
  Kind kind = Kind::Approval;
  std::string id;

  bool operator==(const DecisionId&) const = default;
};

// The screen regions of the last drawn frame and the surface they were drawn for.
struct DrawnLayout {
  FrameRegions regions;
  ActiveSurface surface = ActiveSurface::None;
  // The rows of the overlay or the file picker the frame drew, and its rectangle.
  OverlayRowMap overlay_rows;
  std::optional<term::Rect> overlay_area;

  bool operator==(const DrawnLayout&) const = default;
};

struct DrawnFrame {
  // The overlay drawn; it goes back to None after a key on it, so that each confirming key waits
  // for a frame of its own.
  ActiveSurface surface = ActiveSurface::None;
  // The question drawn, and the option highlighted on it.
  std::optional<DecisionId> decision;
  std::optional<std::uint64_t> decision_marker;
  // The regions and list rows a click is measured against; kept only while the mouse is on.
  std::optional<DrawnLayout> layout;

  void reset() { *this = DrawnFrame{}; }

  bool operator==(const DrawnFrame&) const = default;
};

}  // namespace nimb::tui
