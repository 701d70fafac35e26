// Summarized arguments and their one-line summary.
#include "transcript/argument_summary.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "nimb/protocol/json_writer.hpp"
#include "nimb/term/unicode.hpp"
#include "text/ui.hpp"
#include "transcript/bounded_text.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/json_fields.hpp"

namespace nimb::tui::tool_cards {

namespace {

// Limits are counts of Unicode scalars. kPathHead (39) plus "…" plus kPathTail (40) is exactly
// kPathLimit (80).
constexpr std::size_t kNameLimit = 128;
constexpr std::size_t kSummaryLimit = 200;
constexpr std::size_t kValueLimit = 256;
constexpr std::size_t kCommandLimit = 200;
constexpr std::size_t kProcessIdLimit = 64;
constexpr std::size_t kGenericItems = 8;
constexpr std::size_t kGenericLimit = 64;
constexpr std::size_t kGenericKeyLimit = 32;
constexpr std::size_t kGenericSummaryLimit = 160;
constexpr std::size_t kShortLimit = 64;
constexpr std::size_t kPathLimit = 80;
constexpr std::size_t kPathHead = 39;
constexpr std::size_t kPathTail = 40;
constexpr std::size_t kStartCommandLimit = 180;
constexpr std::size_t kRunCommandLimit = 190;
constexpr std::string_view kEllipsis = "…";

// Names a key that a builtin summary keeps, and the character limit applied to it if it is a
// string.
struct KeyLimit {
  std::string_view key;
  std::size_t limit;
};

// argument_summary treats bash's process_id separately: it stores the id's call identity key
// instead of cutting it to this limit.
constexpr KeyLimit kBashKeys[] = {
    {"operation", kValueLimit},        {"command", kCommandLimit},
    {"process_id", kValueLimit},       {"wait_seconds", kValueLimit},
    {"lifetime_seconds", kValueLimit}, {"yield_seconds", kValueLimit}};
constexpr KeyLimit kReadKeys[] = {
    {"path", kValueLimit}, {"offset", kValueLimit}, {"limit", kValueLimit}};
constexpr KeyLimit kGrepKeys[] = {{"pattern", kValueLimit},    {"path", kValueLimit},
                                  {"glob", kValueLimit},       {"ignore_case", kValueLimit},
                                  {"literal", kValueLimit},    {"context", kValueLimit},
                                  {"max_results", kValueLimit}};
constexpr KeyLimit kFindKeys[] = {
    {"pattern", kValueLimit}, {"path", kValueLimit}, {"max_results", kValueLimit}};
constexpr KeyLimit kPathKeys[] = {{"path", kValueLimit}};
constexpr KeyLimit kListKeys[] = {{"path", kValueLimit}, {"all", kValueLimit}};

struct BuiltinTool {
  std::string_view name;
  std::span<const KeyLimit> keys;
};

// edit and write share kPathKeys. Any name not listed here gets the generic summary.
constexpr BuiltinTool kBuiltinTools[] = {
    {"bash", kBashKeys}, {"read", kReadKeys},  {"grep", kGrepKeys}, {"find", kFindKeys},
    {"edit", kPathKeys}, {"write", kPathKeys}, {"ls", kListKeys}};

// Linear scan with byte-for-byte name comparison; the table is small.
const BuiltinTool* builtin_tool(std::string_view name) noexcept {
  for (const BuiltinTool& tool : kBuiltinTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// For example, ('[', 3, " items]") gives "[3 items]".
std::string size_text(char open, std::size_t count, std::string_view noun) {
  std::string out(1, open);
  out += std::to_string(count);
  out += noun;
  return out;
}

bool has_content(std::string_view text) noexcept {
  return !text.empty() && !term::is_white_space_text(text);
}

// The path collapsed and, past 80 characters, elided in the middle.
std::string path_text(const Json& summarized, std::string_view fallback) {
  // Uses the fallback when string_member yields nothing. Whitespace is collapsed before counting.
  std::string path = collapse_whitespace(string_member(summarized, "path").value_or(fallback));
  const std::size_t count = display::char_count(path);
  if (count <= kPathLimit) return path;
  std::size_t head_end = 0;
  // Advances over the first 39 scalars to find where the head ends in bytes.
  for (std::size_t i = 0; i < kPathHead; ++i) head_end += term::decode_utf8(path, head_end).length;
  std::size_t tail_start = head_end;
  // Skips the middle so the tail holds the last 40 scalars. For a 100-scalar path, the tail starts
  // at scalar 60.
  for (std::size_t i = kPathHead; i < count - kPathTail; ++i) {
    tail_start += term::decode_utf8(path, tail_start).length;
  }
  std::string out = path.substr(0, head_end);
  out += kEllipsis;
  out += std::string_view(path).substr(tail_start);
  return out;
}

std::string cut_collapsed(std::string_view text, std::size_t limit) {
  return truncate_chars(collapse_whitespace(text), limit);
}

// A missing, non-numeric or zero offset or limit is ignored. Offset 10 with limit 5 gives
// "path:10-14". A limit of 5 alone gives ":1-5". An offset of 10 alone gives ":10-" with no end.
std::string read_summary(const Json& summarized) {
  std::string out = path_text(summarized, "<path>");
  const auto valid = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const Json* value = find_member(summarized, key);
    if (value == nullptr) return std::nullopt;
    const auto number = non_negative_integer(*value);
    if (!number || *number == 0) return std::nullopt;
    return number;
  };
  const auto offset = valid("offset");
  const auto limit = valid("limit");
  if (!offset && !limit) return out;
  const std::uint64_t start = offset.value_or(1);
  out += ':';
  out += std::to_string(start);
  out += '-';
  if (limit) {
    // saturating_add stops huge values from wrapping before 1 is subtracted.
    out += std::to_string(saturating_add(start, *limit) - 1);
  }
  return out;
}

std::string bash_summary(const Json& summarized) {
  // Without an operation, the call is treated as run. Any operation other than poll, cancel or
  // start also shows only the command.
  const std::string_view operation = string_member(summarized, "operation").value_or("run");
  if (operation == "poll" || operation == "cancel") {
    std::string out(operation);
    out += ' ';
    out +=
        cut_collapsed(string_member(summarized, "process_id").value_or("<process>"), kShortLimit);
    return out;
  }
  const std::string_view command = string_member(summarized, "command").value_or("");
  if (operation == "start") return "start " + cut_collapsed(command, kStartCommandLimit);
  return cut_collapsed(command, kRunCommandLimit);
}

// Builds up to eight "key=value" parts. Keys are cut to 32 characters and values to 64.
std::string generic_summary(const Json& object, std::uint64_t omitted) {
  std::vector<std::string> parts;
  for (auto it = object.begin(); it != object.end() && parts.size() < kGenericItems; ++it) {
    std::string part = truncate_chars(collapse_whitespace(it.key()), kGenericKeyLimit);
    part += '=';
    part += truncate_chars(value_text(it.value()), kGenericLimit);
    parts.push_back(std::move(part));
  }
  if (omitted != 0) {
    const std::string suffix = "… +" + std::to_string(omitted) + " fields";
    const std::size_t suffix_chars = display::char_count(suffix);
    std::size_t joined = 0;
    for (const std::string& part : parts) joined += display::char_count(part);
    joined += parts.empty() ? 0 : parts.size() - 1;
    // The 1 counts the space before the suffix. If the parts join to 150 characters and the suffix
    // "… +3 fields" has 11, the total is 162, which is over 160, so the last part is dropped.
    while (!parts.empty() && joined + suffix_chars + 1 > kGenericSummaryLimit) {
      joined -= display::char_count(parts.back()) + (parts.size() > 1 ? 1 : 0);
      parts.pop_back();
    }
    parts.push_back(suffix);
  }
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  // The final cut still applies when the suffix is present.
  return truncate_chars(out, kGenericSummaryLimit);
}

std::string builtin_summary(std::string_view name, const Json& summarized) {
  if (name == "ls") return path_text(summarized, ".");
  if (name == "read") return read_summary(summarized);
  if (name == "grep") {
    std::string out = "/";
    out += cut_collapsed(string_member(summarized, "pattern").value_or(""), kShortLimit);
    out += "/ in ";
    out += path_text(summarized, ".");
    return out;
  }
  if (name == "find") {
    std::string out =
        cut_collapsed(string_member(summarized, "pattern").value_or("*"), kShortLimit);
    out += " in ";
    out += path_text(summarized, ".");
    return out;
  }
  if (name == "edit" || name == "write") return path_text(summarized, "<path>");
  // Only bash reaches this line, because summary_text calls this only for builtin names.
  return bash_summary(summarized);
}

}  // namespace

bool is_builtin_tool(std::string_view name) noexcept { return builtin_tool(name) != nullptr; }

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  // keep is set when count reaches limit - 1, which is where the limit-th character starts.
  std::size_t keep = 0;  // bytes of the first limit - 1 characters
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (count + 1 == limit) keep = pos;
    // This branch is reached only when more than limit characters exist. With limit 5, "abcdefg"
    // becomes "abcd…", five characters in all. A text of exactly five characters leaves the loop
    // and is returned whole.
    if (count == limit) {
      std::string out(text.substr(0, keep));
      out += kEllipsis;
      return out;
    }
    pos += term::decode_utf8(text, pos).length;
  }
  return std::string(text);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    if (c.valid && term::is_white_space(c.scalar)) {
      // gap is raised only after some output exists, so leading whitespace vanishes. A trailing
      // run is never written because the space goes out only before the next character. "  a \t b
      // " becomes "a b". Malformed bytes are not whitespace and are copied as they are.
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::string value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Numbers use compact JSON text, with "null" if serializing fails.
      return protocol::to_compact_json(value).value_or("null");
    case Json::value_t::string:
      return collapse_whitespace(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return size_text('[', value.size(), " items]");
    case Json::value_t::object:
      return size_text('{', value.size(), " fields}");
    default:
      return "null";
  }
}

Json bounded_value(const Json& value, std::size_t limit) {
  // Strings are cut to the limit but not collapsed; collapsing happens later, in value_text and
  // collapse_whitespace.
  if (value.is_string()) return truncate_chars(value.get_ref<const std::string&>(), limit);
  if (value.is_array()) return size_text('[', value.size(), " items]");
  if (value.is_object()) return size_text('{', value.size(), " fields}");
  return value;
}

std::string tool_name_label(std::string_view name) {
  if (name.empty()) return "(unnamed)";
  return truncate_chars(name, kNameLimit);
}

Json argument_summary(std::string_view tool_name, const Json& arguments) {
  Json out = Json::object();
  if (!arguments.is_object()) return out;
  if (const BuiltinTool* tool = builtin_tool(tool_name)) {
    for (const KeyLimit& entry : tool->keys) {
      const Json* value = find_member(arguments, entry.key);
      if (value == nullptr) continue;
      // The slot is created only for keys that are present, so absent arguments leave no entry.
      Json& slot = out[std::string(entry.key)];
      if (tool->name == "bash" && entry.key == "process_id") {
        if (!value->is_string()) {
          slot = bounded_value(*value, kProcessIdLimit);
        } else {
          const std::string& id = value->get_ref<const std::string&>();
          // A blank id is stored as kBlankProcessKey instead of a key built from whitespace.
          slot = has_content(id) ? call_identity_key(id) : std::string(kBlankProcessKey);
        }
      } else {
        slot = bounded_value(*value, entry.limit);
      }
    }
    return out;
  }
  // The first eight keys are taken even when two of them cut to the same inner key.
  Json items = Json::object();
  std::size_t taken = 0;
  for (auto it = arguments.begin(); it != arguments.end() && taken < kGenericItems; ++it, ++taken) {
    items[truncate_chars(it.key(), kGenericLimit)] = bounded_value(it.value(), kGenericLimit);
  }
  // When two long keys cut to the same text, items is smaller, so omitted also counts the lost
  // entry. Ten distinct keys give 8 items and 2 omitted.
  const std::uint64_t omitted = arguments.size() - items.size();
  out[std::string(kItemsKey)] = std::move(items);
  out[std::string(kOmittedKey)] = omitted;
  return out;
}

std::string summary_text(std::string_view tool_name, const Json& summarized) {
  const bool builtin = is_builtin_tool(tool_name);
  if (!summarized.is_object()) return truncate_chars(value_text(summarized), kShortLimit);
  if (builtin) return truncate_chars(builtin_summary(tool_name, summarized), kSummaryLimit);
  // A generic summary is recognized by having exactly its two reserved members. Any other object
  // is summarized as if it were the items itself, with everything past eight counted as omitted.
  if (summarized.size() == 2) {
    const Json* items = find_member(summarized, kItemsKey);
    const Json* omitted = find_member(summarized, kOmittedKey);
    if (items != nullptr && items->is_object() && omitted != nullptr) {
      if (const auto count = non_negative_integer(*omitted)) return generic_summary(*items, *count);
    }
  }
  const std::size_t size = summarized.size();
  return generic_summary(summarized, size > kGenericItems ? size - kGenericItems : 0);
}

std::optional<ProcessCall> process_call(std::string_view tool_name, const Json& summarized) {
  if (tool_name != "bash" || !summarized.is_object()) return std::nullopt;
  const auto operation = string_member(summarized, "operation");
  if (!operation || (*operation != "poll" && *operation != "cancel")) return std::nullopt;
  const auto key = string_member(summarized, "process_id");
  // The stored key is checked for content through raw_call_id before it counts as a process
  // reference.
  if (!key || !has_content(raw_call_id(*key))) return std::nullopt;
  return ProcessCall{std::string(*key), *operation == "cancel"};
}

bool call_refers_to_process(const Json& call, std::string_view process_key) {
  if (!call.is_object()) return false;
  const Json* arguments = find_member(call, "arguments");
  // The arguments are summarized again as bash, so the key takes the same form that
  // argument_summary stored. Missing arguments become null, which gives an empty summary and so no
  // match. process_call still checks the name, so a non-bash call never matches.
  const Json summarized = argument_summary("bash", arguments != nullptr ? *arguments : Json());
  const auto call_process = process_call(string_member(call, "name").value_or(""), summarized);
  return call_process && call_process->process_key == process_key;
}

}  // namespace nimb::tui::tool_cards
