// Decoding of keys (plain, control, ESC-prefixed, CSI and SS3 forms, and the two forms of keys
// reported with their modifiers), SGR mouse reports, bracketed pastes and focus reports.
#include "nimb/term/input_decoder.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <utility>

#include "nimb/term/unicode.hpp"

namespace nimb::term {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// A paste may carry a secret (an API key typed into a key entry): no buffer that held part of it is
// given back unwiped, spare capacity included.
void wipe(std::string& text) {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void push_key(std::vector<Event>& out, KeyCode code, KeyModifiers modifiers) {
  out.emplace_back(KeyEvent{code, modifiers, KeyKind::Press});
}

void push_char(std::vector<Event>& out, char32_t c, KeyModifiers modifiers) {
  if (is_uppercase(c)) modifiers |= KeyModifiers::Shift;
  push_key(out, KeyCode::character(c), modifiers);
}

// Parameters separated by ";", each a decimal number (empty means 0); sub-parameters after ":" are
// ignored. Values saturate at 65535.
std::vector<unsigned> parse_params(std::string_view text) {
  std::vector<unsigned> params;
  unsigned value = 0;
  bool in_sub = false;
  for (const char c : text) {
    if (c == ';') {
      params.push_back(value);
      value = 0;
      in_sub = false;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= '0' && c <= '9' && !in_sub) {
      value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 65535u);
    }
  }
  params.push_back(value);
  return params;
}

// The xterm modifier parameter: 1 plus the bits Shift 1, Alt 2, Ctrl 4, Super 8, Hyper 16, Meta 32.
KeyModifiers modifiers_from_param(unsigned param) {
  if (param < 2) return KeyModifiers::None;
  const unsigned bits = param - 1;
  KeyModifiers m = KeyModifiers::None;
  if (bits & 1u) m |= KeyModifiers::Shift;
  if (bits & 2u) m |= KeyModifiers::Alt;
  if (bits & 4u) m |= KeyModifiers::Ctrl;
  if (bits & 8u) m |= KeyModifiers::Super;
  if (bits & 16u) m |= KeyModifiers::Hyper;
  if (bits & 32u) m |= KeyModifiers::Meta;
  return m;
}

bool letter_key(unsigned char final_byte, KeyCode& code) {
  switch (final_byte) {
    case 'A':
      code = KeyCode::of(Key::Up);
      return true;
    case 'B':
      code = KeyCode::of(Key::Down);
      return true;
    case 'C':
      code = KeyCode::of(Key::Right);
      return true;
    case 'D':
      code = KeyCode::of(Key::Left);
      return true;
    case 'H':
      code = KeyCode::of(Key::Home);
      return true;
    case 'F':
      code = KeyCode::of(Key::End);
      return true;
    case 'P':
      code = KeyCode::function(1);
      return true;
    case 'Q':
      code = KeyCode::function(2);
      return true;
    case 'R':
      code = KeyCode::function(3);
      return true;
    case 'S':
      code = KeyCode::function(4);
      return true;
    default:
      return false;
  }
}

bool tilde_key(unsigned number, KeyCode& code) {
  switch (number) {
    case 1:
    case 7:
      code = KeyCode::of(Key::Home);
      return true;
    case 2:
      code = KeyCode::of(Key::Insert);
      return true;
    case 3:
      code = KeyCode::of(Key::Delete);
      return true;
    case 4:
    case 8:
      code = KeyCode::of(Key::End);
      return true;
    case 5:
      code = KeyCode::of(Key::PageUp);
      return true;
    case 6:
      code = KeyCode::of(Key::PageDown);
      return true;
    default:
      break;
  }
  // F1 to F20 in their VT220 numbering, which skips 16, 22, 27 and 30.
  static constexpr std::array<std::uint8_t, 20> kFunctionCodes = {
      11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  const auto* it = std::find(kFunctionCodes.begin(), kFunctionCodes.end(), number);
  if (it == kFunctionCodes.end()) return false;
  code = KeyCode::function(static_cast<std::uint8_t>(it - kFunctionCodes.begin() + 1));
  return true;
}

// A key reported with its modifiers, as `CSI code ; mods u` or `CSI 27 ; mods ; code ~` carry it:
// Enter, Tab, Backspace and Esc by their control codes, any other character by its scalar value.
// Codes that name no key (other controls, surrogates, a saturated number) are dropped.
void push_modified_key(std::vector<Event>& out, unsigned code, KeyModifiers modifiers) {
  switch (code) {
    case 0x0D:
      push_key(out, KeyCode::of(Key::Enter), modifiers);
      return;
    case 0x09:
      // Shift+Tab as the legacy CSI Z reports it.
      if (contains(modifiers, KeyModifiers::Shift)) {
        push_key(out, KeyCode::of(Key::BackTab), modifiers);
      } else {
        push_key(out, KeyCode::of(Key::Tab), modifiers);
      }
      return;
    case 0x08:
    case 0x7F:
      push_key(out, KeyCode::of(Key::Backspace), modifiers);
      return;
    case 0x1B:
      push_key(out, KeyCode::of(Key::Esc), modifiers);
      return;
    default:
      break;
  }
  const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (control || surrogate || code >= 0xFFFF) return;
  push_char(out, static_cast<char32_t>(code), modifiers);
}

void push_mouse(std::vector<Event>& out, const std::vector<unsigned>& params, bool release) {
  if (params.size() < 3) return;
  const unsigned b = params[0];
  const auto coordinate = [](unsigned one_based) {
    return static_cast<std::uint16_t>(one_based > 0 ? one_based - 1 : 0);
  };
  MouseEvent e;
  e.column = coordinate(params[1]);
  e.row = coordinate(params[2]);
  if (b & 4u) e.modifiers |= KeyModifiers::Shift;
  if (b & 8u) e.modifiers |= KeyModifiers::Alt;
  if (b & 16u) e.modifiers |= KeyModifiers::Ctrl;
  if (b & 128u) return;  // buttons 8 to 11
  const unsigned low = b & 3u;
  if (b & 64u) {
    static constexpr MouseEventKind kWheel[] = {
        MouseEventKind::ScrollUp, MouseEventKind::ScrollDown, MouseEventKind::ScrollLeft,
        MouseEventKind::ScrollRight};
    e.kind = kWheel[low];
  } else {
    static constexpr MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle,
                                               MouseButton::Right};
    if (b & 32u) {
      e.kind = low == 3 ? MouseEventKind::Moved : MouseEventKind::Drag;
    } else {
      if (low == 3) return;  // the legacy "released" button has no place in SGR reports
      e.kind = release ? MouseEventKind::Up : MouseEventKind::Down;
    }
    if (low < 3) e.button = kButtons[low];
  }
  out.emplace_back(e);
}

// A paste cut at its byte limit may end inside a character; that part is not the user's text.
void drop_partial_character(std::string& text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if (b < 0x80) return;
    if (b >= 0xC0) {
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (need > back) text.erase(text.end() - static_cast<std::ptrdiff_t>(back), text.end());
      return;
    }
  }
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, std::vector<Event>& out) {
  if (!bytes.empty()) typed_cr_ = false;
  for (const char c : bytes) feed_byte(static_cast<unsigned char>(c), out);
}

