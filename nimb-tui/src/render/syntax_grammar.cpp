// The grammar set: one configurable lexer for the C family, scripting languages and JSON, and
// line lexers of their own for YAML and Markdown, all emitting dotted scope names.
#include "render/syntax_grammar.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace nimb::tui::syntax {

namespace {

constexpr std::array<std::string_view, kScopeCount> kScopeNames = {
    "comment.line",
    "comment.block",
    "string.quoted",
    "string.quoted.triple",
    "string.quoted.raw",
    "string.template",
    "string.unquoted.heredoc",
    "string.unquoted.block",
    "string.other.link",
    "string.other.raw",
    "string.unquoted.plain",
    "constant.numeric",
    "keyword.operator",
    "keyword.operator.word",
    "keyword.control",
    "keyword.other",
    "keyword.control.directive",
    "storage.type",
    "storage.modifier",
    "entity.name.type",
    "support.type",
    "support.type.property-name",
    "entity.name.function",
    "support.function",
    "entity.name.function.decorator",
    "constant.language",
    "constant.other.symbol",
    "variable.other",
    "variable.other.key",
    "variable.other.anchor",
    "punctuation.separator",
    "punctuation.definition",
    "entity.name.section",
};

enum class LexerKind : std::uint8_t { Code, Yaml, Markdown };
enum class Definition : std::uint8_t { None, Function, Type };

struct WordList {
  ScopeId scope;
  std::string_view words;  // separated by spaces
};

// How the shared lexer reads one language.
struct LanguageSpec {
  std::string_view name;
  std::vector<std::string_view> extensions;
  LexerKind lexer = LexerKind::Code;
  std::string_view line_comment;  // anywhere outside strings
  bool hash_comment = false;      // "#" at the start of a word
  std::string_view block_open;
  std::string_view block_close;
  bool nested_blocks = false;
  std::string_view quotes = "\"'";
  std::string_view raw_quotes;    // quotes without escapes
  bool multiline_quotes = false;  // a quoted string runs on over line ends
  bool triple_quotes = false;
  std::string_view string_prefixes;  // letters that may stand before a quote
  bool rust_literals = false;        // raw strings r#".."#, byte strings, lifetimes
  bool cpp_raw = false;              // R"d(..)d"
  bool verbatim = false;             // @"..", a doubled quote inside
  bool backtick_raw = false;
  bool backtick_template = false;
  bool heredocs = false;
  bool dollar_variables = false;
  bool ruby_sigils = false;
  bool preprocessor = false;
  bool capital_types = false;
  bool json_keys = false;
  bool macros = false;              // name! calls
  std::string_view ident_extra;     // further identifier characters
  std::string_view ident_suffix;    // characters that may end an identifier
  std::optional<ScopeId> at_names;  // @name
  std::string_view operators = "+-*/%=<>!&|^~?:";
  std::string_view punctuation = "(){}[];,.";
  std::vector<WordList> words;
  std::string_view function_introducers;
  std::string_view type_introducers;
};

}  // namespace

// Byte kinds of the lexer's quick path; `kSpecial` marks a byte that may open anything else.
enum ByteKind : std::uint8_t {
  kOther = 0,
  kBlank = 1,
  kWord = 2,
  kDigit = 3,
  kOperatorByte = 4,
  kPunctuationByte = 5,
  kSpecial = 0x80,
};

struct Grammar {
  LanguageSpec spec;
  std::unordered_map<std::string_view, ScopeId> words;
  std::unordered_map<std::string_view, Definition> introducers;
  std::array<std::uint8_t, 256> bytes{};
};

