// What the family lexers share: a grammar as built from its language's data, and the line lexer
// every family extends, which carries open constructs from line to line, emits the scope operations
// and reads the pieces that several families write alike (quoted strings, block and line
// comments, words, numbers, operators). The small readers are defined here so that each family's
// loop inlines them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/syntax_grammar.hpp"
#include "render/syntax_languages.hpp"

namespace nimb::tui::syntax {

enum class Definition : std::uint8_t { None, Function, Type };

// Byte kinds of the code lexers' quick path; `kSpecial` marks a byte that may open anything else.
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
  const Language* language = nullptr;
  std::vector<std::string_view> extensions;
  std::unordered_map<std::string_view, ScopeId> words;
  std::unordered_map<std::string_view, Definition> introducers;
  std::array<std::uint8_t, 256> bytes{};
};

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_word_byte(char c) noexcept {
  return is_alpha(c) || is_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a string that ends at `delimiter` ends (just after it), or npos.
std::size_t find_string_end(std::string_view line, std::size_t pos, std::string_view delimiter,
                            bool escapes, bool doubled);

// The line without its line feed (and a CR before it).
inline std::size_t content_end(std::string_view line) noexcept {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return end;
}

class LineLexer {
 public:
  LineLexer(const Grammar& grammar, ParseState& state, std::string_view line,
            std::vector<ScopeOp>& ops)
      : language_(*grammar.language),
        grammar_(grammar),
        state_(state),
        line_(line),
        end_(content_end(line)),
        ops_(ops) {}

  // Carries an open construct into this line; where the line's own reading starts, or npos when
  // the whole line stays inside it.
  std::size_t resume() { return state_.mode == LexMode::Code ? 0 : resume_open(); }
  // Opens the body of a heredoc this line announced, on the next line.
  void finish() {
    if (state_.mode == LexMode::Code && !state_.next_heredoc.empty()) open_heredoc();
  }

 protected:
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
    return is_word_byte(c) ||
           (c != '\0' && language_.names.extra.find(c) != std::string_view::npos);
  }
  std::size_t word_end(std::size_t pos) const noexcept {
    while (pos < end_ && word_byte(line_[pos])) ++pos;
    const std::string_view suffix = language_.names.suffix;
    if (pos < end_ && !suffix.empty() && suffix.find(line_[pos]) != std::string_view::npos &&
        at(pos + 1) != '=')
      ++pos;
    return pos;
  }
  std::size_t skip_blanks(std::size_t pos) const noexcept {
    while (pos < end_ && (line_[pos] == ' ' || line_[pos] == '\t')) ++pos;
    return pos;
  }
  bool after_word(std::size_t pos) const noexcept { return pos > 0 && word_byte(line_[pos - 1]); }

  // Reads the byte at `pos` when it opens nothing but a word, a number, an operator or a
  // punctuation mark, and moves `pos` past what it read; false for any other byte, which is the
  // family's to read.
  bool quick(std::size_t& pos, Definition& pending) {
    switch (grammar_.bytes[static_cast<unsigned char>(line_[pos])]) {
      case kBlank:
      case kOther:
        ++pos;
        return true;
      case kWord: {
        const std::size_t end = word_end(pos);
        pending = identifier(pos, end, pending);
        pos = end;
        return true;
      }
      case kDigit: {
        if (after_word(pos)) return false;
        const std::size_t end = number_end(pos);
        token(pos, end, ScopeId::Number);
        pos = end;
        return true;
      }
      case kOperatorByte:
        pos = operator_run(pos);
        return true;
      case kPunctuationByte:
        token(pos, pos + 1, ScopeId::Separator);
        ++pos;
        return true;
      default:
        return false;
    }
  }

  // What a code lexer reads where none of its own forms starts: a number, an operator run, a
  // punctuation mark, or else a byte of nothing. Where reading goes on.
  std::size_t plain_code(std::size_t pos) {
    const char c = line_[pos];
    if ((is_digit(c) || (c == '.' && is_digit(at(pos + 1)))) && !after_word(pos)) {
      const std::size_t end = number_end(pos);
      token(pos, end, ScopeId::Number);
      return end;
    }
    if (language_.operators.find(c) != std::string_view::npos) return operator_run(pos);
    if (language_.punctuation.find(c) != std::string_view::npos) {
      token(pos, pos + 1, ScopeId::Separator);
    }
    return pos + 1;
  }

  // A block comment that opens at `pos`, if one does: `pos` moves past its close, or to npos when
  // it runs on to the next line.
  bool block_comment(std::size_t& pos) {
    const std::string_view opening = language_.comments.block_open;
    if (opening.empty() || at(pos) != opening.front() || !rest(pos).starts_with(opening)) {
      return false;
    }
    pos = open_block_comment(pos);
    return true;
  }
  // A comment that opens at `pos` and runs to the line's end, if one does.
  bool line_comment(std::size_t pos) {
    const CommentForms& comments = language_.comments;
    if (comments.line.empty() || !rest(pos).starts_with(comments.line)) return false;
    if (comments.line_at_word_start && pos > 0 && !is_blank(line_[pos - 1]) &&
        line_[pos - 1] != ';') {
      return false;
    }
    token(pos, end_, ScopeId::CommentLine);
    return true;
  }
  // Opens the block comment that starts at `pos`; where it closes, or npos.
  std::size_t open_block_comment(std::size_t pos);
  // An annotation or decorator ("@name", "@name.more") at `pos`, where the language has them:
  // `pos` moves past it.
  bool at_name(std::size_t& pos);
  // Just after the close of the block comment that is open at `pos`, or npos.
  std::size_t block_comment_end(std::size_t pos) {
    const CommentForms& comments = language_.comments;
    while (pos < line_.size()) {
      if (comments.nested && rest(pos).starts_with(comments.block_open)) {
        ++state_.depth;
        pos += comments.block_open.size();
      } else if (rest(pos).starts_with(comments.block_close)) {
        pos += comments.block_close.size();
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
  std::size_t template_end(std::size_t pos);
  // A string from `start` whose body begins at `body` and ends at `delimiter`; false when it runs
  // on to the next line.
  bool delimited(std::size_t start, std::size_t body, std::string_view delimiter, ScopeId scope,
                 bool escapes, bool doubled, std::size_t& pos);
  // A quoted string from `start`, its opening quote at `quote`; false when it runs on to the
  // next line.
  bool quoted(std::size_t start, std::size_t quote, std::size_t& pos);

  std::size_t number_end(std::size_t pos) const noexcept;
  // A word: one of the language's, a name a definition word announced, a call or a type. What the
  // next word is announced as.
  Definition identifier(std::size_t pos, std::size_t end, Definition pending);
  // Operator characters from `pos` up to a comment start; where they end.
  std::size_t operator_run(std::size_t pos);

  const Language& language_;
  const Grammar& grammar_;
  ParseState& state_;
  std::string_view line_;
  std::size_t end_;  // before the line feed
  std::vector<ScopeOp>& ops_;

 private:
  std::size_t resume_open();
  void open_heredoc();
};

// Reads one line with a family's lexer: what an open construct leaves of it goes to its `lex`.
template <typename Lexer>
void lex_line(const Grammar& grammar, ParseState& state, std::string_view line,
              std::vector<ScopeOp>& ops) {
  Lexer lexer(grammar, state, line, ops);
  if (const std::size_t pos = lexer.resume(); pos != std::string_view::npos) lexer.lex(pos);
  lexer.finish();
}

// The family lexers.
void lex_c_like_line(const Grammar& grammar, ParseState& state, std::string_view line,
                     std::vector<ScopeOp>& ops);
void lex_script_line(const Grammar& grammar, ParseState& state, std::string_view line,
                     std::vector<ScopeOp>& ops);
void lex_yaml_line(const Grammar& grammar, ParseState& state, std::string_view line,
                   std::vector<ScopeOp>& ops);
void lex_markdown_line(const Grammar& grammar, ParseState& state, std::string_view line,
                       std::vector<ScopeOp>& ops);

}  // namespace nimb::tui::syntax
