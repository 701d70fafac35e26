// The markup lexers, each with line rules of its own: YAML (keys, scalars, flow collections,
// anchors and block scalars) and Markdown (fences, headings, quotes, list markers and inline
// code, emphasis, links and comments).
#include <algorithm>
#include <array>

#include "render/syntax_lexer.hpp"

namespace nimb::tui::syntax {

namespace {

class YamlLexer : public LineLexer {
 public:
  using LineLexer::LineLexer;

  void lex(std::size_t pos) {
    // The first non-blank column is kept as the line's indent. A block scalar opened on this line
    // ends by comparing later lines against it.
    const std::size_t indent = skip_blanks(pos);
    pos = indent;
    // Document markers count only at column 0 and only when followed by a blank or the line's end.
    // The rest of the line is read as a value at indent 0.
    if (pos == 0 && (rest(0).starts_with("---") || rest(0).starts_with("...")) &&
        (end_ == 3 || is_blank(at(3)))) {
      token(0, 3, ScopeId::Separator);
      value(3, 0);
      return;
    }
    // Each dash followed by a blank starts a sequence entry, so nested `- - a` marks both dashes.
    // `-1` is not an entry.
    while (at(pos) == '-' && (pos + 1 == end_ || is_blank(at(pos + 1)))) {
      token(pos, pos + 1, ScopeId::Separator);
      pos = skip_blanks(pos + 1);
    }
    if (at(pos) == '#') {
      token(pos, end_, ScopeId::CommentLine);
      return;
    }
    // A key: a quoted or plain text before ": " (or a colon at the line's end).
    std::size_t key_end = std::string_view::npos;
    // Double-quoted keys escape with a backslash, single-quoted ones by doubling, as in `'it''s'`.
    // A quoted text is a key only when `:` follows it.
    if (at(pos) == '"' || at(pos) == '\'') {
      const std::size_t close_at =
          find_string_end(line_.substr(0, end_), pos + 1, std::string_view(&line_[pos], 1),
                          at(pos) == '"', at(pos) == '\'');
      if (close_at != std::string_view::npos && at(skip_blanks(close_at)) == ':')
        key_end = close_at;
    } else if (at(pos) != '[' && at(pos) != '{') {
      for (std::size_t p = pos; p < end_; ++p) {
        if (line_[p] == '#' && p > pos && is_blank(line_[p - 1])) break;
        if (line_[p] == ':' && (p + 1 == end_ || is_blank(line_[p + 1]))) {
          key_end = p;
          while (key_end > pos && is_blank(line_[key_end - 1])) --key_end;
          break;
        }
      }
    }
    // An empty key, as in `: x`, gets no key token.
    if (key_end != std::string_view::npos && key_end > pos) {
      token(pos, key_end, ScopeId::VariableKey);
      const std::size_t colon = skip_blanks(key_end);
      token(colon, colon + 1, ScopeId::Separator);
      pos = colon + 1;
    }
    value(pos, indent);
  }

 private:
  // A scalar in block or flow context, [start, end) already trimmed.
  void scalar(std::size_t start, std::size_t end) {
    if (start >= end) return;
    const std::string_view text = line_.substr(start, end - start);
    static constexpr std::array<std::string_view, 13> kConstants = {
        "true", "false", "null",  "~",    "yes",  "no",   "on",
        "off",  "True",  "False", "Null", "TRUE", "FALSE"};
    // Constants must match exactly, so `Yes` or `yes!` read as plain strings.
    if (std::ranges::find(kConstants, text) != kConstants.end()) {
      token(start, end, ScopeId::ConstantLanguage);
    } else if ((is_digit(text[0]) || ((text[0] == '-' || text[0] == '+' || text[0] == '.') &&
                                      text.size() > 1 && is_digit(text[1]))) &&
               number_end(start + (is_digit(text[0]) ? 0 : 1)) == end) {
      token(start, end, ScopeId::Number);
    } else {
      token(start, end, ScopeId::StringPlain);
    }
  }

