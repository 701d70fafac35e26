// Detail sources from call arguments, with their limits checked in a fixed order so that the same
// arguments always give the same reason.
#include "transcript/detail_source.hpp"

#include <cstddef>

#include "transcript/argument_summary.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/json_fields.hpp"

namespace nimb::tui::tool_detail {

namespace {

using protocol::Json;

constexpr std::size_t kMaxEdits = 256;
// The edit limits apply to the running total over all edits: bytes are counted on the raw texts,
// lines on the normalized ones that are stored.
constexpr std::uint64_t kMaxEditBytes = 131072;
constexpr std::uint64_t kMaxEditLines = 1000;
constexpr std::uint64_t kMaxFileBytes = 65536;
constexpr std::uint64_t kMaxFileLines = 500;
// Paths and patterns are cut to this many characters before their whitespace is collapsed, so a
// label stays short whatever the arguments hold.
constexpr std::size_t kLabelLimit = 512;
constexpr std::string_view kUnnamedFile = "(unnamed file)";

ToolDetailSource unavailable(DetailUnavailableReason reason) {
  return {ToolDetailSource::Unavailable{reason}};
}

std::string label(std::string_view text) {
  return tool_cards::collapse_whitespace(tool_cards::truncate_chars(text, kLabelLimit));
}

std::string path_or(const Json& arguments, std::string_view fallback) {
  const Json* path = find_member(arguments, "path");
  if (path == nullptr || !path->is_string()) return std::string(fallback);
  return label(path->get_ref<const std::string&>());
}

// Only content decides availability here; a missing or non-string path still gives a Write,
// labelled "(unnamed file)".
ToolDetailSource write_source(const Json& arguments) {
  const Json* content = find_member(arguments, "content");
  if (content == nullptr || !content->is_string()) {
    return unavailable(DetailUnavailableReason::MalformedMetadata);
  }
  auto kept = retained_file_text(content->get_ref<const std::string&>());
  if (const auto* reason = std::get_if<DetailUnavailableReason>(&kept)) return unavailable(*reason);
  ToolDetailSource::Write write;
  write.path = path_or(arguments, kUnnamedFile);
  write.content = std::move(std::get<std::string>(kept));
  write.content_bytes = write.content.size();
  write.content_lines = tool_cards::line_count(write.content);
  return {std::move(write)};
}

ToolDetailSource edit_source(const Json& arguments) {
  const Json* edits = find_member(arguments, "edits");
  // The checks run in a fixed order: shape, edit count, then per element shape, bytes and lines.
  // So 257 edits report ExceedsRetainedLimits even when some are malformed, and a malformed
  // element after the byte limit was passed is never reached.
  if (edits == nullptr || !edits->is_array() || edits->empty()) {
    return unavailable(DetailUnavailableReason::MalformedMetadata);
  }
  if (edits->size() > kMaxEdits) return unavailable(DetailUnavailableReason::ExceedsRetainedLimits);
  ToolDetailSource::Edit edit;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  for (const Json& element : *edits) {
    const Json* old_text = find_member(element, "oldText");
    const Json* new_text = find_member(element, "newText");
    if (old_text == nullptr || !old_text->is_string() || new_text == nullptr ||
        !new_text->is_string()) {
      return unavailable(DetailUnavailableReason::MalformedMetadata);
    }
    const std::string& old_raw = old_text->get_ref<const std::string&>();
    const std::string& new_raw = new_text->get_ref<const std::string&>();
    // The total is below the bound before each step and both texts come from one frame: no wrap.
    bytes += old_raw.size() + new_raw.size();
    if (bytes > kMaxEditBytes) return unavailable(DetailUnavailableReason::ExceedsRetainedLimits);
    EditPair pair{tool_cards::normalize_line_endings(old_raw),
                  tool_cards::normalize_line_endings(new_raw)};
    lines += tool_cards::line_count(pair.old_text) + tool_cards::line_count(pair.new_text);
    if (lines > kMaxEditLines) return unavailable(DetailUnavailableReason::ExceedsRetainedLimits);
    edit.edits.push_back(std::move(pair));
  }
  edit.path = path_or(arguments, kUnnamedFile);
  return {std::move(edit)};
}

ToolDetailSource read_source(const Json& arguments) {
  const Json* path = find_member(arguments, "path");
  // Unlike write and edit, a read needs a non-empty string path; there is no unnamed fallback.
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    return unavailable(DetailUnavailableReason::MalformedMetadata);
  }
  ToolDetailSource::Read read;
  read.path = label(path->get_ref<const std::string&>());
  // Only a number read as an integer is a line: 10.0 and -3 start at line 1.
  if (const Json* offset = find_member(arguments, "offset")) {
    // An offset of 0 also leaves first_line at 1.
    if (const auto first = non_negative_integer(*offset); first && *first != 0) {
      read.first_line = *first;
    }
  }
  return {std::move(read)};
}

ToolDetailSource grep_source(const Json& arguments) {
  ToolDetailSource::Grep grep;
  // A grep is never unavailable: a missing path shows ".", and a missing or non-string pattern
  // stays empty.
  grep.path = path_or(arguments, ".");
  const Json* pattern = find_member(arguments, "pattern");
  if (pattern != nullptr && pattern->is_string()) {
    grep.pattern = label(pattern->get_ref<const std::string&>());
  }
  const Json* literal = find_member(arguments, "literal");
  // Only a JSON boolean true counts; a string such as "true" leaves literal false.
  grep.literal = literal != nullptr && literal->is_boolean() && literal->get<bool>();
  return {std::move(grep)};
}

}  // namespace

