// The input thread's cycle: poll, read, filter, merge wheel bursts, send with back-pressure.
#include "runtime/terminal_input.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

namespace nimb::tui::runtime {

namespace {

using nimb::term::KeyModifiers;
using nimb::term::MouseButton;
using nimb::term::MouseEventKind;

// +1 for a wheel step down, -1 up, 0 for anything else; a wheel with a modifier is not scrolling.
std::int32_t wheel_step(const nimb::term::Event& event) {
  const auto* mouse = std::get_if<nimb::term::MouseEvent>(&event);
  if (mouse == nullptr || mouse->modifiers != KeyModifiers::None) return 0;
  if (mouse->kind == MouseEventKind::ScrollDown) return 1;
  if (mouse->kind == MouseEventKind::ScrollUp) return -1;
  return 0;
}

// A terminal event as the reader gave it.
struct ReadEvent {
  nimb::term::Event event;
  bool typed_ahead = false;
};

// The event to send for anything but a scroll, if the client acts on it.
std::optional<InputEvent> translate(ReadEvent&& read, bool mouse_enabled) {
  nimb::term::Event& event = read.event;
  if (auto* key = std::get_if<nimb::term::KeyEvent>(&event)) {
    if (key->kind == nimb::term::KeyKind::Release) return std::nullopt;
    return InputEvent{InputEvent::Key{*key, read.typed_ahead}};
  }
  if (auto* paste = std::get_if<nimb::term::PasteEvent>(&event)) {
    return InputEvent{InputEvent::Paste{std::move(paste->text)}};
  }
  if (std::holds_alternative<nimb::term::ResizeEvent>(event))
    return InputEvent{InputEvent::Resize{}};
  if (auto* mouse = std::get_if<nimb::term::MouseEvent>(&event);
      mouse != nullptr && mouse_enabled) {
    if (mouse->kind == MouseEventKind::Down && mouse->button == MouseButton::Left &&
        mouse->modifiers == KeyModifiers::None) {
      return InputEvent{InputEvent::Mouse{*mouse}};
    }
  }
  return std::nullopt;  // focus changes and the mouse events the client has no use for
}

}  // namespace

std::expected<void, FrontendError> read_terminal_input(nimb::term::EventReader& reader,
                                                       ChannelSender<InputEvent> sender,
                                                       WatchReceiver& stop, bool mouse_enabled) {
  // A send fails only when the main loop has gone, which ends the thread quietly.
  const auto send = [&sender](InputEvent event) {
    return sender.send(std::move(event), kNoDeadline).has_value();
  };
  // The event that ended a wheel burst, handled before anything new is read.
  std::optional<ReadEvent> kept;
  while (true) {
    // The stop flag and its sender's going wake the poll below; the wake-up is taken before both
    // are read again.
    stop.take_wake();
    if (stop.value() || stop.sender_gone()) return {};
    ReadEvent event;
    if (kept) {
      event = std::move(*kept);
      kept.reset();
    } else {
      const auto polled = reader.poll(kInputPollPeriod, stop.wake_fd());
      if (!polled)
        return std::unexpected(FrontendError::io(IoError::from_error_code(polled.error())));
      if (!*polled) continue;
      auto read = reader.read();
      if (!read) {
        send(InputEvent{InputEvent::ReadError{IoError::from_error_code(read.error())}});
        return {};
      }
      event = {std::move(*read), reader.typed_ahead()};
    }

    const std::int32_t step = mouse_enabled ? wheel_step(event.event) : 0;
    if (step == 0) {
      auto input = translate(std::move(event), mouse_enabled);
      if (input && !send(std::move(*input))) return {};
      continue;
    }

    InputEvent::Scroll scroll{std::get<nimb::term::MouseEvent>(event.event), step};
    while (std::abs(scroll.count) < kMaxMergedWheelSteps) {
      const auto polled = reader.poll(kWheelMergeWindow);
      if (!polled)
        return std::unexpected(FrontendError::io(IoError::from_error_code(polled.error())));
      if (!*polled) break;
      auto next = reader.read();
      if (!next) return std::unexpected(FrontendError::io(IoError::from_error_code(next.error())));
      const auto* mouse = std::get_if<nimb::term::MouseEvent>(&*next);
      if (mouse == nullptr || wheel_step(*next) != step || mouse->column != scroll.mouse.column ||
          mouse->row != scroll.mouse.row) {
        kept = ReadEvent{std::move(*next), reader.typed_ahead()};
        break;
      }
      scroll.count += step;
      scroll.mouse = *mouse;
    }
    if (!send(InputEvent{scroll})) return {};
  }
}

}  // namespace nimb::tui::runtime