  // The value part of a line from `pos`.
  void value(std::size_t pos, std::size_t indent) {
    // `flow` turns on at the first `[` or `{` on this line and is never carried to the next line.
    bool flow = false;
    while (pos < end_) {
      pos = skip_blanks(pos);
      if (pos >= end_) return;
      const char c = line_[pos];
      // `#` opens a comment only at column 0 or after a blank, so `a#b` stays one scalar.
      if (c == '#' && (pos == 0 || is_blank(line_[pos - 1]))) {
        token(pos, end_, ScopeId::CommentLine);
        return;
      }
      if (c == '"' || c == '\'') {
        // An unclosed quoted value runs to the line's end without carrying state.
        const std::size_t close_at = find_string_end(
            line_.substr(0, end_), pos + 1, std::string_view(&line_[pos], 1), c == '"', c == '\'');
        const std::size_t stop = close_at == std::string_view::npos ? end_ : close_at;
        token(pos, stop, ScopeId::StringQuoted);
        pos = stop;
        continue;
      }
      if (c == '&' || c == '*') {
        // An anchor `&x` or alias `*x` runs up to a blank, a comma or a closing bracket.
        const std::size_t end = std::min(line_.find_first_of(" \t,]}", pos), end_);
        token(pos, end, ScopeId::VariableAnchor);
        pos = end;
        continue;
      }
      if (!flow && (c == '|' || c == '>')) {
        // Digits and `+`/`-` after `|` or `>` are the indentation and chomping indicators, as in
        // `|-`. The header opens a block scalar only if nothing but a comment follows; otherwise
        // the byte is read as a plain scalar below.
        std::size_t end = pos + 1;
        while (end < end_ && (is_digit(line_[end]) || line_[end] == '+' || line_[end] == '-'))
          ++end;
        const std::size_t after = skip_blanks(end);
        if (after == end_ || line_[after] == '#') {
          token(pos, end, ScopeId::Definition);
          if (after < end_) token(after, end_, ScopeId::CommentLine);
          // Pushed at the line's full size so the scalar's scope starts on the next line; the
          // stored `indent` later decides where it ends.
          open(line_.size(), ScopeId::StringBlock);
          state_.mode = LexMode::BlockScalar;
          state_.indent = indent;
          return;
        }
      }
      if (c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || (flow && c == ':')) {
        flow = flow || c == '[' || c == '{';
        token(pos, pos + 1, ScopeId::Separator);
        ++pos;
        continue;
      }
      // A plain scalar: up to " #", and in flow context up to a flow indicator.
      std::size_t end = pos;
      // A plain scalar stops at ` #`, and inside a flow collection also at `, [ ] { }`.
      while (end < end_ && !(line_[end] == '#' && is_blank(line_[end - 1])) &&
             !(flow && std::string_view(",[]{}").find(line_[end]) != std::string_view::npos))
        ++end;
      std::size_t trimmed = end;
      while (trimmed > pos && is_blank(line_[trimmed - 1])) --trimmed;
      if (flow) {
        // Inside a flow collection `key: value` shares one scan, so it is split at `: `. `{a: 1}`
        // gives key `a`, separator `:` and the scalar `1`.
        const std::size_t colon = line_.substr(pos, trimmed - pos).find(": ");
        if (colon != std::string_view::npos) {
          token(pos, pos + colon, ScopeId::VariableKey);
          token(pos + colon, pos + colon + 1, ScopeId::Separator);
          scalar(skip_blanks(pos + colon + 1), trimmed);
          pos = end;
          continue;
        }
      }
      scalar(pos, trimmed);
      pos = end;
    }
  }
};

class MarkdownLexer : public LineLexer {
 public:
  using LineLexer::LineLexer;

