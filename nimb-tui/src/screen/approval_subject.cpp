// The approval prompt's subject: built from the call's own arguments, fitted to the prompt's rows
// by cutting strings in their middle, never at their end.
#include "screen/approval_subject.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "nimb/protocol/json_writer.hpp"
#include "nimb/term/unicode.hpp"
#include "text/json_preview.hpp"
#include "text/ui.hpp"

namespace nimb::tui {
namespace ui {
namespace {

using protocol::Json;

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

void add_fixed(std::vector<SubjectPiece>& pieces, std::string_view text) {
  if (!pieces.empty() && pieces.back().kind == SubjectPiece::Kind::Fixed) {
    pieces.back().text += text;
    return;
  }
  pieces.push_back({SubjectPiece::Kind::Fixed, std::string(text)});
}

void add_string(std::vector<SubjectPiece>& pieces, SubjectPiece::Kind kind, std::string_view text) {
  pieces.push_back({kind, std::string(text), display::char_count(text)});
}

// Compact JSON, object members in the value model's (ascending byte) order; false for a value that
// cannot be written (a non-finite number).
bool add_json(std::vector<SubjectPiece>& pieces, const Json& value) {
  if (value.is_string()) {
    add_fixed(pieces, "\"");
    add_string(pieces, SubjectPiece::Kind::JsonString, value.get_ref<const std::string&>());
    add_fixed(pieces, "\"");
    return true;
  }
  if (value.is_object() || value.is_array()) {
    const bool object = value.is_object();
    add_fixed(pieces, object ? "{" : "[");
    bool first = true;
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (!first) add_fixed(pieces, ",");
      first = false;
      if (object) {
        std::string key;
        protocol::append_json_string(key, member.key());
        add_fixed(pieces, key + ":");
      }
      if (!add_json(pieces, *member)) return false;
    }
    add_fixed(pieces, object ? "}" : "]");
    return true;
  }
  auto scalar = protocol::to_compact_json(value);
  if (!scalar) return false;
  add_fixed(pieces, *scalar);
  return true;
}

std::vector<SubjectPiece> arguments_pieces(std::string_view lead, const Json& arguments) {
  std::vector<SubjectPiece> pieces;
  add_fixed(pieces, lead);
  if (!add_json(pieces, arguments)) {
    pieces.resize(1);
    pieces.front().text = std::string(lead) + std::string(display::kInvalidArguments);
  }
  return pieces;
}

// The string's shown form: as it is, or escaped as inside a JSON string.
void append_shown(std::string& out, SubjectPiece::Kind kind, std::string_view text) {
  if (kind != SubjectPiece::Kind::JsonString) {
    out += text;
    return;
  }
  std::string quoted;
  protocol::append_json_string(quoted, text);
  out.append(quoted, 1, quoted.size() - 2);
}

// The marks of a cut, longest first.
enum class Mark : std::uint8_t { Counted, Short, Bare };

constexpr std::string_view kMarkOpen = "…(";
constexpr std::string_view kCharacterHidden = " character hidden)…";
constexpr std::string_view kCharactersHidden = " characters hidden)…";
constexpr std::string_view kHidden = " hidden)…";

std::string mark_text(Mark mark, std::size_t hidden) {
  switch (mark) {
    case Mark::Counted:
      return hidden_characters_mark(hidden);
    case Mark::Short:
      return std::string(kMarkOpen) + std::to_string(hidden) + std::string(kHidden);
    case Mark::Bare:
      break;
  }
  return std::string(display::kEllipsis);
}

// The string whole when it has at most `keep` clusters, else its first floor(keep / 2) and last
// ceil(keep / 2) clusters around the mark of what was left out: an odd cluster goes to the end,
// which says what the call comes to.
void append_kept(std::string& out, const SubjectPiece& piece, std::size_t keep, Mark mark) {
  const std::string_view text = piece.text;
  const std::size_t head = keep / 2;
  std::size_t end = 0;
  std::size_t clusters = 0;
  std::size_t after_head = 0;
  while (end < text.size() && clusters <= keep) {
    end = term::grapheme_end(text, end);
    ++clusters;
    if (clusters == head) after_head = end;
  }
  if (clusters <= keep) {
    append_shown(out, piece.kind, text);
    return;
  }
  std::size_t tail_start = text.size();
  for (std::size_t taken = 0; taken < keep - head && tail_start > after_head; ++taken) {
    tail_start = term::grapheme_start_before(text, tail_start);
  }
  tail_start = std::max(tail_start, after_head);
  const std::string_view kept_head = text.substr(0, after_head);
  const std::string_view kept_tail = text.substr(tail_start);
  append_shown(out, piece.kind, kept_head);
  out += mark_text(mark,
                   piece.chars - display::char_count(kept_head) - display::char_count(kept_tail));
  append_shown(out, piece.kind, kept_tail);
}

std::string render(const std::vector<SubjectPiece>& pieces, std::size_t keep, Mark mark) {
  std::string out;
  for (const SubjectPiece& piece : pieces) {
    if (piece.kind == SubjectPiece::Kind::Fixed) {
      out += piece.text;
    } else {
      append_kept(out, piece, keep, mark);
    }
  }
  return display::one_line(out);
}

// The rows of the subject with its strings cut to `keep` clusters, when they fit: no more than
// `max_rows`, none wider than `width` (a cluster wider than the row would stand alone on one).
std::optional<std::vector<std::string>> attempt(const std::vector<SubjectPiece>& pieces,
                                                std::size_t keep, Mark mark, std::size_t width,
                                                std::size_t max_rows) {
  std::vector<std::string> rows =
      display::wrap_line(render(pieces, keep, mark), width, max_rows + 1);
  if (rows.size() > max_rows) return std::nullopt;
  for (const std::string& row : rows) {
    if (term::display_width(row) > width) return std::nullopt;
  }
  return rows;
}

// The rows with every string cut to the largest length from `least` below `most` that fits, or
// nullopt when `least` does not.
std::optional<std::vector<std::string>> largest_fit(const std::vector<SubjectPiece>& pieces,
                                                    Mark mark, std::size_t least, std::size_t most,
                                                    std::size_t width, std::size_t max_rows) {
  if (least >= most) return std::nullopt;
  auto best = attempt(pieces, least, mark, width, max_rows);
  if (!best) return std::nullopt;
  // `low` fits, `high` does not.
  std::size_t low = least;
  std::size_t high = most;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (auto rows = attempt(pieces, middle, mark, width, max_rows)) {
      low = middle;
      best = std::move(rows);
    } else {
      high = middle;
    }
  }
  return best;
}

// The columns of a mark's words: a mark is worth its room only while the strings keep at least as
// many clusters, so that the row shows more of the call than of the mark.
std::size_t words_width(std::string_view closing) {
  return term::display_width(kMarkOpen) + term::display_width(closing);
}

// The strings cut as the room allows, or nullopt when even their ends alone do not fit: the
// counted mark, the short mark, "…" between each string's start and end, then the ends alone.
std::optional<std::vector<std::string>> cut_to_fit(const std::vector<SubjectPiece>& pieces,
                                                   std::size_t most, std::size_t width,
                                                   std::size_t max_rows) {
  // The smallest cut first: when it does not fit, no other does.
  auto ends = attempt(pieces, 1, Mark::Bare, width, max_rows);
  if (!ends) return std::nullopt;
  const struct {
    Mark mark;
    std::size_t least;
  } cuts[] = {{Mark::Counted, words_width(kCharactersHidden)},
              {Mark::Short, words_width(kHidden)},
              {Mark::Bare, 2}};
  for (const auto& cut : cuts) {
    if (auto rows = largest_fit(pieces, cut.mark, cut.least, most, width, max_rows)) return rows;
  }
  return ends;
}

// `whole` holds the whole line as one string once it was needed, or nothing.
std::vector<std::string> fit_pieces(const std::vector<SubjectPiece>& pieces,
                                    std::vector<SubjectPiece>& whole, std::size_t width,
                                    std::size_t max_rows) {
  if (width == 0 || max_rows == 0) return {};
  // A string of more clusters than the rows have columns cannot be shown whole.
  const std::size_t most = max_rows >= kWhole / width ? kWhole - 1 : max_rows * width + 1;
  if (auto rows = attempt(pieces, most, Mark::Counted, width, max_rows)) return std::move(*rows);
  if (auto rows = cut_to_fit(pieces, most, width, max_rows)) return std::move(*rows);
  // Too much fixed text: the whole line is one string to cut.
  if (whole.empty()) {
    std::string text = subject_text(pieces);
    const std::size_t chars = display::char_count(text);
    whole.push_back({SubjectPiece::Kind::Text, std::move(text), chars});
  }
  if (auto rows = cut_to_fit(whole, most, width, max_rows)) return std::move(*rows);
  // Not even "…" and the last cluster fit.
  return {std::string(display::kEllipsis)};
}

}  // namespace

