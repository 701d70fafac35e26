// The C-like lexer: C, C++, C#, Java, Go, Rust, JavaScript, TypeScript and JSON. Beyond what all
// code shares it reads preprocessor directives, the raw, verbatim and template strings, Rust's
// character literals and lifetimes, and annotations.
#include <algorithm>
#include <string>

#include "render/syntax_lexer.hpp"

namespace nimb::tui::syntax {

namespace {

class CLikeLexer : public LineLexer {
 public:
  using LineLexer::LineLexer;

  // Reads from pos, where any construct carried over from the previous line ended, up to end_.
  // first is the first non-blank byte, so "#" opens a directive only there. pending carries a
  // definition kind from an introducer word to the identifiers after it. Each branch either moves
  // pos on or returns. A return while a string or template is still open leaves the rest of the
  // block to the state handed to the next line.
  void lex(std::size_t pos) {
    const StringForm form = language_.strings.form;
    Definition pending = Definition::None;
    const std::size_t first = skip_blanks(0);
    while (pos < end_) {
      // The byte-kind path runs first. Bytes that byte_kinds marks special fall through to the
      // rules below.
      if (quick(pos, pending)) continue;
      const char c = line_[pos];
      if (is_blank(c)) {
        ++pos;
        continue;
      }
      if (block_comment(pos)) continue;
      // A line comment takes the rest of the line, so nothing after it is lexed.
      if (line_comment(pos)) return;
      if (language_.directives && c == '#' && pos == first) {
        pos = directive(pos);
        continue;
      }
      std::size_t next = pos;
      if (word_byte(c) && !is_digit(c)) {
        bool line_done = false;
        // This is tried before the word rule so that r"..", br#".."# or u8R"x(..)x" are not split
        // into an identifier and a string. line_done means the string is still open at the end of
        // the line.
        if (prefixed_literal(pos, next, line_done)) {
          if (line_done) return;
          pos = next;
          continue;
        }
        const std::size_t end = word_end(pos);
        pending = identifier(pos, end, pending);
        pos = end;
        continue;
      }
      if (form == StringForm::Verbatim &&
          (rest(pos).starts_with("@\"") || rest(pos).starts_with("$@\"") ||
           rest(pos).starts_with("@$\""))) {
        const std::size_t quote = line_.find('"', pos);
        // The find cannot miss, because one of the three prefixes matched. quote + 1 is the first
        // body byte: for $@"a starting at 0, quote is 2 and the body starts at 3.
        if (!delimited(pos, quote + 1, "\"", ScopeId::StringRaw, false, true, next)) return;
        pos = next;
        continue;
      }
      // Rust's quotes list holds only the double quote, so a single quote always reaches this
      // rule.
      if (form == StringForm::RustLiterals && c == '\'') {
        pos = character_or_lifetime(pos);
        continue;
      }
      if (language_.strings.quotes.find(c) != std::string_view::npos) {
        // Here the string start and the quote are the same byte. Prefixed strings instead pass the
        // byte after their prefix.
        if (!quoted(pos, pos, next)) return;
        pos = next;
        continue;
      }
      if (c == '`' && form == StringForm::BacktickRaw) {
        if (!delimited(pos, pos + 1, "`", ScopeId::StringRaw, false, false, next)) return;
        pos = next;
        continue;
      }
      if (c == '`' && form == StringForm::BacktickTemplate) {
        if (!template_string(pos)) return;
        continue;
      }
      // Anything else is an @-name where the language has them, or else plain code, which moves
      // pos on.
      if (at_name(pos)) continue;
      pos = plain_code(pos);
    }
  }

 private:
  // "#name" and an included "<path>" after it; where reading goes on.
  std::size_t directive(std::size_t pos) {
    const std::size_t name = skip_blanks(pos + 1);
    const std::size_t name_end = word_end(name);
    // One token spans "#", any blanks and the name, so "#  include" is a single directive.
    token(pos, name_end, ScopeId::Directive);
    pos = skip_blanks(name_end);
    if (at(pos) == '<') {
      const std::size_t close_at = line_.find('>', pos);
      // A "<" with no ">" before the line end stays unmarked, and the main loop carries on from
      // the "<".
      if (close_at != std::string_view::npos && close_at < end_) {
        token(pos, close_at + 1, ScopeId::StringQuoted);
        pos = close_at + 1;
      }
    }
    return pos;
  }

