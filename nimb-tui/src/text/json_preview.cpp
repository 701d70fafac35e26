// The argument preview: compact JSON into a 1024-byte budget, then the one-line preview of it.
#include "text/json_preview.hpp"

#include "nimb/term/unicode.hpp"
#include "text/ui.hpp"

namespace nimb::tui::display {
namespace {

// Length of a multi-byte character at the end of `bytes` that the budget cut short: its lead byte
// and the continuation bytes it got, or 0 when the bytes end on a whole character.
std::size_t cut_character_length(std::string_view bytes) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::expected<void, protocol::JsonWriteError> PreviewWriter::write(std::string_view bytes) {
  const std::size_t room = kBudget - bytes_.size();
  if (bytes.size() <= room) {
    bytes_.append(bytes);
    return {};
  }
  bytes_.append(bytes.substr(0, room));
  truncated_ = true;
  return std::unexpected(protocol::JsonWriteError{std::string(kPreviewLimitText)});
}

std::string json_argument_preview(const protocol::Json& arguments) {
  PreviewWriter writer;
  if (!protocol::write_compact_json(arguments, writer) && !writer.truncated()) {
    return std::string(kInvalidArguments);
  }
  std::string_view bytes = writer.bytes();
  // The character the budget cut in two is one U+FFFD, not one for each of its bytes.
  const std::size_t cut = writer.truncated() ? cut_character_length(bytes) : 0;
  bytes.remove_suffix(cut);
  std::string text = term::to_valid_utf8(bytes);
  if (cut > 0) term::append_utf8(text, term::kReplacementCharacter);
  std::string preview = single_line_preview(text);
  if (writer.truncated() && !preview.ends_with(kEllipsis)) preview += kEllipsis;
  return preview;
}

}  // namespace nimb::tui::display