std::string hidden_characters_mark(std::size_t hidden) {
  return std::string(kMarkOpen) + std::to_string(hidden) +
         std::string(hidden == 1 ? kCharacterHidden : kCharactersHidden);
}

std::vector<SubjectPiece> approval_subject(std::string_view tool_name, const Json& arguments) {
  if (tool_name == "bash" && arguments.is_object()) {
    const auto found = arguments.find("command");
    const auto* command = found != arguments.end() ? found->get_ptr<const std::string*>() : nullptr;
    if (command != nullptr) {
      std::vector<SubjectPiece> pieces;
      add_fixed(pieces, "$ ");
      add_string(pieces, SubjectPiece::Kind::Text, *command);
      if (arguments.size() > 1) {
        Json rest = arguments;
        rest.erase("command");
        for (SubjectPiece& piece : arguments_pieces(" · args: ", rest)) {
          if (piece.kind == SubjectPiece::Kind::Fixed) {
            add_fixed(pieces, piece.text);
          } else {
            pieces.push_back(std::move(piece));
          }
        }
      }
      return pieces;
    }
  }
  return arguments_pieces("args: ", arguments);
}

std::string subject_text(const std::vector<SubjectPiece>& pieces) {
  std::string out;
  for (const SubjectPiece& piece : pieces) append_shown(out, piece.kind, piece.text);
  return display::one_line(out);
}

std::vector<std::string> fit_subject(const std::vector<SubjectPiece>& pieces, std::size_t width,
                                     std::size_t max_rows) {
  std::vector<SubjectPiece> whole;
  return fit_pieces(pieces, whole, width, max_rows);
}

}  // namespace ui

const std::vector<std::string>& ApprovalSubjectCache::rows(const ApprovalRequest& request,
                                                           std::size_t width,
                                                           std::size_t max_rows) {
  if (!pieces_ || &*arguments_ != &*request.arguments || tool_name_ != request.request.name) {
    arguments_ = request.arguments;
    tool_name_ = request.request.name;
    pieces_ = ui::approval_subject(tool_name_, *arguments_);
    whole_.clear();
    fitted_ = {};
  }
  for (const std::optional<Fitted>& fitted : fitted_) {
    if (fitted && fitted->width == width && fitted->max_rows == max_rows) return fitted->rows;
  }
  std::optional<Fitted>& slot = fitted_[next_slot_];
  next_slot_ = (next_slot_ + 1) % fitted_.size();
  slot = Fitted{width, max_rows, ui::fit_pieces(*pieces_, whole_, width, max_rows)};
  return slot->rows;
}

}  // namespace nimb::tui
