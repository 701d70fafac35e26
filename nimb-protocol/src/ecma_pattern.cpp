// Translation of ECMAScript patterns into PCRE2 syntax, and their compiled form.
//
// The translation follows ECMAScript's Unicode mode (the `u` flag): identity escapes are limited to
// syntax characters, a lone `{`, `}` or `]` is an error, and `\u` escapes name code points. Nothing
// that PCRE2 reads differently reaches it untranslated (`\v`, `[]`, `[^]`, `[[:alpha:]]`), and what
// the translation does not know is refused rather than passed on (`\Q`, `*+`, `(?i)`).
#include "nimb/protocol/ecma_pattern.hpp"

#include <cstdint>
#include <vector>

// pcre2.h requires the code-unit width to be defined before inclusion; 8 selects the 8-bit
// functions used here on UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace nimb::protocol {
namespace {

// ECMAScript WhiteSpace and LineTerminator, and their complement, as class contents.
constexpr std::string_view kSpaceRanges =
    "\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}\\x{feff}";
// Inside a class a negated class cannot be nested, so \S there is written as these explicit
// ranges.
constexpr std::string_view kNonSpaceRanges =
    "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}\\x{200b}-\\x{"
    "2027}"
    "\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{fefe}\\x{ff00}-\\x{"
    "10ffff}";
// `.` becomes this class instead of PCRE2's own dot, so the set of line terminators it excludes is
// the ECMAScript one.
constexpr std::string_view kAnyButLineTerminator = "[^\\n\\r\\x{2028}\\x{2029}]";

// These are the only characters an identity escape may name: "\." is kept, while "\a" is refused.
constexpr std::string_view kSyntaxCharacters = "^$\\.*+?()[]{}|/";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Precondition: is_hex(c). Other characters give a meaningless value.
std::uint32_t hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint32_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint32_t>(c - 'a' + 10);
  }
  return static_cast<std::uint32_t>(c - 'A' + 10);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The byte length of the UTF-8 sequence at the start of `s`, or 0 when it is not well formed.
