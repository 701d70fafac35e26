// The shared line lexer: open constructs carried from line to line, and the strings, comments,
// words, numbers and operators that several families write alike.
#include "render/syntax_lexer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace nimb::tui::syntax {

// Scans from `pos` for the first `delimiter` that counts as a close and returns the index just
// past it. With `escapes`, a backslash hides the byte after it. With `doubled`, a delimiter
// followed by its own first byte is a literal quote rather than a close. Example: verbatim
// `@"a""b"` scanned from 2 skips the pair at 3–4 and returns 7.
std::size_t find_string_end(std::string_view line, std::size_t pos, std::string_view delimiter,
                            bool escapes, bool doubled) {
  while (pos < line.size()) {
    // A backslash as the last byte pushes `pos` past the end, so the loop stops with npos and the
    // string stays open.
    if (escapes && line[pos] == '\\') {
      pos += 2;
      continue;
    }
    if (line.substr(pos).starts_with(delimiter)) {
      // A doubled quote can only be recognised when its second byte is on this line; a delimiter
      // in the line's last byte always closes.
      if (doubled && pos + delimiter.size() < line.size() &&
          line[pos + delimiter.size()] == delimiter[0]) {
        pos += 2;
        continue;
      }
      return pos + delimiter.size();
    }
    ++pos;
  }
  return std::string_view::npos;
}

// Reached only when the previous line left a construct open. Returns where ordinary lexing may
// start on this line, or npos when this line stays wholly inside the construct or ends it with
// nothing left to read.
std::size_t LineLexer::resume_open() {
  switch (state_.mode) {
    case LexMode::Code:
      return 0;
    case LexMode::BlockComment: {
      // The nesting depth carried in `state_` from earlier lines decides which close ends the
      // comment.
      const std::size_t close_at = block_comment_end(0);
      if (close_at == std::string_view::npos) return close_at;
      close(close_at, ScopeId::CommentBlock);
      state_.mode = LexMode::Code;
      return close_at;
    }
    case LexMode::Delimited:
    case LexMode::Template: {
      // A template string keeps its `${` nesting depth in `state_.depth`, so a backtick inside an
      // interpolation that spans lines does not end the string.
      const std::size_t close_at =
          state_.mode == LexMode::Template
              ? template_end(0)
              : find_string_end(line_, 0, state_.delimiter, state_.escapes, state_.doubled_quotes);
      if (close_at == std::string_view::npos) return close_at;
      close(close_at, state_.open_scope);
      state_.mode = LexMode::Code;
      return close_at;
    }
    case LexMode::Heredoc: {
      // A heredoc ends only on a line that is exactly the delimiter. For the indented forms,
      // leading blanks are dropped first, so `\tEOF` closes `<<-EOF`. The terminator line is
      // consumed whole, hence npos.
      std::string_view body = line_.substr(0, end_);
      if (state_.indented_end)
        body.remove_prefix(std::min(body.find_first_not_of(" \t"), body.size()));
      if (body == state_.delimiter) {
        close(end_, ScopeId::StringHeredoc);
        state_.mode = LexMode::Code;
      }
      return std::string_view::npos;
    }
    case LexMode::BlockScalar: {
      const std::size_t first = skip_blanks(0);
      // Blank lines stay inside the block scalar. A line ends the scalar only when its first
      // non-blank byte is at or left of the key's indent: after `  a: |` (indent 2), `    x` stays
      // inside and `  b: 1` closes. The scope pops at 0 and returns 0, so the line is then read as
      // ordinary YAML.
      if (first == end_ || first > state_.indent) return std::string_view::npos;
      close(0, ScopeId::StringBlock);
      state_.mode = LexMode::Code;
      return 0;
    }
    case LexMode::Fence: {
      const std::size_t first = skip_blanks(0);
      const std::string_view body = line_.substr(first, end_ - first);
      const char mark = state_.delimiter.front();
      // A closing fence is indented at most 3, begins with the whole opening run and holds nothing
      // but that mark. A run longer than the opener closes it; a shorter one, or trailing text,
      // does not.
      if (first <= 3 && body.starts_with(state_.delimiter) &&
          body.find_first_not_of(mark) == std::string_view::npos) {
        close(0, ScopeId::StringCode);
        token(first, end_, ScopeId::Definition);
        state_.mode = LexMode::Code;
      }
      return std::string_view::npos;
    }
  }
  return 0;
}

