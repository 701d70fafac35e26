// The languages the highlighter knows, as data: the names and file extensions that pick each, the
// lexer that reads it, and how it writes comments, strings and names, with its word lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "render/syntax_grammar.hpp"

namespace nimb::tui::syntax {

// One lexer per family of languages that read alike: the C-like one (braces, "//" and "/* */"
// comments), the script one ("#" comments, heredocs, sigils) and the two markup ones.
enum class LexerKind : std::uint8_t { CLike, Script, Yaml, Markdown };

struct CommentForms {
  std::string_view line{};          // a comment up to the line's end
  bool line_at_word_start = false;  // it opens only where a word may start, as "#" in shells
  std::string_view block_open{};
  std::string_view block_close{};
  bool nested = false;
};

// The string form a language has beyond plain quotes. The C-like lexer reads the raw, verbatim and
// template forms, the script lexer triple quotes and heredocs.
enum class StringForm : std::uint8_t {
  None,
  Triple,            // """...""" and '''...''' over lines
  RustLiterals,      // r#"..."#, b"...", br"...", and 'c' next to 'lifetime
  CppRaw,            // R"d(...)d", also after u8, u, U and L
  Verbatim,          // @"...", $@"..." with "" for a quote
  BacktickRaw,       // `...` without escapes, over lines
  BacktickTemplate,  // `...${...}...` over lines
  Heredoc,           // <<EOF, <<-'EOF', <<~EOS; the body starts on the next line
};

struct StringForms {
  std::string_view quotes = "\"'";
  std::string_view raw_quotes{};  // those without escapes
  bool multiline = false;         // a quoted string runs on over line ends
  std::string_view prefixes{};    // letters that may stand before a quote
  StringForm form = StringForm::None;
  bool keys = false;  // a string before ":" names a property
};

// Words a sigil marks.
enum class Sigils : std::uint8_t {
  None,
  Shell,  // $name, ${...}, $1, $?
  Ruby,   // @x, @@x and $x variables, :symbols
};

struct NameForms {
  std::string_view extra{};           // identifier characters beyond letters, digits and "_"
  std::string_view suffix{};          // characters that may end an identifier
  bool capital_types = false;         // a capitalised word with a lower-case letter names a type
  bool macros = false;                // name! calls
  std::optional<ScopeId> at_names{};  // @name, @name.more
  Sigils sigils = Sigils::None;
};

struct WordList {
  ScopeId scope{};
  std::string_view words{};  // separated by spaces; the first list that holds a word decides
};

// Every member has an initializer, so that a row of the table names only what its language has.
struct Language {
  std::string_view name{};
  std::string_view extensions{};  // separated by spaces
  LexerKind lexer = LexerKind::CLike;
  CommentForms comments{};
  StringForms strings{};
  NameForms names{};
  bool directives = false;  // "#include <x>" and the like at a line's start
  std::string_view operators = "+-*/%=<>!&|^~?:";
  std::string_view punctuation = "(){}[];,.";
  std::span<const WordList> words{};
  // Words after which the next name is defined as a function or as a type.
  std::string_view function_introducers{};
  std::string_view type_introducers{};
};

// Every language the highlighter knows; where two claim one extension, the earlier one has it.
std::span<const Language> languages() noexcept;

}  // namespace nimb::tui::syntax
