// The dispatch of one terminal input the main loop held back: dropped when the screen it was meant
// for has changed, otherwise routed to the key help, the clipboard keys, the mouse or the
// controller's key handler, with the file picker kept in step around it. What is typed for the
// composer before it is ready waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>

#include "controller/app.hpp"
#include "controller/handled.hpp"
#include "controller/input_routing.hpp"
#include "editor/prompt_editor.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui {

// Keys and pastes typed for the composer while the start-up history loads, an Enter typed before
// the client took the terminal, and the composer's edits typed while those wait, kept in the order
// they came until the composer takes input. A kept paste is wiped when it goes unused.
class TypeAhead {
 public:
  static constexpr std::size_t kMaxInputs = 4096;
  // Pasted bytes kept at most: more than the composer's draft could take.
  static constexpr std::size_t kMaxPasteBytes = kMaxDraftBytes;

  TypeAhead() = default;
  TypeAhead(const TypeAhead&) = delete;
  TypeAhead& operator=(const TypeAhead&) = delete;
  ~TypeAhead();

  bool empty() const noexcept { return inputs_.empty(); }
  // False, keeping nothing, when the input would pass either bound.
  bool keep(InputEvent& input);
  const InputEvent& first() const { return inputs_.front(); }
  InputEvent take_first();

 private:
  std::deque<InputEvent> inputs_;
  std::size_t paste_bytes_ = 0;
};

// Whether the input still means what it meant when it was read, judged against `current`.
bool input_goes_ahead(const ClassifiedInput& input, const InputContext& current);

// Whether the input asked to quit and whether the screen may show it; the first controller error
// unchanged. Any input but a resize or a read error releases the start-up notice first. A stale
// input is dropped, never an error, and the screen drawn anew. An edit for the composer read while
// the start-up history loaded, or while earlier inputs are kept, is kept in `kept` behind them,
// with the screen unchanged, until the composer takes input, unless the screen changed under it.
Outcome deliver_input(ClassifiedInput input, App& app, TypeAhead& kept, Instant now);

// Applies the kept inputs in order while the composer takes input: it may submit, with no overlay,
// question, key help or transcript browsing in the way. The screen is unchanged when none applied.
Outcome apply_type_ahead(TypeAhead& kept, App& app, Instant now);

}  // namespace nimb::tui
