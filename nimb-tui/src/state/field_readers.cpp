// The field readers and the one-pass reading of a tool's output.
#include "state/field_readers.hpp"

#include <algorithm>

#include "transcript/bounded_text.hpp"
#include "transcript/call_identity.hpp"

namespace nimb::tui::event_projection {

namespace {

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

std::string owned_text(const protocol::wire::UtcTimestamp& timestamp) {
  return protocol::wire::serialize_timestamp(timestamp);
}

std::string cut_text(std::string_view text, std::uint64_t max_bytes) {
  return tool_cards::bounded_text(text, max_bytes, kCutLines, false).text;
}

std::optional<std::string> cut_text(const std::optional<std::string>& text,
                                    std::uint64_t max_bytes) {
  if (!text) return std::nullopt;
  return cut_text(*text, max_bytes);
}

std::optional<std::string> optional_call_key(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return tool_cards::call_identity_key(*id);
}

std::string FieldChecks::limited(std::string text, std::string_view field, std::uint64_t limit) {
  if (text.size() > limit) refuse(EventProjectionError::field_over_limit(type_, field, limit));
  return text;
}

std::optional<std::string> FieldChecks::limited(std::optional<std::string> text,
                                                std::string_view field, std::uint64_t limit) {
  if (text) *text = limited(std::move(*text), field, limit);
  return text;
}

void FieldChecks::require(bool holds, std::string_view field) {
  if (!holds) refuse(EventProjectionError::invalid_field(type_, field));
}

void FieldChecks::refuse(EventProjectionError error) {
  if (!refusal_) refusal_ = std::move(error);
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

std::optional<StreamText> stream_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  OutputText read = output_text(*text);
  return StreamText{std::move(read.tail), read.bytes};
}

}  // namespace nimb::tui::event_projection
