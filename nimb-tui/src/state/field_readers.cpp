// The field readers and the one-pass reading of a tool's output.
#include "state/field_readers.hpp"

#include <algorithm>
#include <limits>

#include "transcript/bounded_text.hpp"
#include "transcript/call_identity.hpp"

namespace nimb::tui::event_projection {

namespace {

EventProjectionError invalid(std::string_view type, std::string_view field) {
  return EventProjectionError::invalid_field(type, field);
}

bool is_absent_or_null(const Json* value) { return value == nullptr || value->is_null(); }

std::optional<std::uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

FieldResult<std::string> within_limit(const Json& value, std::string_view type,
                                      std::string_view field, std::uint64_t limit) {
  const std::string& text = text_of(value);
  if (text.size() > limit) {
    return std::unexpected(EventProjectionError::field_over_limit(type, field, limit));
  }
  return text;
}

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t char_length(unsigned char lead) noexcept {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Line ends of a text in one pass: line feeds, carriage returns, and the returns a feed follows.
struct LineEnds {
  std::uint64_t feeds = 0;
  std::uint64_t returns = 0;
  std::uint64_t pairs = 0;
};

LineEnds count_line_ends(std::string_view text) {
  // A block's counts fit a byte each, which lets the compiler count many bytes at once.
  constexpr std::size_t kBlock = 240;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  LineEnds ends;
  std::size_t i = 0;
  // A byte follows every block, so a return at its end can see whether a feed comes next; the
  // pairs are looked for only in the blocks that hold a return.
  for (; i + kBlock < n; i += kBlock) {
    unsigned char feeds = 0;
    unsigned char returns = 0;
    for (std::size_t k = i; k < i + kBlock; ++k) {
      feeds = static_cast<unsigned char>(feeds + (bytes[k] == '\n'));
      returns = static_cast<unsigned char>(returns + (bytes[k] == '\r'));
    }
    ends.feeds += feeds;
    ends.returns += returns;
    if (returns == 0) continue;
    for (std::size_t k = i; k < i + kBlock; ++k) {
      if (bytes[k] == '\r' && bytes[k + 1] == '\n') ++ends.pairs;
    }
  }
  for (; i < n; ++i) {
    if (bytes[i] == '\n') ++ends.feeds;
    if (bytes[i] != '\r') continue;
    ++ends.returns;
    if (i + 1 < n && bytes[i + 1] == '\n') ++ends.pairs;
  }
  return ends;
}

}  // namespace

const Json* find_field(const Json& object, std::string_view field) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  const auto it = members.find(field);
  return it == members.end() ? nullptr : &it->second;
}

std::string cut_text(std::string_view text, std::uint64_t max_bytes) {
  return tool_cards::bounded_text(text, max_bytes, kCutLines, false).text;
}

FieldResult<std::string_view> required_string_view(const Json& object, std::string_view type,
                                                   std::string_view field) {
  const Json* value = find_field(object, field);
  if (value == nullptr || !value->is_string()) return std::unexpected(invalid(type, field));
  return std::string_view(text_of(*value));
}

FieldResult<std::string> required_unbounded_string(const Json& object, std::string_view type,
                                                   std::string_view field) {
  auto text = required_string_view(object, type, field);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

FieldResult<std::string> required_string(const Json& object, std::string_view type,
                                         std::string_view field, std::uint64_t limit) {
  const Json* value = find_field(object, field);
  if (value == nullptr || !value->is_string()) return std::unexpected(invalid(type, field));
  return within_limit(*value, type, field, limit);
}

FieldResult<std::optional<std::string>> optional_limited_string(const Json& object,
                                                                std::string_view type,
                                                                std::string_view field,
                                                                std::uint64_t limit) {
  const Json* value = find_field(object, field);
  if (is_absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(type, field));
  auto text = within_limit(*value, type, field, limit);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

FieldResult<std::optional<std::string>> optional_string(const Json& object, std::string_view type,
                                                        std::string_view field,
                                                        std::uint64_t limit) {
  const Json* value = find_field(object, field);
  if (is_absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(type, field));
  return std::optional<std::string>(cut_text(text_of(*value), limit));
}

FieldResult<std::string> bounded_string(const Json& object, std::string_view type,
                                        std::string_view field, std::uint64_t limit) {
  auto text = required_string_view(object, type, field);
  if (!text) return std::unexpected(std::move(text.error()));
  return cut_text(*text, limit);
}

FieldResult<std::optional<std::string>> nullable_string(const Json& object, std::string_view type,
                                                        std::string_view field) {
  const Json* value = find_field(object, field);
  if (value == nullptr || !(value->is_null() || value->is_string())) {
    return std::unexpected(invalid(type, field));
  }
  if (value->is_null()) return std::nullopt;
  return std::optional<std::string>(text_of(*value));
}

FieldResult<std::optional<std::string>> optional_unbounded_string(const Json& object,
                                                                  std::string_view type,
                                                                  std::string_view field) {
  const Json* value = find_field(object, field);
  if (is_absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(type, field));
  return std::optional<std::string>(text_of(*value));
}

FieldResult<std::optional<std::string>> optional_call_key(const Json& object, std::string_view type,
                                                          std::string_view field) {
  const Json* value = find_field(object, field);
  if (is_absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(type, field));
  return std::optional<std::string>(tool_cards::call_identity_key(text_of(*value)));
}

FieldResult<bool> required_bool(const Json& object, std::string_view type, std::string_view field) {
  const Json* value = find_field(object, field);
  if (value == nullptr || !value->is_boolean()) return std::unexpected(invalid(type, field));
  return value->get<bool>();
}

FieldResult<bool> optional_bool(const Json& object, std::string_view type, std::string_view field,
                                bool fallback) {
  const Json* value = find_field(object, field);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return std::unexpected(invalid(type, field));
  return value->get<bool>();
}

FieldResult<std::uint64_t> required_count(const Json& object, std::string_view type,
                                          std::string_view field) {
  const Json* value = find_field(object, field);
  const auto count = value == nullptr ? std::nullopt : count_of(*value);
  if (!count) return std::unexpected(invalid(type, field));
  return *count;
}

FieldResult<std::uint64_t> optional_count(const Json& object, std::string_view type,
                                          std::string_view field, std::uint64_t fallback) {
  const Json* value = find_field(object, field);
  if (value == nullptr) return fallback;
  const auto count = count_of(*value);
  if (!count) return std::unexpected(invalid(type, field));
  return *count;
}

FieldResult<std::optional<std::int64_t>> optional_integer(const Json& object, std::string_view type,
                                                          std::string_view field) {
  const Json* value = find_field(object, field);
  if (is_absent_or_null(value)) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid(type, field));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(unsigned_value));
  }
  if (value->is_number_integer()) return std::optional<std::int64_t>(value->get<std::int64_t>());
  return std::unexpected(invalid(type, field));
}