void LineLexer::open_heredoc() {
  // The scope is pushed at the line's full size, so the body begins on the next line. Clearing
  // `next_heredoc` keeps `finish` from opening the same heredoc again.
  open(line_.size(), ScopeId::StringHeredoc);
  state_.mode = LexMode::Heredoc;
  state_.delimiter = std::move(state_.next_heredoc);
  state_.indented_end = state_.next_heredoc_indented;
  state_.next_heredoc.clear();
}

std::size_t LineLexer::open_block_comment(std::size_t pos) {
  open(pos, ScopeId::CommentBlock);
  // Depth starts at 1 and the search begins after the opener, so the opener is not counted a
  // second time as a nested open.
  state_.depth = 1;
  const std::size_t close_at = block_comment_end(pos + language_.comments.block_open.size());
  if (close_at == std::string_view::npos) {
    state_.mode = LexMode::BlockComment;
  } else {
    close(close_at, ScopeId::CommentBlock);
  }
  return close_at;
}

bool LineLexer::at_name(std::size_t& pos) {
  const std::optional<ScopeId> scope = language_.names.at_names;
  // An annotation needs a letter or `_` right after `@`; each dotted part must start with a
  // letter. `@foo.bar(` yields one token over `@foo.bar`.
  if (!scope || line_[pos] != '@' || !(is_alpha(at(pos + 1)) || at(pos + 1) == '_')) return false;
  std::size_t end = word_end(pos + 1);
  while (at(end) == '.' && is_alpha(at(end + 1))) end = word_end(end + 1);
  token(pos, end, *scope);
  pos = end;
  return true;
}

// `${` raises the depth and `}` lowers it while it is above zero. A backtick ends the string only
// at depth 0; at any other depth it stays inside the interpolation.
std::size_t LineLexer::template_end(std::size_t pos) {
  while (pos < line_.size()) {
    const char c = line_[pos];
    if (c == '\\') {
      pos += 2;
    } else if (c == '$' && at(pos + 1) == '{') {
      ++state_.depth;
      pos += 2;
    } else if (c == '}' && state_.depth > 0) {
      --state_.depth;
      ++pos;
    } else if (c == '`' && state_.depth == 0) {
      return pos + 1;
    } else {
      ++pos;
    }
  }
  return std::string_view::npos;
}

bool LineLexer::delimited(std::size_t start, std::size_t body, std::string_view delimiter,
                          ScopeId scope, bool escapes, bool doubled, std::size_t& pos) {
  // When the close is on this line the string becomes a single token. Otherwise the scope stays
  // pushed, and the delimiter and quoting rules are stored so that `resume_open` can find the
  // close on a later line; `pos` is then left untouched.
  const std::size_t close_at = find_string_end(line_, body, delimiter, escapes, doubled);
  if (close_at != std::string_view::npos) {
    token(start, close_at, scope);
    pos = close_at;
    return true;
  }
  open(start, scope);
  state_.mode = LexMode::Delimited;
  state_.open_scope = scope;
  state_.delimiter = delimiter;
  state_.escapes = escapes;
  state_.doubled_quotes = doubled;
  return false;
}

