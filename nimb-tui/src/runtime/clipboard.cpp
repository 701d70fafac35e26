// The system clipboard: the desktop's, and OSC 52 through the terminal for copies.
#include "runtime/clipboard.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "nimb/term/tty.hpp"
#include "runtime/x11_clipboard.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kWriteFailedText = "could not write to the system clipboard";
constexpr std::string_view kNoTextText = "the system clipboard does not contain readable text";

constexpr std::string_view kOsc52Start = "\x1b]52;c;";
constexpr char kBell = '\x07';

// Base64 is encoded in pieces whose length is a multiple of 3, so the pieces join without padding
// in between and each stays within the encoder's int length.
constexpr std::size_t kBase64PieceBytes = 3u * 1024 * 1024;

void append_base64(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kBase64PieceBytes);
    const std::size_t at = out.size();
    out.resize(at + 4 * ((piece + 2) / 3) + 1);  // EVP_EncodeBlock ends with a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(piece));
    out.resize(at + static_cast<std::size_t>(written));
    bytes.remove_prefix(piece);
  }
}

}  // namespace

std::string_view ClipboardError::text() const noexcept {
  return kind == ClipboardErrorKind::WriteFailed ? kWriteFailedText : kNoTextText;
}

std::string osc52_copy_sequence(std::string_view text) {
  std::string sequence(kOsc52Start);
  append_base64(sequence, text);
  sequence.push_back(kBell);
  return sequence;
}

SystemClipboard::SystemClipboard() : open_(open_x11_clipboard) {}

std::expected<DesktopClipboard*, std::error_code> SystemClipboard::handle() {
  if (!desktop_) {
    auto opened = open_();
    if (!opened) return std::unexpected(opened.error());
    desktop_ = std::move(*opened);
  }
  return desktop_.get();
}

std::expected<void, ClipboardError> SystemClipboard::set_text(std::string_view text) {
  bool copied = false;
  if (auto desktop = handle()) copied = (*desktop)->set_text(text).has_value();
  // Frames are drawn on this same thread, so one write keeps the sequence whole on the terminal.
  const bool sent = nimb::term::write_all(STDOUT_FILENO, osc52_copy_sequence(text)).has_value();
  if (copied || sent) return {};
  return std::unexpected(ClipboardError{ClipboardErrorKind::WriteFailed});
}

std::expected<std::string, ClipboardError> SystemClipboard::get_text() {
  auto desktop = handle();
  if (!desktop) return std::unexpected(ClipboardError{ClipboardErrorKind::NoText});
  auto text = (*desktop)->get_text();
  if (!text) return std::unexpected(ClipboardError{ClipboardErrorKind::NoText});
  return std::move(*text);
}

}  // namespace nimb::tui