FieldResult<const Json::array_t*> required_array(const Json& object, std::string_view type,
                                                 std::string_view field) {
  const Json* value = find_field(object, field);
  if (value == nullptr || !value->is_array()) return std::unexpected(invalid(type, field));
  return &value->get_ref<const Json::array_t&>();
}

FieldResult<const Json*> required_object(const Json& object, std::string_view type,
                                         std::string_view field) {
  const Json* value = find_field(object, field);
  if (value == nullptr || !value->is_object()) return std::unexpected(invalid(type, field));
  return value;
}

OutputText output_text(std::string_view text) {
  OutputText out;
  const std::size_t n = text.size();

  // Counts. Normalising drops the CR of every CR LF and turns a lone CR into a LF.
  const LineEnds ends = count_line_ends(text);
  out.bytes = static_cast<std::uint64_t>(n) - ends.pairs;
  if (n > 0) {
    const bool raw_ends_with_feed = text.back() == '\n';
    const std::uint64_t feeds = tool_cards::saturating_add(ends.feeds, ends.returns - ends.pairs);
    const bool ends_with_feed = raw_ends_with_feed || text.back() == '\r';
    out.lines = ends_with_feed ? feeds : tool_cards::saturating_add(feeds, 1);
  }

  // Head: characters while the next one fits the byte budget and, at a line start, fewer than the
  // line budget have been started.
  out.head.reserve(std::min<std::size_t>(n, kOutputBytes));
  std::size_t i = 0;
  std::uint64_t started = 0;
  bool at_line_start = true;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool is_return = lead == '\r';
    const std::size_t length = is_return ? 1 : char_length(lead);
    if (at_line_start && started == kOutputLines) break;
    if (out.head.size() + length > kOutputBytes) break;
    if (at_line_start) ++started;
    if (is_return) {
      out.head.push_back('\n');
      i += (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    } else {
      out.head.append(text.data() + i, std::min(length, n - i));
      i += length;
    }
    at_line_start = out.head.back() == '\n';
  }
  out.head_truncated = i < n && (out.head.empty() || out.head.back() != '\n');

  // Tail: the last 65536 bytes of the normalised text on character boundaries. A raw suffix twice
  // that long normalises to at least that much; it starts before the CR of a CR LF it would split.
  std::size_t start = n > 2 * kOutputBytes ? n - 2 * kOutputBytes : 0;
  if (start > 0 && text[start] == '\n' && text[start - 1] == '\r') --start;
  while (start < n && !tool_cards::is_char_boundary(text, start)) ++start;
  std::string window = tool_cards::normalize_line_endings(text.substr(start));
  if (window.size() > kOutputBytes) {
    std::size_t cut = window.size() - kOutputBytes;
    while (cut < window.size() && !tool_cards::is_char_boundary(window, cut)) ++cut;
    window.erase(0, cut);
  }
  out.tail = tool_cards::bounded_text(window, kOutputBytes, kOutputLines, true).text;
  return out;
}

FieldResult<OutputText> output_text(const Json& object, std::string_view type,
                                    std::string_view field) {
  auto text = required_string_view(object, type, field);
  if (!text) return std::unexpected(std::move(text.error()));
  return output_text(*text);
}

FieldResult<std::optional<StreamText>> optional_stream_text(const Json& object,
                                                            std::string_view type,
                                                            std::string_view field) {
  const Json* value = find_field(object, field);
  if (is_absent_or_null(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(type, field));
  OutputText read = output_text(text_of(*value));
  return std::optional<StreamText>(StreamText{std::move(read.tail), read.bytes});
}

}  // namespace nimb::tui::event_projection