void InputDecoder::feed_typed_ahead(std::string_view bytes, std::vector<Event>& out) {
  for (const char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    const bool keys = state_ != State::Paste;
    if (keys && b == '\n') {
      if (std::exchange(typed_cr_, false)) continue;  // the CR was the Enter
      b = '\r';
    } else {
      typed_cr_ = keys && b == '\r';
    }
    feed_byte(b, out);
  }
}

bool InputDecoder::pending() const noexcept {
  return state_ == State::Escape || state_ == State::Utf8 || state_ == State::Csi ||
         state_ == State::Ss3;
}

void InputDecoder::flush(std::vector<Event>& out) {
  switch (state_) {
    case State::Escape:
      push_key(out, KeyCode::of(Key::Esc), KeyModifiers::None);
      break;
    case State::Csi:
      if (sequence_.empty() && !discarding_) push_char(out, U'[', KeyModifiers::Alt);
      break;
    case State::Ss3:
      if (sequence_.empty() && !discarding_) push_char(out, U'O', KeyModifiers::Alt);
      break;
    case State::Ground:
    case State::Utf8:
    case State::Paste:
      break;
  }
  if (state_ != State::Paste) {
    state_ = State::Ground;
    alt_ = false;
    discarding_ = false;
    sequence_.clear();
  }
}

