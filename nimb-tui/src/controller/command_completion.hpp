// The composer's slash-command completion: the slash word under the cursor and the popup's
// highlight, kept between frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimb::tui {

struct CommandCompletion {
  // The highlighted candidate's label as the last frame drew it; none since the last change.
  std::optional<std::string> shown_label;
  std::uint64_t token_start = 0;     // byte offset of the slash word (after leading white space)
  std::uint64_t token_end = 0;       // just after the slash word
  std::optional<std::string> token;  // the slash word as typed; none outside one
  std::uint64_t selected = 0;
  bool dismissed = false;  // cleared when the slash word changes

  // Forgets what the last frame showed.
  void clear() { shown_label.reset(); }
  // The user closed the popup for this slash word.
  void dismiss() {
    dismissed = true;
    shown_label.reset();
  }

  bool operator==(const CommandCompletion&) const = default;
};

}  // namespace nimb::tui
