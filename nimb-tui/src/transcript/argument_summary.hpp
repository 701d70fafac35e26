// Argument summaries: the small bounded JSON object kept with a tool call instead of its arguments,
// the one-line text a card shows for it, and the recognition of calls that address a background
// process. All counts of this file are Unicode scalar values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nimb/protocol/json.hpp"

namespace nimb::tui::tool_cards {

using protocol::Json;

// The two entries of a generic tool's summarized arguments; the NUL keeps them apart from any key a
// tool can send.
inline constexpr std::string_view kItemsKey{"\0nimb.items", 11};
inline constexpr std::string_view kOmittedKey{"\0nimb.omitted", 13};

// bash, read, grep, find, edit, write and ls, compared byte for byte.
bool is_builtin_tool(std::string_view name) noexcept;

// The text cut to `limit` characters, the last of them "…", when it is longer.
std::string truncate_chars(std::string_view text, std::size_t limit);

// Runs of Unicode whitespace become one space; leading and trailing whitespace goes.
std::string collapse_whitespace(std::string_view text);

// One line for any JSON value: strings collapsed, arrays and objects as their sizes.
std::string value_text(const Json& value);

// Scalars unchanged, strings cut to `limit` characters, arrays and objects replaced by their sizes.
Json bounded_value(const Json& value, std::size_t limit);

// "(unnamed)" for an empty name, else the name cut to 128 characters.
std::string tool_name_label(std::string_view name);

// The summarized arguments of a call: an object, empty unless `arguments` is one.
Json argument_summary(std::string_view tool_name, const Json& arguments);

// The one-line summary a card shows after its title, at most 200 characters.
std::string summary_text(std::string_view tool_name, const Json& summarized);

struct ProcessCall {
  std::string process_key;  // as stored in the summarized arguments, in call identity key form
  bool cancel = false;      // false: a poll

  bool operator==(const ProcessCall&) const = default;
};

// A bash call that polls or cancels a background process with a non-blank id.
std::optional<ProcessCall> process_call(std::string_view tool_name, const Json& summarized);

// Whether a persisted call ({name, arguments}) addresses the process with `process_key`.
bool call_refers_to_process(const Json& call, std::string_view process_key);

}  // namespace nimb::tui::tool_cards