  // Literals that begin with a letter: raw and prefixed strings. False when none starts here.
  bool prefixed_literal(std::size_t pos, std::size_t& next, bool& line_done) {
    line_done = false;
    const StringForm form = language_.strings.form;
    if (form == StringForm::RustLiterals) {
      std::size_t p = pos;
      if (at(p) == 'b') ++p;
      // The "r" must be followed by a quote or "#". A bare r, a name like rest, or hashes with no
      // quote after them falls through.
      if (at(p) == 'r' && (at(p + 1) == '"' || at(p + 1) == '#')) {
        std::size_t q = p + 1;
        while (at(q) == '#') ++q;
        if (at(q) == '"') {
          // For r##" the count q - p is 3, which gives the delimiter "##.
          std::string delimiter(q - p, '#');  // a quote and as many "#" as opened
          delimiter.front() = '"';
          line_done = !delimited(pos, q + 1, delimiter, ScopeId::StringRaw, false, false, next);
          return true;
        }
      }
      // This is taken only when a b was read, so b"..." and b'x' are quoted strings, while a lone
      // quote goes back to lex.
      if (p > pos && (at(p) == '"' || at(p) == '\'')) {
        line_done = !quoted(pos, p, next);
        return true;
      }
    }
    if (form == StringForm::CppRaw) {
      std::size_t p = pos;
      if (rest(p).starts_with("u8")) {
        p += 2;
      } else if (at(p) == 'u' || at(p) == 'U' || at(p) == 'L') {
        ++p;
      }
      if (at(p) == 'R' && at(p + 1) == '"') {
        const std::size_t paren = line_.find('(', p + 2);
        // The delimiter sequence is capped at 16 bytes. With no "(" on the line, or a longer
        // sequence, the prefix is read as an identifier. For R"xy( the closing delimiter is )xy".
        if (paren != std::string_view::npos && paren < end_ && paren - (p + 2) <= 16) {
          const std::string delimiter =
              ")" + std::string(line_.substr(p + 2, paren - p - 2)) + "\"";
          line_done = !delimited(pos, paren + 1, delimiter, ScopeId::StringRaw, false, false, next);
          return true;
        }
      }
    }
    return false;
  }

  // A character literal ('a', '\n', 'é'), or else a lifetime ('a, 'static); where it ends.
  std::size_t character_or_lifetime(std::size_t pos) {
    const std::size_t body = pos + 1;
    std::size_t stop = std::string_view::npos;
    if (at(body) == '\\') {
      // An escaped literal such as '\n' ends wherever find_string_end finds the closing quote.
      stop = find_string_end(line_.substr(0, end_), body, "'", true, false);
    } else if (body < end_) {
      std::size_t len = 1;
      // This skips UTF-8 continuation bytes (10xxxxxx), so the two bytes of 'é' count as one
      // character.
      while (body + len < end_ && (static_cast<unsigned char>(line_[body + len]) & 0xC0) == 0x80)
        ++len;
      if (at(body + len) == '\'') stop = body + len + 1;
    }
    if (stop != std::string_view::npos) {
      token(pos, stop, ScopeId::StringQuoted);
      return stop;
    }
    // With no closing quote the text is a lifetime, so 'a or 'static becomes one storage.modifier
    // token. max keeps the end from falling before the body.
    const std::size_t end = std::max(word_end(body), body);
    token(pos, end, ScopeId::StorageModifier);
    return end;
  }

  // A template string from the backtick at `pos`; false when it runs on to the next line, else
  // `pos` moves past it.
  bool template_string(std::size_t& pos) {
    // Interpolation depth restarts at zero for each template. When template_end finds no closing
    // backtick on this line, the mode and scope are stored so the next line resumes inside the
    // template.
    state_.depth = 0;
    const std::size_t close_at = template_end(pos + 1);
    if (close_at == std::string_view::npos) {
      open(pos, ScopeId::StringTemplate);
      state_.mode = LexMode::Template;
      state_.open_scope = ScopeId::StringTemplate;
      return false;
    }
    token(pos, close_at, ScopeId::StringTemplate);
    pos = close_at;
    return true;
  }
};

}  // namespace

void lex_c_like_line(const Grammar& grammar, ParseState& state, std::string_view line,
                     std::vector<ScopeOp>& ops) {
  // This is the entry parse_line uses for the C-like family.
  lex_line<CLikeLexer>(grammar, state, line, ops);
}

}  // namespace nimb::tui::syntax
