// The message.delta frame in the plain form a backend writes it, read straight into its record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec_steps.hpp"
#include "utf8_step.hpp"

namespace nimb::protocol {

namespace {

using events::MessageDelta;

// Reads the narrow form; every step gives up (false) where the form ends, leaving the frame to the
// full decoding, which reads it or refuses it with its own words.
class PlainReader {
 public:
  explicit PlainReader(std::string_view frame)
      : p_(reinterpret_cast<const unsigned char*>(frame.data())), end_(p_ + frame.size()) {}

  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  bool take(unsigned char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // A string of printable ASCII without escapes, as keys and names are written.
  std::optional<std::string_view> name() {
    if (!take('"')) return std::nullopt;
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
    if (p_ == end_ || *p_ != '"') return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(start),
                            static_cast<std::size_t>(p_++ - start));
  }
  // A string whose escapes are the one-letter ones and whose other bytes are printable ASCII or
  // well-formed UTF-8 (the reader's own rule); a \u escape ends the form.
  bool text(std::string& out) {
    if (!take('"')) return false;
    const unsigned char* run = p_;
    for (;;) {
      while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        if (++p_ == end_) return false;
        const char unescaped = escaped(*p_++);
        if (unescaped == 0) return false;
        out.push_back(unescaped);
        run = p_;
      } else if (c < 0x20 || !step_utf8()) {
        return false;
      }
    }
  }
  // An enumeration's variant, written as its name.
  template <wire::WireEnum E>
  bool variant(E& out) {
    const auto text = name();
    const auto found = text ? wire::enum_from_text<E>(*text) : std::nullopt;
    if (found) out = *found;
    return found.has_value();
  }
  // A non-negative integer of at most 18 digits without a leading zero, which fits an i64.
  std::optional<std::int64_t> small_count() {
    skip_space();
    const unsigned char* start = p_;
    std::int64_t value = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9' && p_ - start < 18) {
      value = value * 10 + (*p_++ - '0');
    }
    const auto digits = p_ - start;
    if (digits == 0 || (digits > 1 && *start == '0')) return std::nullopt;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) {
      return std::nullopt;
    }
    return value;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  static char escaped(unsigned char c) {
    switch (c) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }
  // Steps over one well-formed UTF-8 sequence at p_ (a byte at or above 0x80).
  bool step_utf8() {
    const Utf8Step step = protocol::step_utf8(p_, end_);
    p_ += step.length;
    return step.length != 0;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

constexpr std::string_view kDeltaType = "message.delta";

}  // namespace

std::optional<MessageDelta> read_plain_message_delta(std::string_view frame) {
  PlainReader reader(frame);
  if (!reader.take('{')) return std::nullopt;
  // The schema's defaults for the members it lets a backend leave out.
  MessageDelta record{.content_index = 0,
                      .content_kind = events::MessageDeltaContentKind::text,
                      .delta = {},
                      .role = events::MessageDeltaRole::assistant,
                      .timestamp = {},
                      .turn = 0,
                      .type = std::string(kDeltaType)};
  enum Member { kType, kTimestamp, kTurn, kDelta, kRole, kContentIndex, kContentKind, kMembers };
  static constexpr std::array<std::string_view, kMembers> kNames = {
      "type", "timestamp", "turn", "delta", "role", "content_index", "content_kind"};
  std::array<bool, kMembers> seen{};
  do {
    const auto key = reader.name();
    if (!key || !reader.take(':')) return std::nullopt;
    std::size_t member = 0;
    while (member < kMembers && kNames[member] != *key) ++member;
    if (member == kMembers || seen[member]) return std::nullopt;
    seen[member] = true;
    switch (member) {
      case kType: {
        const auto type = reader.name();
        if (!type || *type != kDeltaType) return std::nullopt;
        break;
      }
      case kTimestamp: {
        const auto text = reader.name();
        if (!text) return std::nullopt;
        auto timestamp = wire::parse_rfc3339(*text);
        if (!timestamp) return std::nullopt;
        record.timestamp = *timestamp;
        break;
      }
      case kTurn:
      case kContentIndex: {
        const auto count = reader.small_count();
        if (!count) return std::nullopt;
        (member == kTurn ? record.turn : record.content_index) = *count;
        break;
      }
      case kDelta:
        if (!reader.text(record.delta)) return std::nullopt;
        break;
      case kRole:
        if (!reader.variant(record.role)) return std::nullopt;
        break;
      case kContentKind:
        if (!reader.variant(record.content_kind)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  } while (reader.take(','));
  if (!reader.take('}') || !reader.at_end()) return std::nullopt;
  if (!seen[kType] || !seen[kTimestamp] || !seen[kTurn] || !seen[kDelta]) return std::nullopt;
  return record;
}

}  // namespace nimb::protocol