std::size_t utf8_sequence_length(std::string_view s) {
  // Precondition: `s` is not empty; literal() is only reached with pos_ inside the source. For
  // example, C3 A9 gives length 2 with code point 0xE9, while the overlong C0 80 decodes to 0,
  // which is below min, so it gives 0.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b0 < 0x80) {
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
    cp = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
    cp = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
    cp = b0 & 0x07u;
  } else {
    return 0;
  }
  if (s.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // This refuses overlong forms, values above U+10FFFF and surrogate code points.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// Lowercase hex without leading zeros: 0x2028 becomes "\x{2028}", and the do-while makes 0 become
// "\x{0}". Eight buffer slots hold every 32-bit value.
void append_code_point(std::string& out, std::uint32_t cp) {
  static constexpr char digits[] = "0123456789abcdef";
  char buffer[8];
  std::size_t n = 0;
  do {
    buffer[n++] = digits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\x{";
  while (n > 0) {
    out += buffer[--n];
  }
  out += '}';
}

// A single pass over src_ writes out_. quantifiable_ records whether the last item written may
// take a quantifier, and groups_ is the stack of open groups.
class Translator {
 public:
  explicit Translator(std::string_view source) : src_(source) {}

  // Each step either consumes source or fails, so the loop ends. Groups still open at the end give
  // "missing )".
  std::expected<std::string, std::string> run() {
    while (pos_ < src_.size()) {
      if (auto step = outside_class(); !step) {
        return std::unexpected(std::move(step.error()));
      }
    }
    if (!groups_.empty()) {
      return fail("missing )");
    }
    return std::move(out_);
  }

 private:
  enum class Group { Capturing, Assertion };

  // The offset is the byte position in the source at the current pos_.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(what) + " at offset " + std::to_string(pos_));
  }

  // '\0' stands for "past the end"; none of the callers' tests accept it as a hex digit, digit,
  // letter or bracket.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  bool has(std::size_t ahead) const { return pos_ + ahead < src_.size(); }

  std::expected<void, std::string> literal() {
    const std::size_t n = utf8_sequence_length(src_.substr(pos_));
    if (n == 0) {
      return fail("invalid UTF-8");
    }
    out_.append(src_.substr(pos_, n));
    pos_ += n;
    return {};
  }

  std::expected<void, std::string> outside_class() {
    const char c = src_[pos_];
    switch (c) {
      case '\\':
        return escape_outside_class();
      case '.':
        out_ += kAnyButLineTerminator;
        ++pos_;
        quantifiable_ = true;
        return {};
      case '[':
        return character_class();
      case '(':
        return open_group();
      case ')':
        if (groups_.empty()) {
          return fail("unmatched )");
        }
        // A group that closes an assertion cannot be repeated: "(a)*" is accepted, "(?=a)*" is
        // refused.
        quantifiable_ = groups_.back() != Group::Assertion;
        groups_.pop_back();
        out_ += ')';
        ++pos_;
        return {};
      case '*':
      case '+':
      case '?':
        // After a quantifier, quantifiable_ is false, so "a**" and "*a" are refused while the lazy
        // "a*?" passes through after_quantifier.
        if (!quantifiable_) {
          return fail("nothing to repeat");
        }
        out_ += c;
        ++pos_;
        return after_quantifier();
      case '{':
        return braced_quantifier();
      case '}':
      case ']':
        return fail("lone quantifier bracket");
      // Anchors and alternation clear quantifiable_, so "^*" and "a|+" are refused.
      case '^':
      case '$':
      case '|':
        out_ += c;
        ++pos_;
        quantifiable_ = false;
        return {};
      default:
        quantifiable_ = true;
        return literal();
    }
  }

  std::expected<void, std::string> after_quantifier() {
    // At most one '?' is taken as the lazy marker; a second one reaches outside_class and is
    // refused as "nothing to repeat".
    if (peek() == '?') {
      out_ += '?';
      ++pos_;
    }
    quantifiable_ = false;
    return {};
  }

  std::expected<void, std::string> braced_quantifier() {
    // The scan advances `i`, not pos_, so every refusal here reports the offset of the '{'.
    std::size_t i = pos_ + 1;
    const auto digits = [&] {
      const std::size_t start = i;
      while (i < src_.size() && is_digit(src_[i])) {
        ++i;
      }
      return src_.substr(start, i - start);
    };
    const std::string_view low = digits();
    std::string_view high = low;
    bool open_ended = false;
    // A '{' without leading digits, as in "a{" or "a{,2}", is a lone bracket in Unicode mode.
    if (low.empty()) {
      return fail("lone quantifier bracket");
    }
    if (i < src_.size() && src_[i] == ',') {
      ++i;
      high = digits();
      open_ended = high.empty();
    }
    if (i >= src_.size() || src_[i] != '}') {
      return fail("incomplete quantifier");
    }
    if (!quantifiable_) {
      return fail("nothing to repeat");
    }
    // Bounds are compared by digit count, then as text of equal length: {3,12} is accepted, and
    // {5,3} is refused.
    if (!open_ended && (low.size() > high.size() || (low.size() == high.size() && low > high))) {
      return fail("numbers out of order in {} quantifier");
    }
    // The quantifier is copied verbatim, braces included.
    out_.append(src_.substr(pos_, i + 1 - pos_));
    pos_ = i + 1;
    return after_quantifier();
  }

  std::expected<void, std::string> open_group() {
    if (peek(1) != '?') {
      groups_.push_back(Group::Capturing);
      out_ += '(';
      ++pos_;
      quantifiable_ = false;
      return {};
    }
    const char kind = peek(2);
    if (kind == ':') {
      // Non-capturing groups are also recorded as Capturing; the kind only decides whether the
      // closing ')' may be repeated.
      groups_.push_back(Group::Capturing);
      out_ += "(?:";
      pos_ += 3;
    } else if (kind == '=' || kind == '!') {
      groups_.push_back(Group::Assertion);
      out_.append(src_.substr(pos_, 3));
      pos_ += 3;
    } else if (kind == '<' && (peek(3) == '=' || peek(3) == '!')) {
      groups_.push_back(Group::Assertion);
      out_.append(src_.substr(pos_, 4));
      pos_ += 4;
    } else if (kind == '<') {
      // A name starts with an ASCII letter or '_' and may continue with digits, so "(?<1a>" is
      // refused.
      std::size_t i = pos_ + 3;
      while (i < src_.size() &&
             (is_ascii_letter(src_[i]) || src_[i] == '_' || (i > pos_ + 3 && is_digit(src_[i])))) {
        ++i;
      }
      if (i == pos_ + 3 || i >= src_.size() || src_[i] != '>') {
        return fail("invalid group name");
      }
      groups_.push_back(Group::Capturing);
      out_.append(src_.substr(pos_, i + 1 - pos_));
      pos_ = i + 1;
    } else {
      return fail("invalid group");
    }
    quantifiable_ = false;
    return {};
  }

  // \xHH, \uHHHH (a surrogate pair written as two escapes is one code point), \u{H...}.
  std::expected<std::uint32_t, std::string> hex_escape(char kind) {
    if (kind == 'x') {
      // Exactly two hex digits are required, so "\x4" is refused.
      if (!is_hex(peek(2)) || !is_hex(peek(3))) {
        return fail("invalid \\x escape");
      }
      const std::uint32_t cp = hex_value(peek(2)) * 16 + hex_value(peek(3));
      pos_ += 4;
      return cp;
    }
    if (peek(2) == '{') {
      std::size_t i = pos_ + 3;
      std::uint32_t cp = 0;
      while (i < src_.size() && is_hex(src_[i])) {
        cp = cp * 16 + hex_value(src_[i]);
        if (cp > 0x10FFFF) {
          return fail("code point out of range");
        }
        ++i;
      }
      if (i == pos_ + 3 || i >= src_.size() || src_[i] != '}') {
        return fail("invalid \\u escape");
      }
      pos_ = i + 1;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        return fail("lone surrogate");
      }
      return cp;
    }
    const auto four = [&](std::size_t at) -> std::int64_t {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        if (at + k >= src_.size() || !is_hex(src_[at + k])) {
          return -1;
        }
        v = v * 16 + hex_value(src_[at + k]);
      }
      return v;
    };
    const std::int64_t unit = four(pos_ + 2);
    if (unit < 0) {
      return fail("invalid \\u escape");
    }
    auto cp = static_cast<std::uint32_t>(unit);
    if (cp >= 0xD800 && cp <= 0xDBFF && peek(6) == '\\' && peek(7) == 'u') {
      const std::int64_t low = four(pos_ + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        pos_ += 12;
        return 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
      }
    }
    // A high unit not followed by a valid low escape, or a low unit on its own, is refused.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      return fail("lone surrogate");
    }
    pos_ += 6;
    return cp;
  }

  // The escapes that mean the same inside and outside a class: one character each.
  std::expected<bool, std::string> character_escape(char e) {
    // An unknown letter returns false without moving pos_, so each caller reports it with its own
    // message.
    switch (e) {
      case 't':
      case 'n':
      case 'r':
      case 'f':
        out_ += '\\';
        out_ += e;
        pos_ += 2;
        return true;
      case 'v':  // a class of vertical space in PCRE2
        out_ += "\\x{b}";
        pos_ += 2;
        return true;
      case '0':
        // "\0" followed by a digit is refused, since decimal escapes other than \0 are not
        // accepted.
        if (is_digit(peek(2))) {
          return fail("invalid decimal escape");
        }
        out_ += "\\x{0}";
        pos_ += 2;
        return true;
      case 'c':
        if (!is_ascii_letter(peek(2))) {
          return fail("invalid \\c escape");
        }
        // The letter's code modulo 32 gives the control character: 'J' is 74, and 74 % 32 = 10, so
        // "\cJ" and "\cj" both become "\x{a}".
        append_code_point(out_, static_cast<std::uint32_t>(peek(2)) % 32);
        pos_ += 3;
        return true;
      case 'x':
      case 'u': {
        auto cp = hex_escape(e);
        if (!cp) {
          return std::unexpected(std::move(cp.error()));
        }
        append_code_point(out_, *cp);
        return true;
      }
      default:
        if (kSyntaxCharacters.find(e) != std::string_view::npos) {
          out_ += '\\';
          out_ += e;
          pos_ += 2;
          return true;
        }
        return false;
    }
  }

  std::expected<void, std::string> escape_outside_class() {
    if (!has(1)) {
      return fail("\\ at end of pattern");
    }
    const char e = peek(1);
    switch (e) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        out_ += '\\';
        out_ += e;
        pos_ += 2;
        quantifiable_ = true;
        return {};
      // Word boundaries are assertions, so a quantifier after them is refused.
      case 'b':
      case 'B':
        out_ += '\\';
        out_ += e;
        pos_ += 2;
        quantifiable_ = false;
        return {};
      case 's':
        // \s is spelled out as the ECMAScript set rather than passed to PCRE2 as \s.
        out_ += '[';
        out_ += kSpaceRanges;
        out_ += ']';
        pos_ += 2;
        quantifiable_ = true;
        return {};
      case 'S':
        out_ += "[^";
        out_ += kSpaceRanges;
        out_ += ']';
        pos_ += 2;
        quantifiable_ = true;
        return {};
      default:
        break;
    }
    auto known = character_escape(e);
    if (!known) {
      return std::unexpected(std::move(known.error()));
    }
    if (!*known) {
      return fail("invalid escape");
    }
    quantifiable_ = true;
    return {};
  }

  // is_set marks class escapes that stand for a set, which may not be a range endpoint.
  std::expected<void, std::string> class_escape(bool& is_set) {
    if (!has(1)) {
      return fail("\\ at end of pattern");
    }
    const char e = peek(1);
    switch (e) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        out_ += '\\';
        out_ += e;
        is_set = true;
        break;
      case 's':
        out_ += kSpaceRanges;
        is_set = true;
        break;
      case 'S':
        out_ += kNonSpaceRanges;
        is_set = true;
        break;
      // The default path returns early because character_escape has already advanced pos_; the
      // other cases advance by two below.
      case 'b':  // backspace inside a class
        out_ += "\\x{8}";
        break;
      case '-':
        out_ += "\\-";
        break;
      default: {
        auto known = character_escape(e);
        if (!known) {
          return std::unexpected(std::move(known.error()));
        }
        if (!*known) {
          return fail("invalid escape in character class");
        }
        return {};
      }
    }
    pos_ += 2;
    return {};
  }

  std::expected<void, std::string> character_class() {
    ++pos_;
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    if (peek() == ']' && pos_ < src_.size()) {
      // An empty class matches nothing; its negation matches any character.
      out_ += negated ? "[\\x{0}-\\x{10ffff}]" : "(?!)";
      ++pos_;
      quantifiable_ = true;
      return {};
    }
    out_ += negated ? "[^" : "[";
    // What the last item was decides whether a '-' is a range operator. A class escape such as \d
    // cannot end a range ([\d-z], [a-\s]); PCRE2 would not see the \s and \S spelled out here, so
    // such ranges are refused before translation.
    enum class Atom { None, Character, Set };
    Atom previous = Atom::None;
    bool range_open = false;
    while (true) {
      if (pos_ >= src_.size()) {
        return fail("missing terminating ] for character class");
      }
      const char c = src_[pos_];
      if (c == ']') {
        ++pos_;
        break;
      }
      // '-' is a range operator only after an item, not right after a completed range and not
      // before ']'. So in "[-a]", "[a-]" and "[a-c-e]" the marked '-' stays literal.
      if (c == '-' && previous != Atom::None && !range_open && peek(1) != ']') {
        const bool next_is_set =
            peek(1) == '\\' && std::string_view("dDwWsS").find(peek(2)) != std::string_view::npos;
        if (previous == Atom::Set || next_is_set) {
          return fail("invalid character class range");
        }
        out_ += '-';
        ++pos_;
        range_open = true;
        continue;
      }
      bool is_set = false;
      if (c == '\\') {
        if (auto escape = class_escape(is_set); !escape) {
          return escape;
        }
      } else if (c == '[' || c == '^') {
        out_ += '\\';
        out_ += c;
        ++pos_;
      } else if (auto lit = literal(); !lit) {
        return lit;
      }
      // A range end resets previous to None, so a '-' right after a range is literal.
      previous = range_open ? Atom::None : (is_set ? Atom::Set : Atom::Character);
      range_open = false;
    }
    out_ += ']';
    quantifiable_ = true;
    return {};
  }

  // This is a view into the source, so the source must outlive the translator; compile builds and
  // runs it in one expression.
  std::string_view src_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<Group> groups_;
  // The value is false at the start, so a leading quantifier such as "*a" is refused.
  bool quantifiable_ = false;
};

