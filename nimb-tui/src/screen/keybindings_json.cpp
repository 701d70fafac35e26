// The keybinding snapshot reader: the object and its arrays are walked here, every name, chord and
// value of another shape is read by the strict JSON reader, so its words and positions serve for
// every fault.
#include "screen/keybindings_json.hpp"

#include <cstddef>
#include <utility>

#include "nimb/protocol/json.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "screen/keybindings.hpp"

namespace nimb::tui::keybindings {
namespace {

using protocol::Json;

// The strict reader's own words for the faults of the structure walked here.
constexpr std::string_view kEofValue = "EOF while parsing a value";
// Each message is given to json_read_error with a position, so every fault of the hand-walked
// structure reads like a fault found by the strict reader.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kListComma = "expected `,` or `]`";
constexpr std::string_view kObjectComma = "expected `,` or `}`";
constexpr std::string_view kTrailingComma = "trailing comma";

// Completes "invalid type: …, expected an array of chord strings" when a member's value is not an
// array.
constexpr std::string_view kChordArrayShape = "an array of chord strings";
constexpr std::string_view kChordShape = "a chord string";

// Names the kind of a wrongly shaped value in a type error; every type not listed, numbers among
// them, falls to "number".
std::string_view type_name(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Walks one snapshot text once, keeping pos_ as a byte offset into input_. Only the braces,
// brackets, commas, colons and white space are handled here. Each string, and each value found
// where another shape was needed, goes to the strict reader, which advances pos_ past it.
class SnapshotReader {
 public:
  explicit SnapshotReader(std::string_view input) noexcept : input_(input) {}

  std::expected<std::vector<SnapshotEntry>, SnapshotReadError> read() {
    skip_space();
    if (at_end() || peek() != '{') {
      // refuse_other_value never succeeds, so this branch always returns. With no value at all,
      // the strict reader's own EOF error is the one reported.
      if (auto refused = refuse_other_value(kSnapshotShape); !refused) {
        return std::unexpected(std::move(refused.error()));
      }
    }
    std::vector<SnapshotEntry> entries;
    if (auto read = read_object(entries); !read) return std::unexpected(std::move(read.error()));
    // Anything other than white space after the closing brace makes the whole snapshot a syntax
    // error, even when every entry was good.
    if (auto end = protocol::check_json_end(input_, pos_); !end) {
      return std::unexpected(SnapshotReadError{SnapshotReadErrorKind::Syntax, end.error().text()});
    }
    return entries;
  }

 private:
  using Step = std::expected<void, SnapshotReadError>;

  bool at_end() const noexcept { return pos_ >= input_.size(); }
  // Callers check at_end first; the byte under pos_ is read unchecked.
  char peek() const noexcept { return input_[pos_]; }

  void skip_space() noexcept {
    // Only the four JSON white space bytes; any other byte ends the skip and is judged by the
    // caller.
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  std::unexpected<SnapshotReadError> fail_here(std::string_view message) const {
    // Counting the byte under pos_ as consumed places the reported position on the offending byte
    // itself.
    return fail(message, pos_ + 1);
  }
  std::unexpected<SnapshotReadError> fail_eof(std::string_view message) const {
    // Counting the whole input as consumed places the reported position at the end of the text.
    return fail(message, input_.size());
  }
  std::unexpected<SnapshotReadError> fail(std::string_view message, std::size_t consumed) const {
    return std::unexpected(
        SnapshotReadError{SnapshotReadErrorKind::Syntax,
                          protocol::json_read_error(input_, message, consumed).text()});
  }

  // At a value of the wrong shape, or at no value at all: the reader's error when it is not JSON,
  // else a type error placed at its first byte. Never succeeds.
  Step refuse_other_value(std::string_view expected) {
    // Kept before the read moves pos_, so the type error points at the value's first byte, not
    // past its end.
    const std::size_t start = pos_;
    auto value = protocol::read_strict_json_value(input_, pos_);
    // A syntax fault inside the wrongly shaped value wins over the type error: `{"a": [1,]}`
    // reports the trailing comma's syntax error, not "invalid type".
    if (!value) {
      return std::unexpected(
          SnapshotReadError{SnapshotReadErrorKind::Syntax, value.error().text()});
    }
    std::string message = "invalid type: ";
    message += type_name(*value);
    message += ", expected ";
    message += expected;
    return std::unexpected(SnapshotReadError{
        SnapshotReadErrorKind::Type, protocol::json_read_error(input_, message, start + 1).text()});
  }

  // At the opening quotation mark.
  std::expected<std::string, SnapshotReadError> read_string() {
    // Callers are at a quotation mark, so a successful read is always a string and get_ref cannot
    // meet another type.
    auto value = protocol::read_strict_json_value(input_, pos_);
    if (!value) {
      return std::unexpected(
          SnapshotReadError{SnapshotReadErrorKind::Syntax, value.error().text()});
    }
    return std::move(value->get_ref<std::string&>());
  }

  // At the opening bracket.
  Step read_chords(std::vector<std::string>& chords) {
    // Steps past the opening bracket.
    ++pos_;
    skip_space();
    if (at_end()) return fail_eof(kEofList);
    // An empty array is accepted and yields no chords here; whether an empty list may unbind an
    // action is judged elsewhere.
    if (peek() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_space();
      if (at_end()) return fail_eof(kEofValue);
      // A number, object or other non-string element is refused as a type error placed at its
      // first byte.
      if (peek() != '"') return refuse_other_value(kChordShape);
      auto chord = read_string();
      if (!chord) return std::unexpected(std::move(chord.error()));
      chords.push_back(std::move(*chord));
      skip_space();
      if (at_end()) return fail_eof(kEofList);
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      if (peek() != ',') return fail_here(kListComma);
      ++pos_;
      skip_space();
      if (at_end()) return fail_eof(kEofValue);
      // After a comma a closing bracket is refused, as strict JSON does: `["a",]` fails here.
      if (peek() == ']') return fail_here(kTrailingComma);
    }
  }

  // The limit speaks before the repeated name, so a 65th entry is refused as one even when its
  // name was used before.
  static Step check_entry(const std::vector<SnapshotEntry>& entries, const SnapshotEntry& entry) {
    // Already holding 64 entries means this one would be the 65th.
    if (entries.size() >= kMaxSnapshotEntries) {
      return std::unexpected(
          SnapshotReadError{SnapshotReadErrorKind::TooManyEntries, std::string(kTooManyEntries)});
    }
    // A linear scan: at most 64 earlier names, compared byte for byte as decoded, so "a" and "A"
    // differ.
    for (const SnapshotEntry& earlier : entries) {
      if (earlier.name == entry.name) {
        std::string text = "duplicate keybinding action `";
        text += entry.name;
        text += '`';
        return std::unexpected(
            SnapshotReadError{SnapshotReadErrorKind::DuplicateName, std::move(text)});
      }
    }
    return {};
  }

  // At the opening brace.
  Step read_object(std::vector<SnapshotEntry>& entries) {
    ++pos_;
    skip_space();
    if (at_end()) return fail_eof(kEofObject);
    if (peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      // Reached after white space was skipped, both on entry and after each comma, so any byte
      // here other than a quotation mark is a misplaced key.
      if (peek() != '"') return fail_here(kKeyMustBeString);
      SnapshotEntry entry;
      auto name = read_string();
      if (!name) return std::unexpected(std::move(name.error()));
      entry.name = std::move(*name);
      skip_space();
      if (at_end()) return fail_eof(kEofObject);
      if (peek() != ':') return fail_here(kExpectedColon);
      ++pos_;
      skip_space();
      if (at_end()) return fail_eof(kEofValue);
      // A member whose value is not an array is refused at that value's first byte.
      if (peek() != '[') return refuse_other_value(kChordArrayShape);
      // The array is read whole before check_entry runs, so a syntax fault inside a 65th or
      // repeated entry is reported before the limit or the repeated name.
      if (auto chords = read_chords(entry.chords); !chords) return chords;
      if (auto checked = check_entry(entries, entry); !checked) return checked;
      entries.push_back(std::move(entry));
      skip_space();
      if (at_end()) return fail_eof(kEofObject);
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      if (peek() != ',') return fail_here(kObjectComma);
      ++pos_;
      skip_space();
      if (at_end()) return fail_eof(kEofValue);
      // `{"a": [],}` is refused here as a trailing comma.
      if (peek() == '}') return fail_here(kTrailingComma);
    }
  }

  std::string_view input_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<std::vector<SnapshotEntry>, SnapshotReadError> parse_json(std::string_view text) {
  // A fresh reader each call, so no position survives from an earlier text.
  return SnapshotReader(text).read();
}

}  // namespace nimb::tui::keybindings