namespace {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_byte(char c) noexcept {
  return is_alpha(c) || is_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line without its line feed (and a CR before it).
std::size_t content_end(std::string_view line) noexcept {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return end;
}

// Where a string that ends at `delimiter` ends (just after it), or npos.
std::size_t find_string_end(std::string_view line, std::size_t pos, std::string_view delimiter,
                            bool escapes, bool doubled) {
  while (pos < line.size()) {
    if (escapes && line[pos] == '\\') {
      pos += 2;
      continue;
    }
    if (line.substr(pos).starts_with(delimiter)) {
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

class LineLexer {
 public:
  LineLexer(const Grammar& grammar, ParseState& state, std::string_view line,
            std::vector<ScopeOp>& ops)
      : spec_(grammar.spec),
        grammar_(grammar),
        state_(state),
        line_(line),
        end_(content_end(line)),
        ops_(ops) {}

  void run() {
    std::size_t pos = resume();
    if (pos != std::string_view::npos) {
      switch (spec_.lexer) {
        case LexerKind::Code:
          code(pos);
          break;
        case LexerKind::Yaml:
          yaml(pos);
          break;
        case LexerKind::Markdown:
          markdown(pos);
          break;
      }
    }
    if (state_.mode == LexMode::Code && !state_.next_heredoc.empty()) {
      open(line_.size(), ScopeId::StringHeredoc);
      state_.mode = LexMode::Heredoc;
      state_.delimiter = std::move(state_.next_heredoc);
      state_.indented_end = state_.next_heredoc_indented;
      state_.next_heredoc.clear();
    }
  }

 private:
  void open(std::size_t pos, ScopeId scope) { ops_.push_back({pos, ScopeOpKind::Push, scope}); }
  void close(std::size_t pos, ScopeId scope) { ops_.push_back({pos, ScopeOpKind::Pop, scope}); }
  void token(std::size_t start, std::size_t end, ScopeId scope) {
    if (start >= end) return;
    open(start, scope);
    close(end, scope);
  }
  char at(std::size_t pos) const noexcept { return pos < line_.size() ? line_[pos] : '\0'; }
  std::string_view rest(std::size_t pos) const noexcept {
    return pos < line_.size() ? line_.substr(pos) : std::string_view();
  }
  bool word_byte(char c) const noexcept {
    return is_word_byte(c) || (c != '\0' && spec_.ident_extra.find(c) != std::string_view::npos);
  }
  std::size_t word_end(std::size_t pos) const noexcept {
    while (pos < end_ && word_byte(line_[pos])) ++pos;
    if (pos < end_ && !spec_.ident_suffix.empty() &&
        spec_.ident_suffix.find(line_[pos]) != std::string_view::npos && at(pos + 1) != '=')
      ++pos;
    return pos;
  }
  std::size_t skip_blanks(std::size_t pos) const noexcept {
    while (pos < end_ && (line_[pos] == ' ' || line_[pos] == '\t')) ++pos;
    return pos;
  }
  bool after_word(std::size_t pos) const noexcept { return pos > 0 && word_byte(line_[pos - 1]); }

  // Carries an open construct into this line; where code resumes, or npos when the whole line
  // stays inside it.
  std::size_t resume() {
    switch (state_.mode) {
      case LexMode::Code:
        return 0;
      case LexMode::BlockComment: {
        const std::size_t close_at = block_comment_end(0);
        if (close_at == std::string_view::npos) return close_at;
        close(close_at, ScopeId::CommentBlock);
        state_.mode = LexMode::Code;
        return close_at;
      }
      case LexMode::Delimited:
      case LexMode::Template: {
        const std::size_t close_at = state_.mode == LexMode::Template
                                         ? template_end(0)
                                         : find_string_end(line_, 0, state_.delimiter,
                                                           state_.escapes, state_.doubled_quotes);
        if (close_at == std::string_view::npos) return close_at;
        close(close_at, state_.open_scope);
        state_.mode = LexMode::Code;
        return close_at;
      }
      case LexMode::Heredoc: {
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
        if (first == end_ || first > state_.indent) return std::string_view::npos;
        close(0, ScopeId::StringBlock);
        state_.mode = LexMode::Code;
        return 0;
      }
      case LexMode::Fence: {
        const std::size_t first = skip_blanks(0);
        const std::string_view body = line_.substr(first, end_ - first);
        const char mark = state_.delimiter.front();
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

  // Just after the close of the block comment that is open at `pos`, or npos.
  std::size_t block_comment_end(std::size_t pos) {
    while (pos < line_.size()) {
      if (spec_.nested_blocks && rest(pos).starts_with(spec_.block_open)) {
        ++state_.depth;
        pos += spec_.block_open.size();
      } else if (rest(pos).starts_with(spec_.block_close)) {
        pos += spec_.block_close.size();
        if (state_.depth <= 1) {
          state_.depth = 0;
          return pos;
        }
        --state_.depth;
      } else {
        ++pos;
      }
    }
    return std::string_view::npos;
  }

  // Just after the backtick that ends the template string open at `pos`, or npos; the
  // interpolations in between stay inside the string.
  std::size_t template_end(std::size_t pos) {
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

  // A string from `start` whose body begins at `body` and ends at `delimiter`; false when it runs
  // on to the next line.
  bool delimited(std::size_t start, std::size_t body, std::string_view delimiter, ScopeId scope,
                 bool escapes, bool doubled, std::size_t& pos) {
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

  // A one-line quoted string from `start`, its opening quote at `quote`.
  bool quoted(std::size_t start, std::size_t quote, std::size_t& pos) {
    const char q = line_[quote];
    const bool escapes = spec_.raw_quotes.find(q) == std::string_view::npos;
    if (spec_.triple_quotes && rest(quote).starts_with(std::string(3, q))) {
      return delimited(start, quote + 3, std::string(3, q), ScopeId::StringTriple, true, false,
                       pos);
    }
    const std::size_t close_at = find_string_end(
        line_.substr(0, end_), quote + 1, std::string_view(&line_[quote], 1), escapes, false);
    if (close_at == std::string_view::npos && spec_.multiline_quotes) {
      return delimited(start, quote + 1, std::string_view(&line_[quote], 1), ScopeId::StringQuoted,
                       escapes, false, pos);
    }
    const std::size_t stop = close_at == std::string_view::npos ? end_ : close_at;
    ScopeId scope = ScopeId::StringQuoted;
    if (spec_.json_keys && at(skip_blanks(stop)) == ':') scope = ScopeId::PropertyName;
    token(start, stop, scope);
    pos = stop;
    return true;
  }

  // Literals that begin with a letter: raw and prefixed strings. False when none starts here.
  bool prefixed_literal(std::size_t pos, std::size_t& next, bool& line_done) {
    line_done = false;
    if (spec_.rust_literals) {
      std::size_t p = pos;
      if (at(p) == 'b') ++p;
      if (at(p) == 'r' && (at(p + 1) == '"' || at(p + 1) == '#')) {
        std::size_t q = p + 1;
        while (at(q) == '#') ++q;
        if (at(q) == '"') {
          std::string delimiter = "\"" + std::string(q - p - 1, '#');
          line_done = !delimited(pos, q + 1, delimiter, ScopeId::StringRaw, false, false, next);
          return true;
        }
      }
      if (p > pos && (at(p) == '"' || at(p) == '\'')) {
        line_done = !quoted(pos, p, next);
        return true;
      }
    }
    if (spec_.cpp_raw) {
      std::size_t p = pos;
      if (rest(p).starts_with("u8")) {
        p += 2;
      } else if (at(p) == 'u' || at(p) == 'U' || at(p) == 'L') {
        ++p;
      }
      if (at(p) == 'R' && at(p + 1) == '"') {
        const std::size_t paren = line_.find('(', p + 2);
        if (paren != std::string_view::npos && paren < end_ && paren - (p + 2) <= 16) {
          const std::string delimiter =
              ")" + std::string(line_.substr(p + 2, paren - p - 2)) + "\"";
          line_done = !delimited(pos, paren + 1, delimiter, ScopeId::StringRaw, false, false, next);
          return true;
        }
      }
    }
    if (!spec_.string_prefixes.empty()) {
      std::size_t p = pos;
      while (p < pos + 2 && spec_.string_prefixes.find(at(p)) != std::string_view::npos) ++p;
      if (p > pos && (at(p) == '"' || at(p) == '\'')) {
        line_done = !quoted(pos, p, next);
        return true;
      }
    }
    return false;
  }

  // A heredoc marker ("<<EOF", "<<-'EOF'", "<<~EOS"); false when `pos` starts none.
  bool heredoc(std::size_t pos, std::size_t& next) {
    std::size_t p = pos + 2;
    bool indented = false;
    if (at(p) == '-' || at(p) == '~') {
      indented = true;
      ++p;
    }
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
    token(pos, p, ScopeId::Operator);
    state_.next_heredoc = line_.substr(name_start, name_end - name_start);
    state_.next_heredoc_indented = indented;
    next = p;
    return true;
  }

  std::size_t number_end(std::size_t pos) const noexcept {
    while (pos < end_) {
      const char c = line_[pos];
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

  void identifier(std::size_t pos, std::size_t end, Definition& pending) {
    const std::string_view word = line_.substr(pos, end - pos);
    if (spec_.macros && at(end) == '!' && at(end + 1) != '=') {
      token(pos, end + 1, ScopeId::FunctionName);
      return;
    }
    if (const auto found = grammar_.words.find(word); found != grammar_.words.end()) {
      token(pos, end, found->second);
      if (const auto intro = grammar_.introducers.find(word); intro != grammar_.introducers.end())
        pending = intro->second;
      return;
    }
    if (pending != Definition::None) {
      token(pos, end, pending == Definition::Function ? ScopeId::FunctionName : ScopeId::TypeName);
      pending = Definition::None;
      return;
    }
    if (at(skip_blanks(end)) == '(') {
      token(pos, end, ScopeId::FunctionName);
    } else if (spec_.capital_types && word[0] >= 'A' && word[0] <= 'Z' &&
               std::ranges::any_of(word, [](char c) { return c >= 'a' && c <= 'z'; })) {
      token(pos, end, ScopeId::TypeName);
    }
  }

  void variable(std::size_t pos, std::size_t& next) {
    const char c = at(pos + 1);
    std::size_t end = pos + 1;
    if (c == '{') {
      const std::size_t close_at = line_.find('}', pos);
      end = close_at == std::string_view::npos || close_at >= end_ ? end_ : close_at + 1;
    } else if (is_alpha(c) || c == '_') {
      end = word_end(pos + 1);
    } else if (c != '\0' &&
               (is_digit(c) || std::string_view("@*#?$!-").find(c) != std::string_view::npos)) {
      end = pos + 2;
    }
    if (end == pos + 1) {
      token(pos, end, ScopeId::Operator);
    } else {
      token(pos, end, ScopeId::Variable);
    }
    next = end;
  }

  // Operator characters from `pos` up to a comment start; where they end.
  std::size_t operator_run(std::size_t pos) {
    std::size_t end = pos + 1;
    while (end < end_ && spec_.operators.find(line_[end]) != std::string_view::npos &&
           !(!spec_.line_comment.empty() && rest(end).starts_with(spec_.line_comment)) &&
           !(!spec_.block_open.empty() && rest(end).starts_with(spec_.block_open)))
      ++end;
    token(pos, end, ScopeId::Operator);
    return end;
  }

  void code(std::size_t pos) {
    Definition pending = Definition::None;
    const std::size_t first = skip_blanks(0);
    while (pos < end_) {
      const char c = line_[pos];
      // Most bytes open nothing but a word, a number, an operator or a punctuation mark.
      switch (grammar_.bytes[static_cast<unsigned char>(c)]) {
        case kBlank:
        case kOther:
          ++pos;
          continue;
        case kWord: {
          const std::size_t end = word_end(pos);
          identifier(pos, end, pending);
          pos = end;
          continue;
        }
        case kDigit: {
          if (after_word(pos)) break;
          const std::size_t end = number_end(pos);
          token(pos, end, ScopeId::Number);
          pos = end;
          continue;
        }
        case kOperatorByte:
          pos = operator_run(pos);
          continue;
        case kPunctuationByte:
          token(pos, pos + 1, ScopeId::Separator);
          ++pos;
          continue;
        default:
          break;
      }
      if (is_blank(c)) {
        ++pos;
        continue;
      }
      if (!spec_.block_open.empty() && rest(pos).starts_with(spec_.block_open)) {
        open(pos, ScopeId::CommentBlock);
        state_.depth = 1;
        const std::size_t close_at = block_comment_end(pos + spec_.block_open.size());
        if (close_at == std::string_view::npos) {
          state_.mode = LexMode::BlockComment;
          return;
        }
        close(close_at, ScopeId::CommentBlock);
        pos = close_at;
        continue;
      }
      if ((!spec_.line_comment.empty() && rest(pos).starts_with(spec_.line_comment)) ||
          (spec_.hash_comment && c == '#' &&
           (pos == 0 || is_blank(line_[pos - 1]) || line_[pos - 1] == ';'))) {
        token(pos, end_, ScopeId::CommentLine);
        return;
      }
      if (spec_.preprocessor && c == '#' && pos == first) {
        const std::size_t name = skip_blanks(pos + 1);
        const std::size_t name_end = word_end(name);
        token(pos, name_end, ScopeId::Directive);
        pos = skip_blanks(name_end);
        if (at(pos) == '<') {
          const std::size_t close_at = line_.find('>', pos);
          if (close_at != std::string_view::npos && close_at < end_) {
            token(pos, close_at + 1, ScopeId::StringQuoted);
            pos = close_at + 1;
          }
        }
        continue;
      }
      std::size_t next = pos;
      if (word_byte(c) && !is_digit(c)) {
        bool line_done = false;
        if (prefixed_literal(pos, next, line_done)) {
          if (line_done) return;
          pos = next;
          continue;
        }
        const std::size_t end = word_end(pos);
        identifier(pos, end, pending);
        pos = end;
        continue;
      }
      if (spec_.verbatim && (rest(pos).starts_with("@\"") || rest(pos).starts_with("$@\"") ||
                             rest(pos).starts_with("@$\""))) {
        const std::size_t quote = line_.find('"', pos);
        if (!delimited(pos, quote + 1, "\"", ScopeId::StringRaw, false, true, next)) return;
        pos = next;
        continue;
      }
      if (spec_.rust_literals && c == '\'') {
        const std::size_t body = pos + 1;
        std::size_t stop = std::string_view::npos;
        if (at(body) == '\\') {
          stop = find_string_end(line_.substr(0, end_), body, "'", true, false);
        } else if (body < end_) {
          std::size_t len = 1;
          while (body + len < end_ &&
                 (static_cast<unsigned char>(line_[body + len]) & 0xC0) == 0x80)
            ++len;
          if (at(body + len) == '\'') stop = body + len + 1;
        }
        if (stop != std::string_view::npos) {
          token(pos, stop, ScopeId::StringQuoted);
          pos = stop;
        } else {
          const std::size_t end = std::max(word_end(body), body);
          token(pos, end, ScopeId::StorageModifier);
          pos = end;
        }
        continue;
      }
      if (spec_.quotes.find(c) != std::string_view::npos) {
        if (!quoted(pos, pos, next)) return;
        pos = next;
        continue;
      }
      if (c == '`' && spec_.backtick_raw) {
        if (!delimited(pos, pos + 1, "`", ScopeId::StringRaw, false, false, next)) return;
        pos = next;
        continue;
      }
      if (c == '`' && spec_.backtick_template) {
        state_.depth = 0;
        const std::size_t close_at = template_end(pos + 1);
        if (close_at == std::string_view::npos) {
          open(pos, ScopeId::StringTemplate);
          state_.mode = LexMode::Template;
          state_.open_scope = ScopeId::StringTemplate;
          return;
        }
        token(pos, close_at, ScopeId::StringTemplate);
        pos = close_at;
        continue;
      }
      if (spec_.heredocs && rest(pos).starts_with("<<") && at(pos + 2) != '<' &&
          heredoc(pos, next)) {
        pos = next;
        continue;
      }
      if (spec_.dollar_variables && c == '$') {
        variable(pos, next);
        pos = next;
        continue;
      }
      if (spec_.ruby_sigils && (c == '@' || c == '$') &&
          (is_alpha(at(pos + 1)) || at(pos + 1) == '_' || at(pos + 1) == '@')) {
        const std::size_t end = word_end(pos + (at(pos + 1) == '@' ? 2 : 1));
        token(pos, end, ScopeId::Variable);
        pos = end;
        continue;
      }
      if (spec_.ruby_sigils && c == ':' && at(pos + 1) != ':' &&
          (pos == 0 || line_[pos - 1] != ':') && (is_alpha(at(pos + 1)) || at(pos + 1) == '_')) {
        const std::size_t end = word_end(pos + 1);
        token(pos, end, ScopeId::ConstantSymbol);
        pos = end;
        continue;
      }
      if (spec_.at_names && c == '@' && (is_alpha(at(pos + 1)) || at(pos + 1) == '_')) {
        std::size_t end = word_end(pos + 1);
        while (at(end) == '.' && is_alpha(at(end + 1))) end = word_end(end + 1);
        token(pos, end, *spec_.at_names);
        pos = end;
        continue;
      }
      if ((is_digit(c) || (c == '.' && is_digit(at(pos + 1)))) && !after_word(pos)) {
        const std::size_t end = number_end(pos);
        token(pos, end, ScopeId::Number);
        pos = end;
        continue;
      }
      if (spec_.operators.find(c) != std::string_view::npos) {
        pos = operator_run(pos);
        continue;
      }
      if (spec_.punctuation.find(c) != std::string_view::npos) {
        token(pos, pos + 1, ScopeId::Separator);
      }
      ++pos;
    }
  }

  // A YAML scalar in block or flow context, [start, end) already trimmed.
  void yaml_scalar(std::size_t start, std::size_t end) {
    if (start >= end) return;
    const std::string_view text = line_.substr(start, end - start);
    static constexpr std::array<std::string_view, 13> kConstants = {
        "true", "false", "null",  "~",    "yes",  "no",   "on",
        "off",  "True",  "False", "Null", "TRUE", "FALSE"};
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

  // The value part of a YAML line from `pos`.
  void yaml_value(std::size_t pos, std::size_t indent) {
    bool flow = false;
    while (pos < end_) {
      pos = skip_blanks(pos);
      if (pos >= end_) return;
      const char c = line_[pos];
      if (c == '#' && (pos == 0 || is_blank(line_[pos - 1]))) {
        token(pos, end_, ScopeId::CommentLine);
        return;
      }
      if (c == '"' || c == '\'') {
        const std::size_t close_at = find_string_end(
            line_.substr(0, end_), pos + 1, std::string_view(&line_[pos], 1), c == '"', c == '\'');
        const std::size_t stop = close_at == std::string_view::npos ? end_ : close_at;
        token(pos, stop, ScopeId::StringQuoted);
        pos = stop;
        continue;
      }
      if (c == '&' || c == '*') {
        const std::size_t end = std::min(line_.find_first_of(" \t,]}", pos), end_);
        token(pos, end, ScopeId::VariableAnchor);
        pos = end;
        continue;
      }
      if (!flow && (c == '|' || c == '>')) {
        std::size_t end = pos + 1;
        while (end < end_ && (is_digit(line_[end]) || line_[end] == '+' || line_[end] == '-'))
          ++end;
        const std::size_t after = skip_blanks(end);
        if (after == end_ || line_[after] == '#') {
          token(pos, end, ScopeId::Definition);
          if (after < end_) token(after, end_, ScopeId::CommentLine);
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
      while (end < end_ && !(line_[end] == '#' && is_blank(line_[end - 1])) &&
             !(flow && std::string_view(",[]{}").find(line_[end]) != std::string_view::npos))
        ++end;
      std::size_t trimmed = end;
      while (trimmed > pos && is_blank(line_[trimmed - 1])) --trimmed;
      if (flow) {
        const std::size_t colon = line_.substr(pos, trimmed - pos).find(": ");
        if (colon != std::string_view::npos) {
          token(pos, pos + colon, ScopeId::VariableKey);
          token(pos + colon, pos + colon + 1, ScopeId::Separator);
          yaml_scalar(skip_blanks(pos + colon + 1), trimmed);
          pos = end;
          continue;
        }
      }
      yaml_scalar(pos, trimmed);
      pos = end;
    }
  }

  void yaml(std::size_t pos) {
    const std::size_t indent = skip_blanks(pos);
    pos = indent;
    if (pos == 0 && (rest(0).starts_with("---") || rest(0).starts_with("...")) &&
        (end_ == 3 || is_blank(at(3)))) {
      token(0, 3, ScopeId::Separator);
      yaml_value(3, 0);
      return;
    }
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
    if (key_end != std::string_view::npos && key_end > pos) {
      token(pos, key_end, ScopeId::VariableKey);
      const std::size_t colon = skip_blanks(key_end);
      token(colon, colon + 1, ScopeId::Separator);
      pos = colon + 1;
    }
    yaml_value(pos, indent);
  }

  void markdown_inline(std::size_t pos) {
    while (pos < end_) {
      const char c = line_[pos];
      if (c == '`') {
        std::size_t run = pos;
        while (at(run) == '`') ++run;
        const std::string_view ticks = line_.substr(pos, run - pos);
        const std::size_t close_at = line_.substr(0, end_).find(ticks, run);
        if (close_at == std::string_view::npos) {
          pos = run;
          continue;
        }
        token(pos, close_at + ticks.size(), ScopeId::StringCode);
        pos = close_at + ticks.size();
        continue;
      }
      if (rest(pos).starts_with("<!--")) {
        open(pos, ScopeId::CommentBlock);
        state_.depth = 1;
        const std::size_t close_at = block_comment_end(pos + 4);
        if (close_at == std::string_view::npos) {
          state_.mode = LexMode::BlockComment;
          return;
        }
        close(close_at, ScopeId::CommentBlock);
        pos = close_at;
        continue;
      }
      if ((c == '*' || c == '_' || c == '~') &&
          (c == '*' || pos == 0 || !is_word_byte(line_[pos - 1]) || !is_word_byte(at(pos + 1)))) {
        std::size_t run = pos;
        while (at(run) == c) ++run;
        if (c != '~' || run - pos >= 2) token(pos, run, ScopeId::Definition);
        pos = run;
        continue;
      }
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

  void markdown(std::size_t pos) {
    if (pos != 0) {
      markdown_inline(pos);
      return;
    }
    const std::size_t first = skip_blanks(0);
    if (first <= 3 && (rest(first).starts_with("```") || rest(first).starts_with("~~~"))) {
      const char mark = line_[first];
      std::size_t run = first;
      while (at(run) == mark) ++run;
      const std::string_view info = line_.substr(run, end_ - run);
      if (mark == '~' || info.find('`') == std::string_view::npos) {
        token(first, run, ScopeId::Definition);
        const std::size_t info_start = skip_blanks(run);
        token(info_start, end_, ScopeId::KeywordOther);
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
      if (run - pos <= 6 && (run == end_ || is_blank(at(run)))) {
        token(pos, run, ScopeId::Definition);
        const std::size_t text = skip_blanks(run);
        token(text, end_, ScopeId::HeadingText);
        return;
      }
    }
    while (at(pos) == '>') {
      token(pos, pos + 1, ScopeId::Definition);
      pos = skip_blanks(pos + 1);
    }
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
    markdown_inline(pos);
  }

  const LanguageSpec& spec_;
  const Grammar& grammar_;
  ParseState& state_;
  std::string_view line_;
  std::size_t end_;
  std::vector<ScopeOp>& ops_;
};

using enum ScopeId;

constexpr std::string_view kCTypes =
    "void char short int long float double signed unsigned bool _Bool size_t ssize_t int8_t "
    "int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t";
constexpr std::string_view kCControl =
    "if else for while do switch case default break continue return goto";
constexpr std::string_view kCModifiers =
    "const static extern volatile register inline restrict auto";
constexpr std::string_view kJsControl =
    "if else for while do switch case default break continue return throw try catch finally "
    "await yield import export from as with";
constexpr std::string_view kJsOther = "new delete in of typeof instanceof void this super";
constexpr std::string_view kJsStorage = "var let const function class extends static async";
constexpr std::string_view kJsConstants = "true false null undefined NaN Infinity";

LanguageSpec c_family(std::string_view name, std::vector<std::string_view> extensions) {
  LanguageSpec spec;
  spec.name = name;
  spec.extensions = std::move(extensions);
  spec.line_comment = "//";
  spec.block_open = "/*";
  spec.block_close = "*/";
  return spec;
}

LanguageSpec javascript_like(std::string_view name, std::vector<std::string_view> extensions) {
  LanguageSpec spec = c_family(name, std::move(extensions));
  spec.backtick_template = true;
  spec.capital_types = true;
  spec.ident_extra = "$";
  spec.at_names = Decorator;
  spec.words = {{Control, kJsControl},
                {KeywordOther, kJsOther},
                {StorageType, kJsStorage},
                {ConstantLanguage, kJsConstants},
                {SupportFunction, "console require"}};
  spec.function_introducers = "function";
  spec.type_introducers = "class extends";
  return spec;
}

std::vector<LanguageSpec> language_specs() {
  std::vector<LanguageSpec> specs;

  LanguageSpec c = c_family("c", {"c", "h"});
  c.preprocessor = true;
  c.words = {{Control, kCControl},
             {StorageType, kCTypes},
             {StorageType, "struct union enum typedef"},
             {StorageModifier, kCModifiers},
             {KeywordOther, "sizeof"},
             {ConstantLanguage, "NULL true false"}};
  c.type_introducers = "struct union enum";
  specs.push_back(c);

  LanguageSpec cpp = c_family("c++", {"cc", "cpp", "cxx", "hpp", "hh", "hxx", "c++", "h++"});
  cpp.preprocessor = true;
  cpp.cpp_raw = true;
  cpp.capital_types = true;
  cpp.words = {{Control, kCControl},
               {Control, "try catch throw co_await co_return co_yield"},
               {StorageType, kCTypes},
               {StorageType,
                "class struct union enum typedef using namespace template typename "
                "concept wchar_t char8_t char16_t char32_t"},
               {StorageModifier, kCModifiers},
               {StorageModifier,
                "constexpr consteval constinit virtual override final mutable "
                "explicit friend noexcept public private protected thread_local"},
               {KeywordOther,
                "new delete this operator sizeof alignof decltype static_cast "
                "dynamic_cast const_cast reinterpret_cast requires"},
               {ConstantLanguage, "true false nullptr NULL"},
               {SupportType, "std string string_view vector map optional size_t"}};
  cpp.type_introducers = "class struct union enum namespace concept";
  specs.push_back(cpp);

  LanguageSpec cs = c_family("c#", {"cs"});
  cs.verbatim = true;
  cs.preprocessor = true;
  cs.capital_types = true;
  cs.words = {{Control,
               "if else for foreach while do switch case default break continue "
               "return throw try catch finally goto yield await using lock"},
              {StorageType,
               "class struct interface enum record namespace delegate event var "
               "void int uint long ulong short ushort byte sbyte char bool float "
               "double decimal string object dynamic"},
              {StorageModifier,
               "public private protected internal static readonly const "
               "virtual override abstract sealed async partial ref out in "
               "params extern unsafe volatile new"},
              {KeywordOther, "this base typeof sizeof nameof is as get set init"},
              {ConstantLanguage, "true false null"}};
  cs.type_introducers = "class struct interface enum record";
  specs.push_back(cs);

  LanguageSpec java = c_family("java", {"java"});
  java.capital_types = true;
  java.at_names = StorageType;
  java.words = {{Control,
                 "if else for while do switch case default break continue return "
                 "throw try catch finally assert yield"},
                {StorageType,
                 "class interface enum record extends implements package import "
                 "void int long short byte char boolean float double var"},
                {StorageModifier,
                 "public private protected static final abstract native "
                 "synchronized transient volatile strictfp sealed throws"},
                {KeywordOther, "new this super instanceof"},
                {ConstantLanguage, "true false null"}};
  java.type_introducers = "class interface enum record extends implements";
  specs.push_back(java);

  LanguageSpec go = c_family("go", {"go"});
  go.backtick_raw = true;
  go.quotes = "\"'";
  go.words = {{Control,
               "if else for range switch case default break continue return goto "
               "fallthrough defer go select"},
              {StorageType, "var const type struct interface map chan func package import"},
              {SupportType,
               "int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 uintptr "
               "float32 float64 complex64 complex128 string bool byte rune error any"},
              {SupportFunction, "make new len cap append copy delete panic recover print println"},
              {ConstantLanguage, "true false nil iota"}};
  go.function_introducers = "func";
  go.type_introducers = "type";
  specs.push_back(go);

  LanguageSpec rust = c_family("rust", {"rs"});
  rust.nested_blocks = true;
  rust.quotes = "\"";
  rust.multiline_quotes = true;
  rust.rust_literals = true;
  rust.capital_types = true;
  rust.macros = true;
  rust.words = {{Control, "if else for while loop match break continue return await yield"},
                {KeywordOther,
                 "as in use mod crate super self Self where unsafe move ref dyn "
                 "impl extern"},
                {StorageType, "fn let struct enum trait type union"},
                {StorageModifier, "pub mut const static async"},
                {SupportType,
                 "i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool "
                 "char str String Vec Option Result Box"},
                {ConstantLanguage, "true false None Some Ok Err"}};
  rust.function_introducers = "fn";
  rust.type_introducers = "struct enum trait type union";
  specs.push_back(rust);

  specs.push_back(javascript_like("javascript", {"js", "mjs", "cjs", "jsx"}));

  LanguageSpec ts = javascript_like("typescript", {"ts", "tsx", "mts", "cts"});
  ts.words.push_back({StorageType, "interface type enum namespace declare abstract implements"});
  ts.words.push_back({StorageModifier, "public private protected readonly keyof infer is"});
  ts.words.push_back({SupportType, "number string boolean any unknown never object symbol bigint"});
  ts.type_introducers = "class extends interface type enum implements";
  specs.push_back(ts);

  LanguageSpec json;
  json.name = "json";
  json.extensions = {"json", "jsonc"};
  json.quotes = "\"";
  json.json_keys = true;
  json.operators = "-";
  json.punctuation = "{}[],:";
  json.words = {{ConstantLanguage, "true false null"}};
  specs.push_back(json);

  LanguageSpec python;
  python.name = "python";
  python.extensions = {"py", "pyi", "pyw"};
  python.line_comment = "#";
  python.triple_quotes = true;
  python.string_prefixes = "rRbBfFuU";
  python.capital_types = true;
  python.at_names = Decorator;
  python.operators = "+-*/%=<>!&|^~@";
  python.punctuation = "(){}[];,.:";
  python.words = {{Control,
                   "if elif else for while break continue return try except finally "
                   "raise with as pass yield await import from assert del global "
                   "nonlocal match case"},
                  {OperatorWord, "and or not in is"},
                  {StorageType, "def class lambda async"},
                  {SupportFunction, "print len range open isinstance super"},
                  {SupportType, "int float str bool list dict set tuple bytes object"},
                  {ConstantLanguage, "True False None"},
                  {Variable, "self cls"}};
  python.function_introducers = "def";
  python.type_introducers = "class";
  specs.push_back(python);

  LanguageSpec ruby;
  ruby.name = "ruby";
  ruby.extensions = {"rb", "rake", "gemspec"};
  ruby.line_comment = "#";
  ruby.block_open = "=begin";
  ruby.block_close = "=end";
  ruby.multiline_quotes = true;
  ruby.raw_quotes = "'";
  ruby.heredocs = true;
  ruby.ruby_sigils = true;
  ruby.capital_types = true;
  ruby.ident_suffix = "?!";
  ruby.operators = "+-*/%=<>!&|^~?";
  ruby.punctuation = "(){}[];,.:";
  ruby.words = {{Control,
                 "if elsif else unless while until for in do end case when then "
                 "break next redo retry return yield begin rescue ensure raise"},
                {OperatorWord, "and or not"},
                {StorageType, "def class module"},
                {KeywordOther,
                 "self super alias undef defined? require require_relative "
                 "include extend attr_reader attr_writer attr_accessor"},
                {SupportFunction, "puts print p"},
                {ConstantLanguage, "true false nil"}};
  ruby.function_introducers = "def";
  ruby.type_introducers = "class module";
  specs.push_back(ruby);

  LanguageSpec bash;
  bash.name = "bash";
  bash.extensions = {"sh", "bash", "zsh", "ksh"};
  bash.hash_comment = true;
  bash.multiline_quotes = true;
  bash.raw_quotes = "'";
  bash.heredocs = true;
  bash.dollar_variables = true;
  bash.ident_extra = "-";
  bash.operators = "=<>!&|";
  bash.punctuation = "(){}[];";
  bash.words = {{Control,
                 "if then else elif fi for in do done while until case esac "
                 "function return break continue select"},
                {StorageModifier, "local export readonly declare typeset"},
                {SupportFunction,
                 "echo printf cd exit read set unset shift source test eval "
                 "exec trap"}};
  bash.function_introducers = "function";
  specs.push_back(bash);

  LanguageSpec yaml;
  yaml.name = "yaml";
  yaml.extensions = {"yml", "yaml"};
  yaml.lexer = LexerKind::Yaml;
  specs.push_back(yaml);

  LanguageSpec markdown;
  markdown.name = "markdown";
  markdown.extensions = {"md", "markdown"};
  markdown.lexer = LexerKind::Markdown;
  markdown.block_open = "<!--";
  markdown.block_close = "-->";
  specs.push_back(markdown);

  return specs;
}

std::array<std::uint8_t, 256> byte_kinds(const LanguageSpec& spec) {
  std::array<std::uint8_t, 256> kinds{};
  const auto mark = [&](std::string_view chars, std::uint8_t kind) {
    for (const char c : chars) kinds[static_cast<unsigned char>(c)] = kind;
  };
  for (std::size_t b = 0; b < kinds.size(); ++b) {
    const char c = static_cast<char>(b);
    if (is_digit(c)) {
      kinds[b] = kDigit;
    } else if (is_word_byte(c) || spec.ident_extra.find(c) != std::string_view::npos) {
      kinds[b] = kWord;
    }
  }
  mark(" \t\r\n", kBlank);
  mark(spec.punctuation, kPunctuationByte);
  mark(spec.operators, kOperatorByte);
  const auto special = [&](std::string_view chars) {
    for (const char c : chars) kinds[static_cast<unsigned char>(c)] |= kSpecial;
  };
  special(spec.block_open.substr(0, 1));
  special(spec.line_comment.substr(0, 1));
  special(spec.quotes);
  special(spec.string_prefixes);
  special("`.");  // template and raw strings; a number such as .5
  if (spec.hash_comment || spec.preprocessor) special("#");
  if (spec.rust_literals) special("'br");
  if (spec.cpp_raw) special("uULR");
  if (spec.verbatim || spec.dollar_variables || spec.ruby_sigils) special("$@");
  if (spec.ruby_sigils) special(":");
  if (spec.at_names) special("@");
  if (spec.heredocs) special("<");
  return kinds;
}

struct GrammarSet {
  std::vector<std::unique_ptr<Grammar>> grammars;
  std::unordered_map<std::string_view, const Grammar*> by_token;
};

const GrammarSet& grammar_set() {
  static const GrammarSet set = [] {
    GrammarSet built;
    for (LanguageSpec& spec : language_specs()) {
      auto grammar = std::make_unique<Grammar>();
      grammar->spec = std::move(spec);
      for (const WordList& list : grammar->spec.words) {
        for (const std::string_view word : split_words(list.words))
          grammar->words.try_emplace(word, list.scope);
      }
      for (const std::string_view word : split_words(grammar->spec.function_introducers))
        grammar->introducers.try_emplace(word, Definition::Function);
      for (const std::string_view word : split_words(grammar->spec.type_introducers))
        grammar->introducers.try_emplace(word, Definition::Type);
      grammar->bytes = byte_kinds(grammar->spec);
      built.by_token.try_emplace(grammar->spec.name, grammar.get());
      built.grammars.push_back(std::move(grammar));
    }
    // Names win over extensions.
    for (const auto& grammar : built.grammars) {
      for (const std::string_view extension : grammar->spec.extensions)
        built.by_token.try_emplace(extension, grammar.get());
    }
    return built;
  }();
  return set;
}

bool is_scope_atom_byte(char c) noexcept {
  return is_alpha(c) || is_digit(c) || c == '_' || c == '-' || c == '+' || c == '#';
}

}  // namespace

std::string_view scope_name(ScopeId scope) noexcept {
  return kScopeNames[static_cast<std::size_t>(scope)];
}

bool is_valid_scope(std::string_view text) noexcept {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i - 1] == '.') return false;
    } else if (!is_scope_atom_byte(text[i])) {
      return false;
    }
  }
  return true;
}

bool scope_is_prefix(ScopeName prefix, ScopeName scope) noexcept {
  return scope.text.starts_with(prefix.text) &&
         (scope.text.size() == prefix.text.size() || scope.text[prefix.text.size()] == '.');
}

bool apply_op(std::vector<ScopeId>& stack, const ScopeOp& op) {
  if (op.kind == ScopeOpKind::Push) {
    if (stack.size() >= kMaxScopeDepth) return false;
    stack.push_back(op.scope);
    return true;
  }
  if (stack.empty()) return false;
  stack.pop_back();
  return true;
}

const Grammar* find_grammar(std::string_view token) {
  const GrammarSet& set = grammar_set();
  const auto found = set.by_token.find(token);
  return found == set.by_token.end() ? nullptr : found->second;
}

std::string_view grammar_name(const Grammar& grammar) noexcept { return grammar.spec.name; }

std::span<const std::string_view> grammar_extensions(const Grammar& grammar) noexcept {
  return grammar.spec.extensions;
}

bool parse_line(const Grammar& grammar, ParseState& state, std::string_view line,
                std::vector<ScopeOp>& ops) {
  LineLexer(grammar, state, line, ops).run();
  return true;
}

}  // namespace nimb::tui::syntax