std::string_view reason_text(DetailUnavailableReason reason) noexcept {
  switch (reason) {
    case DetailUnavailableReason::MalformedMetadata:
      return "structured detail unavailable: malformed tool metadata";
    case DetailUnavailableReason::ExceedsRetainedLimits:
      return "structured detail unavailable: source exceeds retained limits";
    case DetailUnavailableReason::PreviousContentNotRetained:
      return "structured diff unavailable: previous file contents were not retained";
    case DetailUnavailableReason::ConflictingLifecycleMetadata:
      return "structured detail unavailable: conflicting lifecycle metadata";
    case DetailUnavailableReason::PendingRetentionLimit:
      return "structured detail unavailable: pending detail retention limit reached";
  }
  // This is reached only for a value outside the enumerators, which then reads as malformed
  // metadata.
  return "structured detail unavailable: malformed tool metadata";
}

std::string with_reason(std::string_view message, DetailUnavailableReason reason) {
  std::string out(message);
  // An empty message yields the reason text alone, with no leading separator.
  if (!out.empty()) out += " · ";
  out += reason_text(reason);
  return out;
}

std::variant<std::string, DetailUnavailableReason> retained_file_text(std::string_view text) {
  // The raw size is checked before normalizing, so an oversized text is rejected without copying
  // it. The normalized result is checked again for both budgets.
  if (text.size() > kMaxFileBytes) return DetailUnavailableReason::ExceedsRetainedLimits;
  std::string normalized = tool_cards::normalize_line_endings(text);
  if (normalized.size() > kMaxFileBytes || tool_cards::line_count(normalized) > kMaxFileLines) {
    return DetailUnavailableReason::ExceedsRetainedLimits;
  }
  return normalized;
}

ToolDetailSource from_arguments(std::string_view tool_name, const Json& arguments) {
  // Names match exactly and case-sensitively; any other tool gets the default None source.
  if (tool_name == "write") return write_source(arguments);
  if (tool_name == "edit") return edit_source(arguments);
  if (tool_name == "read") return read_source(arguments);
  if (tool_name == "grep") return grep_source(arguments);
  if (tool_name == "find") return {ToolDetailSource::Find{}};
  return {};
}

RetainedWriteContent retained_write_content(std::string_view tool_name,
                                            const std::optional<std::string>& before_text) {
  // A tool other than write, or no previous text, gives monostate rather than a reason.
  if (tool_name != "write" || !before_text) return {};
  auto kept = retained_file_text(*before_text);
  if (const auto* reason = std::get_if<DetailUnavailableReason>(&kept)) return *reason;
  return std::move(std::get<std::string>(kept));
}

}  // namespace nimb::tui::tool_detail
