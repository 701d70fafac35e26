// Clipboard access for the composer's copy, cut and paste: the desktop clipboard, opened on first
// use, and for copies also the OSC 52 sequence, which reaches the user's clipboard through the
// terminal even over a remote connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace nimb::tui {

enum class ClipboardErrorKind : std::uint8_t { WriteFailed, NoText };

struct ClipboardError {
  ClipboardErrorKind kind;

  // "could not write to the system clipboard", "the system clipboard does not contain readable
  // text".
  std::string_view text() const noexcept;
};

class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  virtual std::expected<void, ClipboardError> set_text(std::string_view text) = 0;
  virtual std::expected<std::string, ClipboardError> get_text() = 0;
};

// A connection to the desktop's clipboard service; released with the object.
class DesktopClipboard {
 public:
  virtual ~DesktopClipboard() = default;
  virtual std::expected<void, std::error_code> set_text(std::string_view text) = 0;
  virtual std::expected<std::string, std::error_code> get_text() = 0;
};

using DesktopClipboardOpener =
    std::function<std::expected<std::unique_ptr<DesktopClipboard>, std::error_code>()>;

// The OSC 52 sequence that puts `text` on the terminal's clipboard: ESC "]52;c;", the text in
// Base64, BEL.
std::string osc52_copy_sequence(std::string_view text);

class SystemClipboard final : public ClipboardAccess {
 public:
  // The X11 clipboard of the display in DISPLAY.
  SystemClipboard();
  explicit SystemClipboard(DesktopClipboardOpener open) : open_(std::move(open)) {}

  // Copies to the desktop clipboard and, always, by OSC 52 on standard output; fails only when
  // both fail.
  std::expected<void, ClipboardError> set_text(std::string_view text) override;
  // Reads the desktop clipboard; every failure is NoText.
  std::expected<std::string, ClipboardError> get_text() override;

 private:
  // The desktop clipboard, opened now if it is not yet; a failed open is tried again next time.
  std::expected<DesktopClipboard*, std::error_code> handle();

  DesktopClipboardOpener open_;
  std::unique_ptr<DesktopClipboard> desktop_;
};

}  // namespace nimb::tui
