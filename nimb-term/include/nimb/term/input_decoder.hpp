// The input decoder: terminal bytes in, events out, fed one byte at a time or in pieces of any
// size, never waiting for more. What a lone ESC means is decided only when the caller reports a
// quiet spell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/event.hpp"

namespace nimb::term {

class InputDecoder {
 public:
  // A bracketed paste keeps at most this many bytes: once it holds them it is delivered, and the
  // rest up to the paste's end is dropped. Every consumer refuses or cuts pastes far below it, so
  // the cut never changes what they accept.
  static constexpr std::size_t kMaxPasteBytes = 8u * 1024 * 1024;
  // A longer CSI or SS3 sequence is dropped up to its final byte.
  static constexpr std::size_t kMaxSequenceBytes = 64;

  void feed(std::string_view bytes, std::vector<Event>& out);
  // Feeds bytes typed while the terminal was still cooked, whose line discipline may have made
  // Enter's CR a line feed: outside a paste a line feed, a CR and a CR LF pair are each one
  // Enter. A pair split between two calls is still one.
  void feed_typed_ahead(std::string_view bytes, std::vector<Event>& out);
  // No more bytes came for a while: an ESC still waiting is the Esc key, "ESC [" and "ESC O" are
  // Alt+[ and Alt+O, and other incomplete sequences are dropped. An open bracketed paste stays
  // open.
  void flush(std::vector<Event>& out);
  // Whether `flush` would resolve something.
  bool pending() const noexcept;
  // Whether a bracketed paste has started and not ended.
  bool pasting() const noexcept { return state_ == State::Paste; }
  // The paste's end is given up for lost (the caller has seen no byte for long enough): what the
  // paste holds is delivered as it stands and the bytes that follow are keys again. A terminal
  // that never sends the end, or a stray start marker, would otherwise take every later key as
  // paste text.
  void end_paste(std::vector<Event>& out);

 private:
  enum class State : std::uint8_t { Ground, Escape, Utf8, Csi, Ss3, Paste };

  void feed_byte(unsigned char b, std::vector<Event>& out);
  void ground(unsigned char b, std::vector<Event>& out);
  void dispatch_csi(unsigned char final_byte, std::vector<Event>& out);
  void dispatch_ss3(unsigned char final_byte, std::vector<Event>& out);
  void paste_byte(unsigned char b, std::vector<Event>& out);
  void paste_append(unsigned char b, std::vector<Event>& out);
  void deliver_paste(std::vector<Event>& out);

  State state_ = State::Ground;
  bool alt_ = false;             // an ESC prefix applies to the key being decoded
  bool discarding_ = false;      // an over-long sequence is being skipped to its final byte
  std::string sequence_;         // CSI or SS3 parameters, or the bytes of a UTF-8 character
  std::size_t utf8_length_ = 0;  // bytes the current UTF-8 character needs
  std::string paste_;
  std::size_t paste_match_ = 0;  // bytes of the paste terminator seen so far
  bool paste_full_ = false;      // the paste reached its limit and was delivered
  bool typed_cr_ = false;        // the last byte typed ahead was an Enter's CR
};

}  // namespace nimb::term