void InputDecoder::feed_byte(unsigned char b, std::vector<Event>& out) {
  switch (state_) {
    case State::Ground:
      ground(b, out);
      return;
    case State::Escape:
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? State::Csi : State::Ss3;
        sequence_.clear();
        discarding_ = false;
        return;
      }
      if (b == 0x1B) {
        push_key(out, KeyCode::of(Key::Esc), KeyModifiers::None);
        return;
      }
      state_ = State::Ground;
      alt_ = true;
      ground(b, out);
      return;
    case State::Utf8:
      if (b >= 0x80 && b <= 0xBF) {
        sequence_.push_back(static_cast<char>(b));
        if (sequence_.size() < utf8_length_) return;
        const Utf8Char c = decode_utf8(sequence_, 0);
        if (c.valid && c.length == sequence_.size()) {
          push_char(out, c.scalar, alt_ ? KeyModifiers::Alt : KeyModifiers::None);
        }
        state_ = State::Ground;
        alt_ = false;
        return;
      }
      // A broken character is dropped; the byte that broke it starts afresh.
      state_ = State::Ground;
      alt_ = false;
      ground(b, out);
      return;
    case State::Csi:
    case State::Ss3:
      if (b == 0x1B) {
        state_ = State::Escape;
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        if (sequence_.size() >= kMaxSequenceBytes) {
          discarding_ = true;
        } else {
          sequence_.push_back(static_cast<char>(b));
        }
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        const bool csi = state_ == State::Csi;
        state_ = State::Ground;
        if (!discarding_) {
          if (csi) {
            dispatch_csi(b, out);
          } else {
            dispatch_ss3(b, out);
          }
        }
        discarding_ = false;
        return;
      }
      // Anything else cannot be part of a sequence: drop what was gathered and decode the byte.
      state_ = State::Ground;
      discarding_ = false;
      ground(b, out);
      return;
    case State::Paste:
      paste_byte(b, out);
      return;
  }
}

void InputDecoder::ground(unsigned char b, std::vector<Event>& out) {
  const KeyModifiers alt = alt_ ? KeyModifiers::Alt : KeyModifiers::None;
  if (b >= 0x80) {
    std::size_t length = 0;
    if (b >= 0xC2 && b <= 0xDF)
      length = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      length = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      length = 4;
    if (length == 0) {
      alt_ = false;  // not a character's first byte: dropped
      return;
    }
    sequence_.assign(1, static_cast<char>(b));
    utf8_length_ = length;
    state_ = State::Utf8;
    return;
  }
  alt_ = false;
  switch (b) {
    case 0x1B:
      state_ = State::Escape;
      return;
    case 0x0D:
      push_key(out, KeyCode::of(Key::Enter), alt);
      return;
    case 0x09:
      push_key(out, KeyCode::of(Key::Tab), alt);
      return;
    case 0x7F:
      push_key(out, KeyCode::of(Key::Backspace), alt);
      return;
    case 0x00:
      push_key(out, KeyCode::character(U' '), KeyModifiers::Ctrl | alt);
      return;
    default:
      break;
  }
  if (b <= 0x1A) {
    push_key(out, KeyCode::character(U'a' + (b - 1u)), KeyModifiers::Ctrl | alt);
  } else if (b <= 0x1F) {
    push_key(out, KeyCode::character(U'4' + (b - 0x1Cu)), KeyModifiers::Ctrl | alt);
  } else {
    push_char(out, b, alt);
  }
}