struct MatchData {
  // A single ovector pair is enough because search reports only whether there is a match.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  MatchData() = default;
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

// The compiled code is held through a shared_ptr in compile, so copies of a pattern share one
// compiled form, freed with the last of them.
struct EcmaPattern::Code {
  pcre2_code* code = nullptr;
  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() { pcre2_code_free(code); }
};

std::expected<EcmaPattern, std::string> EcmaPattern::compile(std::string_view source) {
  auto translated = Translator(source).run();
  if (!translated) {
    return std::unexpected(std::move(translated.error()));
  }
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  auto code = std::make_shared<Code>();
  // PCRE2_UTF makes the \x{...} escapes and UTF-8 literals mean code points, DOLLAR_ENDONLY lets
  // `$` match only at the very end, and NEVER_BACKSLASH_C refuses \C.
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(),
                             PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
                             &error_code, &error_offset, nullptr);
  if (code->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    // The offset here refers to the translated text, which is why that text is quoted in the
    // message.
    return std::unexpected(std::string(reinterpret_cast<const char*>(message)) + " in \"" +
                           *translated + "\" at offset " + std::to_string(error_offset));
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  (void)pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  // The original source text is kept with the compiled code.
  return EcmaPattern(std::string(source), std::move(code));
}

bool EcmaPattern::search(std::string_view text) const {
  // The block is thread_local, so threads searching at the same time never share one; each thread
  // reuses a single block across all patterns.
  thread_local MatchData match;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // This is an unanchored search from the start with no options. A match anywhere gives true, and
  // no match or any other error code gives false.
  int rc = pcre2_match(code_->code, subject, text.size(), 0, 0, match.data, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The interpreter keeps its backtracking state on the heap and gets further.
    rc = pcre2_match(code_->code, subject, text.size(), 0, PCRE2_NO_JIT, match.data, nullptr);
  }
  return rc >= 0;
}

}  // namespace nimb::protocol
