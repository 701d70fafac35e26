// What an approval prompt says the call will do: the command or the arguments as the backend sent
// them, wrapped over the rows the prompt has. When the rows run out, the strings in it (a command,
// a file's content, an edit's old and new text) keep their start and their end with the number of
// characters left out between them, so that the end of what is approved is always on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/json.hpp"

namespace nimb::tui {

// A piece of the subject: fixed text, or a string that may be cut in its middle.
struct SubjectPiece {
  enum class Kind : std::uint8_t {
    Fixed,       // shown as it is, never cut
    Text,        // a string shown as it is, cut in its middle when needed
    JsonString,  // a string value inside its quotes, escaped as compact JSON
  };

  Kind kind = Kind::Fixed;
  std::string text;

  bool operator==(const SubjectPiece&) const = default;
};

namespace ui {

// The pieces of a call's subject: for a bash call with a string command "$ " and the command, then
// " · args: " and the other arguments when there are any; for every other call "args: " and the
// arguments, as compact JSON with each string value a piece of its own.
std::vector<SubjectPiece> approval_subject(std::string_view tool_name,
                                           const protocol::Json& arguments);

// The subject on one line, whole.
std::string subject_text(const std::vector<SubjectPiece>& pieces);

// The subject in rows of at most `width` columns, at most `max_rows` of them. When it needs more,
// the longest strings are cut in their middle to the same length, marked with the number of
// characters left out; when even that is not enough, the whole line is cut in its middle the same
// way. No rows for a zero width or maximum.
std::vector<std::string> fit_subject(const std::vector<SubjectPiece>& pieces, std::size_t width,
                                     std::size_t max_rows);

// The mark of `hidden` characters left out of the middle of a string.
std::string hidden_characters_mark(std::size_t hidden);

}  // namespace ui
}  // namespace nimb::tui