void InputDecoder::dispatch_csi(unsigned char final_byte, std::vector<Event>& out) {
  if (!sequence_.empty() && sequence_[0] == '<') {
    if (final_byte == 'M' || final_byte == 'm') {
      push_mouse(out, parse_params(std::string_view(sequence_).substr(1)), final_byte == 'm');
    }
    return;
  }
  // Private parameter markers and intermediate bytes belong to no key the decoder knows.
  for (const char c : sequence_) {
    if ((c < '0' || c > ';')) return;
  }
  const std::vector<unsigned> params = parse_params(sequence_);
  const KeyModifiers modifiers =
      params.size() > 1 ? modifiers_from_param(params[1]) : KeyModifiers::None;
  KeyCode code;
  if (final_byte == 'u') {
    push_modified_key(out, params[0], modifiers);
    return;
  }
  if (final_byte == '~') {
    if (params[0] == 200) {
      state_ = State::Paste;
      wipe(paste_);
      paste_match_ = 0;
      paste_full_ = false;
      return;
    }
    if (params[0] == 27 && params.size() == 3) {
      push_modified_key(out, params[2], modifiers);
      return;
    }
    if (tilde_key(params[0], code)) push_key(out, code, modifiers);
    return;
  }
  if (final_byte == 'Z') {
    push_key(out, KeyCode::of(Key::BackTab), KeyModifiers::Shift | modifiers);
    return;
  }
  if (sequence_.empty() && final_byte == 'I') {
    out.emplace_back(FocusGained{});
    return;
  }
  if (sequence_.empty() && final_byte == 'O') {
    out.emplace_back(FocusLost{});
    return;
  }
  if (letter_key(final_byte, code)) push_key(out, code, modifiers);
}

void InputDecoder::dispatch_ss3(unsigned char final_byte, std::vector<Event>& out) {
  for (const char c : sequence_) {
    if (c < '0' || c > ';') return;
  }
  const std::vector<unsigned> params = parse_params(sequence_);
  KeyCode code;
  if (letter_key(final_byte, code)) push_key(out, code, modifiers_from_param(params.back()));
}

void InputDecoder::paste_byte(unsigned char b, std::vector<Event>& out) {
  if (b == static_cast<unsigned char>(kPasteEnd[paste_match_])) {
    if (++paste_match_ == kPasteEnd.size()) {
      if (!paste_full_) deliver_paste(out);
      paste_match_ = 0;
      paste_full_ = false;
      state_ = State::Ground;
    }
    return;
  }
  // The bytes taken for the start of the terminator were paste content after all.
  for (std::size_t i = 0; i < paste_match_; ++i) {
    paste_append(static_cast<unsigned char>(kPasteEnd[i]), out);
  }
  paste_match_ = 0;
  if (b == static_cast<unsigned char>(kPasteEnd[0])) {
    paste_match_ = 1;
  } else {
    paste_append(b, out);
  }
}

void InputDecoder::end_paste(std::vector<Event>& out) {
  if (state_ != State::Paste) return;
  // A terminator's start that nothing completed is content.
  for (std::size_t i = 0; i < paste_match_; ++i) {
    paste_append(static_cast<unsigned char>(kPasteEnd[i]), out);
  }
  if (!paste_full_) {
    // Cut short like a paste at its limit: a character the cut divided is left out.
    drop_partial_character(paste_);
    deliver_paste(out);
  }
  paste_match_ = 0;
  paste_full_ = false;
  state_ = State::Ground;
}

void InputDecoder::paste_append(unsigned char b, std::vector<Event>& out) {
  if (paste_full_) return;
  if (paste_.size() == paste_.capacity()) {
    // Grown by hand so that the outgrown buffer is wiped before it is freed.
    std::string grown;
    grown.reserve(std::min(kMaxPasteBytes, std::max<std::size_t>(64, paste_.capacity() * 2)));
    grown.assign(paste_);
    wipe(paste_);
    paste_ = std::move(grown);
  }
  paste_.push_back(static_cast<char>(b));
  if (paste_.size() == kMaxPasteBytes) {
    // Delivered at once rather than at its end, so that a paste whose end never comes still
    // reaches the user; what follows up to the end is dropped, never typed as keys.
    drop_partial_character(paste_);
    deliver_paste(out);
    paste_full_ = true;
  }
}

void InputDecoder::deliver_paste(std::vector<Event>& out) {
  out.emplace_back(PasteEvent{to_valid_utf8(paste_)});
  wipe(paste_);
  paste_.shrink_to_fit();
}

}  // namespace nimb::term