  void lex(std::size_t pos) {
    // A non-zero start means a comment closed partway through this line. Line-start forms such as
    // headings and lists no longer apply, so only inline text is read.
    if (pos != 0) {
      inline_text(pos);
      return;
    }
    const std::size_t first = skip_blanks(0);
    if (first <= 3 && (rest(first).starts_with("```") || rest(first).starts_with("~~~"))) {
      const char mark = line_[first];
      std::size_t run = first;
      while (at(run) == mark) ++run;
      const std::string_view info = line_.substr(run, end_ - run);
      // A backtick fence's info string may not contain a backtick, which keeps ```` ```x``` ````
      // an inline span. The opening run is stored as the delimiter, and the closing fence must be
      // at least as long.
      if (mark == '~' || info.find('`') == std::string_view::npos) {
        token(first, run, ScopeId::Definition);
        const std::size_t info_start = skip_blanks(run);
        token(info_start, end_, ScopeId::KeywordOther);
        // The code body's scope is pushed at the line's full size, so it starts on the next line.
        open(line_.size(), ScopeId::StringCode);
        state_.mode = LexMode::Fence;
        state_.delimiter = line_.substr(first, run - first);
        return;
      }
    }
    pos = first;
    if (first <= 3 && at(pos) == '#') {
      std::size_t run = pos;
      while (at(run) == '#') ++run;
      // A heading needs 1 to 6 `#` followed by a blank or the line's end, so neither `#tag` nor
      // `#######` is a heading.
      if (run - pos <= 6 && (run == end_ || is_blank(at(run)))) {
        token(pos, run, ScopeId::Definition);
        const std::size_t text = skip_blanks(run);
        token(text, end_, ScopeId::HeadingText);
        return;
      }
    }
    // Quote markers may repeat, as in `> > x`.
    while (at(pos) == '>') {
      token(pos, pos + 1, ScopeId::Definition);
      pos = skip_blanks(pos + 1);
    }
    // A bullet needs a blank after it, so `*emph*` is not a list item. An ordered marker is digits
    // followed by `.` or `)` and then a blank.
    if ((at(pos) == '-' || at(pos) == '*' || at(pos) == '+') && is_blank(at(pos + 1))) {
      token(pos, pos + 1, ScopeId::Definition);
      pos = skip_blanks(pos + 1);
    } else if (is_digit(at(pos))) {
      std::size_t run = pos;
      while (is_digit(at(run))) ++run;
      if ((at(run) == '.' || at(run) == ')') && is_blank(at(run + 1))) {
        token(pos, run + 1, ScopeId::Definition);
        pos = skip_blanks(run + 1);
      }
    }
    inline_text(pos);
  }

 private:
  void inline_text(std::size_t pos) {
    while (pos < end_) {
      const char c = line_[pos];
      if (c == '`') {
        std::size_t run = pos;
        while (at(run) == '`') ++run;
        const std::string_view ticks = line_.substr(pos, run - pos);
        // A backtick run is closed by the next equal run on this line. An unmatched run is skipped
        // as plain text.
        const std::size_t close_at = line_.substr(0, end_).find(ticks, run);
        if (close_at == std::string_view::npos) {
          pos = run;
          continue;
        }
        token(pos, close_at + ticks.size(), ScopeId::StringCode);
        pos = close_at + ticks.size();
        continue;
      }
      // A block comment left open moves `pos` to npos, which ends the loop.
      if (block_comment(pos)) continue;
      // `*` always marks emphasis. `_` and `~` do so only next to a non-word byte, so `snake_case`
      // is left alone. A single `~` is skipped unmarked; `~~` is marked.
      if ((c == '*' || c == '_' || c == '~') &&
          (c == '*' || pos == 0 || !is_word_byte(line_[pos - 1]) || !is_word_byte(at(pos + 1)))) {
        std::size_t run = pos;
        while (at(run) == c) ++run;
        if (c != '~' || run - pos >= 2) token(pos, run, ScopeId::Definition);
        pos = run;
        continue;
      }
      // For `[t](u)`, `](` is a separator, `u` the link and `)` a separator. When no `)` is found
      // before the line's end, the link runs to the line's end.
      if (c == ']' && at(pos + 1) == '(') {
        token(pos, pos + 2, ScopeId::Separator);
        const std::size_t close_at = line_.find(')', pos + 2);
        const std::size_t stop =
            close_at == std::string_view::npos || close_at > end_ ? end_ : close_at;
        token(pos + 2, stop, ScopeId::StringLink);
        token(stop, std::min(stop + 1, end_), ScopeId::Separator);
        pos = std::min(stop + 1, end_);
        continue;
      }
      if (c == '[' || c == ']') token(pos, pos + 1, ScopeId::Separator);
      ++pos;
    }
  }
};

}  // namespace

void lex_yaml_line(const Grammar& grammar, ParseState& state, std::string_view line,
                   std::vector<ScopeOp>& ops) {
  lex_line<YamlLexer>(grammar, state, line, ops);
}

void lex_markdown_line(const Grammar& grammar, ParseState& state, std::string_view line,
                       std::vector<ScopeOp>& ops) {
  lex_line<MarkdownLexer>(grammar, state, line, ops);
}

}  // namespace nimb::tui::syntax
