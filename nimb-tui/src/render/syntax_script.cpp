// The script lexer: Python, Ruby and the shells. Beyond what all code shares it reads prefixed and
// triple-quoted strings, heredocs, and the words that sigils mark.
#include <string>

#include "render/syntax_lexer.hpp"

namespace nimb::tui::syntax {

namespace {

class ScriptLexer : public LineLexer {
 public:
  using LineLexer::LineLexer;

  // Each form is tried in a fixed order, and the first that matches consumes bytes. Prefixed
  // strings are tested before plain words, so in `rb"x"` the letters are not taken as an
  // identifier.
  void lex(std::size_t pos) {
    const Sigils sigils = language_.names.sigils;
    // Carried from word to word through `quick` and `identifier`, so a word can change how a later
    // word on the same line is classed.
    Definition pending = Definition::None;
    while (pos < end_) {
      if (quick(pos, pending)) continue;
      const char c = line_[pos];
      if (is_blank(c)) {
        ++pos;
        continue;
      }
      if (block_comment(pos)) continue;
      // A line comment ends the lexing of this line; nothing after it is looked at.
      if (line_comment(pos)) return;
      std::size_t next = pos;
      if (word_byte(c) && !is_digit(c)) {
        if (prefixed_string(pos)) {
          // When `quoted` reports false, lexing of the line stops here, as it does at a line
          // comment.
          if (!quoted(pos, skip_prefix(pos), next)) return;
          pos = next;
          continue;
        }
        const std::size_t end = word_end(pos);
        pending = identifier(pos, end, pending);
        pos = end;
        continue;
      }
      if (language_.strings.quotes.find(c) != std::string_view::npos) {
        if (!quoted(pos, pos, next)) return;
        pos = next;
        continue;
      }
      // `<<<` is excluded, so a shell here-string is never read as a heredoc. When `heredoc` finds
      // no marker, the byte falls through to the later checks.
      if (language_.strings.form == StringForm::Heredoc && rest(pos).starts_with("<<") &&
          at(pos + 2) != '<' && heredoc(pos, next)) {
        pos = next;
        continue;
      }
      if (sigils == Sigils::Shell && c == '$') {
        pos = shell_variable(pos);
        continue;
      }
      if (sigils == Sigils::Ruby && (c == '@' || c == '$') &&
          (is_alpha(at(pos + 1)) || at(pos + 1) == '_' || at(pos + 1) == '@')) {
        // `@@name` skips both sigils before the word, while `@name` and `$name` skip one.
        const std::size_t end = word_end(pos + (at(pos + 1) == '@' ? 2 : 1));
        token(pos, end, ScopeId::Variable);
        pos = end;
        continue;
      }
      // Matches a symbol such as `:name`, but neither colon of `Foo::Bar`, because each of those
      // has a colon beside it.
      if (sigils == Sigils::Ruby && c == ':' && at(pos + 1) != ':' &&
          (pos == 0 || line_[pos - 1] != ':') && (is_alpha(at(pos + 1)) || at(pos + 1) == '_')) {
        const std::size_t end = word_end(pos + 1);
        token(pos, end, ScopeId::ConstantSymbol);
        pos = end;
        continue;
      }
      if (at_name(pos)) continue;
      pos = plain_code(pos);
    }
  }

 private:
  // Up to two prefix letters from `pos`; where they end.
  std::size_t skip_prefix(std::size_t pos) const noexcept {
    const std::string_view prefixes = language_.strings.prefixes;
    std::size_t p = pos;
    while (p < pos + 2 && prefixes.find(at(p)) != std::string_view::npos) ++p;
    return p;
  }

  // Whether a string with prefix letters (r"...", b'...', rb"...") starts at `pos`.
  bool prefixed_string(std::size_t pos) const noexcept {
    if (language_.strings.prefixes.empty()) return false;
    const std::size_t p = skip_prefix(pos);
    // For `rb"x"` the prefix ends two bytes on, at a quote. For `r = 1` it ends at a blank, so `r`
    // is lexed as an identifier.
    return p > pos && (at(p) == '"' || at(p) == '\'');
  }

  // A heredoc marker ("<<EOF", "<<-'EOF'", "<<~EOS"); false when `pos` starts none.
  bool heredoc(std::size_t pos, std::size_t& next) {
    std::size_t p = pos + 2;
    bool indented = false;
    if (at(p) == '-' || at(p) == '~') {
      indented = true;
      ++p;
    }
    // The name may be quoted, but only the same quote may close it, so `<<'EOF"` is not a marker.
    const char quote = (at(p) == '\'' || at(p) == '"') ? at(p) : '\0';
    if (quote != '\0') ++p;
    if (!is_alpha(at(p)) && at(p) != '_') return false;
    const std::size_t name_start = p;
    while (is_alpha(at(p)) || is_digit(at(p)) || at(p) == '_') ++p;
    const std::size_t name_end = p;
    if (quote != '\0') {
      if (at(p) != quote) return false;
      ++p;
    }
    // The whole marker, quotes and all, is one operator token. The bare name goes into `state_`,
    // together with whether the closing line may be indented.
    token(pos, p, ScopeId::Operator);
    state_.next_heredoc = line_.substr(name_start, name_end - name_start);
    state_.next_heredoc_indented = indented;
    next = p;
    return true;
  }

  // "$name", "${...}", "$1", "$?" and the like, or a lone "$"; where it ends.
  std::size_t shell_variable(std::size_t pos) {
    const char c = at(pos + 1);
    std::size_t end = pos + 1;
    if (c == '{') {
      // `${...}` runs to the first `}` on the line, or to the line's end when none lies before
      // `end_`.
      const std::size_t close_at = line_.find('}', pos);
      end = close_at == std::string_view::npos || close_at >= end_ ? end_ : close_at + 1;
    } else if (is_alpha(c) || c == '_') {
      end = word_end(pos + 1);
    } else if (c != '\0' &&
               (is_digit(c) || std::string_view("@*#?$!-").find(c) != std::string_view::npos)) {
      end = pos + 2;
    }
    // Only a lone `$` ends one byte on and becomes an operator; `$?` or `$1` take two bytes as a
    // variable.
    token(pos, end, end == pos + 1 ? ScopeId::Operator : ScopeId::Variable);
    return end;
  }
};

}  // namespace

void lex_script_line(const Grammar& grammar, ParseState& state, std::string_view line,
                     std::vector<ScopeOp>& ops) {
  lex_line<ScriptLexer>(grammar, state, line, ops);
}

}  // namespace nimb::tui::syntax
