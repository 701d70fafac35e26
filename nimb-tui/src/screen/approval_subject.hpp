// What an approval prompt says the call will do: the command or the arguments as the backend sent
// them, wrapped over the rows the prompt has. When the rows run out, the strings in it (a command,
// a file's content, an edit's old and new text) keep their start and their end with the number of
// characters left out between them, so that the end of what is approved is always on screen; a
// narrow row shortens that mark before it gives up any of the start or the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/protocol/json.hpp"
#include "state/app_state.hpp"
#include "state/shared_value.hpp"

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
  // A string's length in characters, counted once when the piece is made: the mark of a cut names
  // what it leaves out, and a string may be megabytes long. Zero for fixed text.
  std::size_t chars = 0;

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
// the longest strings are cut in their middle to the same length around a mark: the number of
// characters left out while the strings keep more than the mark takes, then a shorter mark, then
// "…" alone, and last only the strings' ends. When even that is not enough, the whole line is cut
// in its middle the same way; when nothing of the line fits, the one row "…". No rows for a zero
// width or maximum.
std::vector<std::string> fit_subject(const std::vector<SubjectPiece>& pieces, std::size_t width,
                                     std::size_t max_rows);

// The mark of `hidden` characters left out of the middle of a string.
std::string hidden_characters_mark(std::size_t hidden);

}  // namespace ui

// The open approval's subject, made once per question and fitted once per size. A call's arguments
// may be megabytes, and every frame asks for the rows twice (the box's height, then its content):
// made afresh, each frame would walk all of them.
class ApprovalSubjectCache {
 public:
  // The rows of `request`'s subject as ui::fit_subject gives them.
  const std::vector<std::string>& rows(const ApprovalRequest& request, std::size_t width,
                                       std::size_t max_rows);
  // Lets go of the kept subject and the arguments it holds.
  void release() { *this = ApprovalSubjectCache{}; }

 private:
  struct Fitted {
    std::size_t width = 0;
    std::size_t max_rows = 0;
    std::vector<std::string> rows;
  };

  // The question the pieces were made for: its arguments, held so that no other question's can
  // take their address, and the tool's name.
  SharedValue<protocol::Json> arguments_;
  std::string tool_name_;
  std::optional<std::vector<SubjectPiece>> pieces_;
  // The whole line as one string, made only when the fixed text leaves no room for cutting strings.
  std::vector<SubjectPiece> whole_;
  // A frame asks for at most two sizes.
  std::array<std::optional<Fitted>, 2> fitted_;
  std::size_t next_slot_ = 0;
};

}  // namespace nimb::tui