bool LineLexer::quoted(std::size_t start, std::size_t quote, std::size_t& pos) {
  const StringForms& strings = language_.strings;
  const char q = line_[quote];
  // Quote bytes listed in `raw_quotes` take no backslash escapes.
  const bool escapes = strings.raw_quotes.find(q) == std::string_view::npos;
  // Three equal quotes open a triple-quoted string, which may span lines and always honours
  // escapes.
  if (strings.form == StringForm::Triple && rest(quote).starts_with(std::string(3, q))) {
    return delimited(start, quote + 3, std::string(3, q), ScopeId::StringTriple, true, false, pos);
  }
  // `start` may precede `quote` when prefix letters stand before it, so the token also covers the
  // prefix.
  const std::size_t close_at = find_string_end(line_.substr(0, end_), quote + 1,
                                               std::string_view(&line_[quote], 1), escapes, false);
  // An unclosed quote in a language without multiline strings runs to the line's end and carries
  // no state to the next line.
  if (close_at == std::string_view::npos && strings.multiline) {
    return delimited(start, quote + 1, std::string_view(&line_[quote], 1), ScopeId::StringQuoted,
                     escapes, false, pos);
  }
  const std::size_t stop = close_at == std::string_view::npos ? end_ : close_at;
  ScopeId scope = ScopeId::StringQuoted;
  // With `keys`, a string followed by `:` (blanks allowed) is a property name, as in `"name": 1`.
  if (strings.keys && at(skip_blanks(stop)) == ':') scope = ScopeId::PropertyName;
  token(start, stop, scope);
  pos = stop;
  return true;
}

std::size_t LineLexer::number_end(std::size_t pos) const noexcept {
  while (pos < end_) {
    const char c = line_[pos];
    // Letters and `_` are accepted, so `0x1F`, `1_000` and `10u` each read as one number. A sign
    // counts only after `e`/`E` with a digit behind it: `1e-5` spans all 4 bytes.
    if (is_alpha(c) || is_digit(c) || c == '_') {
      ++pos;
      if ((c == 'e' || c == 'E') && (at(pos) == '+' || at(pos) == '-') && is_digit(at(pos + 1)))
        ++pos;
    } else if (c == '.' && is_digit(at(pos + 1))) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

Definition LineLexer::identifier(std::size_t pos, std::size_t end, Definition pending) {
  const std::string_view word = line_.substr(pos, end - pos);
  // A name followed by `!` is a macro call with the `!` included, but `a != b` is not, because `=`
  // follows the `!`.
  if (language_.names.macros && at(end) == '!' && at(end + 1) != '=') {
    token(pos, end + 1, ScopeId::FunctionName);
    return pending;
  }
  // A language word keeps any introducer already pending unless it is an introducer itself. For
  // `struct Foo`, `struct` sets Type and `Foo` then becomes TypeName.
  if (const auto found = grammar_.words.find(word); found != grammar_.words.end()) {
    token(pos, end, found->second);
    const auto intro = grammar_.introducers.find(word);
    return intro != grammar_.introducers.end() ? intro->second : pending;
  }
  if (pending != Definition::None) {
    token(pos, end, pending == Definition::Function ? ScopeId::FunctionName : ScopeId::TypeName);
    return Definition::None;
  }
  // A following `(` marks a call even across blanks, as in `foo (x)`.
  if (at(skip_blanks(end)) == '(') {
    token(pos, end, ScopeId::FunctionName);
  } else if (language_.names.capital_types && word[0] >= 'A' && word[0] <= 'Z' &&
             std::ranges::any_of(word, [](char c) { return c >= 'a' && c <= 'z'; })) {
    token(pos, end, ScopeId::TypeName);
  }
  return pending;
}

std::size_t LineLexer::operator_run(std::size_t pos) {
  const CommentForms& comments = language_.comments;
  std::size_t end = pos + 1;
  while (end < end_ && language_.operators.find(line_[end]) != std::string_view::npos &&
         !(!comments.line.empty() && rest(end).starts_with(comments.line)) &&
         !(!comments.block_open.empty() && rest(end).starts_with(comments.block_open)))
    ++end;
  token(pos, end, ScopeId::Operator);
  return end;
}

}  // namespace nimb::tui::syntax
