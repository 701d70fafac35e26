// The grammar set: scope names, and a grammar built once for each language of the table, which
// its family's lexer reads line by line.
#include "render/syntax_grammar.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/syntax_languages.hpp"
#include "render/syntax_lexer.hpp"

namespace nimb::tui::syntax {

namespace {

// scope_name indexes this array by ScopeId, so entry i must name the i-th enumerator. For example,
// ScopeId::Number is 11 and maps to constant.numeric.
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

// Splits on single spaces and drops empty runs, so "c  h" gives two words. The views point into
// text, which here is static table text.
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

// The quick path's kind of every byte: the bytes that may open one of the language's own forms
// are special, and go to its lexer's rules.
std::array<std::uint8_t, 256> byte_kinds(const Language& language) {
  // Every byte starts at kind 0. Digits, word bytes and the language's extra name bytes are set
  // first. Blanks, punctuation and operators then overwrite those by assignment.
  std::array<std::uint8_t, 256> kinds{};
  const auto mark = [&](std::string_view chars, std::uint8_t kind) {
    for (const char c : chars) kinds[static_cast<unsigned char>(c)] = kind;
  };
  for (std::size_t b = 0; b < kinds.size(); ++b) {
    const char c = static_cast<char>(b);
    if (is_digit(c)) {
      kinds[b] = kDigit;
    } else if (is_word_byte(c) || language.names.extra.find(c) != std::string_view::npos) {
      kinds[b] = kWord;
    }
  }
  mark(" \t\r\n", kBlank);
  mark(language.punctuation, kPunctuationByte);
  mark(language.operators, kOperatorByte);
  // The special flag is ORed in, so a byte keeps its kind and gains the flag. With C++'s "uULR",
  // identifiers starting with u, U, L or R leave the quick path and are checked for raw-string
  // prefixes.
  const auto special = [&](std::string_view chars) {
    for (const char c : chars) kinds[static_cast<unsigned char>(c)] |= kSpecial;
  };
  // Only the first byte of each opener is marked. An empty opener marks nothing, and Ruby's
  // "=begin" marks "=".
  special(language.comments.block_open.substr(0, 1));
  special(language.comments.line.substr(0, 1));
  special(language.strings.quotes);
  special(language.strings.prefixes);
  special("`.");  // template and raw strings; a number such as .5
  if (language.directives) special("#");
  switch (language.strings.form) {
    case StringForm::RustLiterals:
      special("'br");
      break;
    case StringForm::CppRaw:
      special("uULR");
      break;
    case StringForm::Verbatim:
      special("$@");
      break;
    case StringForm::Heredoc:
      special("<");
      break;
    default:
      break;
  }
  if (language.names.sigils != Sigils::None) special("$@");
  if (language.names.sigils == Sigils::Ruby) special(":");
  if (language.names.at_names) special("@");
  return kinds;
}

struct GrammarSet {
  // Grammars are held by unique_ptr so the pointers in by_token stay valid as the vector grows.
  // The map's keys are views into the static language table.
  std::vector<std::unique_ptr<Grammar>> grammars;
  std::unordered_map<std::string_view, const Grammar*> by_token;
};

const GrammarSet& grammar_set() {
  // The set is built once, on first use, as a function-local static.
  static const GrammarSet set = [] {
    GrammarSet built;
    for (const Language& language : languages()) {
      auto grammar = std::make_unique<Grammar>();
      grammar->language = &language;
      grammar->extensions = split_words(language.extensions);
      // try_emplace keeps the first list that names a word. C++'s size_t therefore stays
      // storage.type from kCTypes, although its support-type list also names it.
      for (const WordList& list : language.words) {
        for (const std::string_view word : split_words(list.words))
          grammar->words.try_emplace(word, list.scope);
      }
      // Function introducers are entered first, so a word in both introducer lists marks a
      // function.
      for (const std::string_view word : split_words(language.function_introducers))
        grammar->introducers.try_emplace(word, Definition::Function);
      for (const std::string_view word : split_words(language.type_introducers))
        grammar->introducers.try_emplace(word, Definition::Type);
      grammar->bytes = byte_kinds(language);
      // Every name is entered before any extension, so an extension equal to another language's
      // name cannot take that name's slot.
      built.by_token.try_emplace(language.name, grammar.get());
      built.grammars.push_back(std::move(grammar));
    }
    // Names win over extensions.
    for (const auto& grammar : built.grammars) {
      for (const std::string_view extension : grammar->extensions)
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
  // Rejecting a leading dot also makes text[i - 1] valid below, since a dot is never at index 0.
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
  // Matching is by whole atoms. string is a prefix of string.quoted, but str is not a prefix of
  // string, because the byte after it is not a dot.
  return scope.text.starts_with(prefix.text) &&
         (scope.text.size() == prefix.text.size() || scope.text[prefix.text.size()] == '.');
}

bool apply_op(std::vector<ScopeId>& stack, const ScopeOp& op) {
  if (op.kind == ScopeOpKind::Push) {
    // The stack is capped at kMaxScopeDepth. On overflow, or on a pop of an empty stack, this
    // returns false and leaves the stack unchanged.
    if (stack.size() >= kMaxScopeDepth) return false;
    stack.push_back(op.scope);
    return true;
  }
  if (stack.empty()) return false;
  stack.pop_back();
  return true;
}

// The map holds both names and extensions, so "h" gives the C grammar and "cpp" the C++ one.
const Grammar* find_grammar(std::string_view token) {
  const GrammarSet& set = grammar_set();
  const auto found = set.by_token.find(token);
  return found == set.by_token.end() ? nullptr : found->second;
}

std::string_view grammar_name(const Grammar& grammar) noexcept { return grammar.language->name; }

std::span<const std::string_view> grammar_extensions(const Grammar& grammar) noexcept {
  return grammar.extensions;
}

bool parse_line(const Grammar& grammar, ParseState& state, std::string_view line,
                std::vector<ScopeOp>& ops) {
  // Dispatches on the language's lexer family. The lexer appends ops and updates state, and this
  // returns true on every path.
  switch (grammar.language->lexer) {
    case LexerKind::CLike:
      lex_c_like_line(grammar, state, line, ops);
      break;
    case LexerKind::Script:
      lex_script_line(grammar, state, line, ops);
      break;
    case LexerKind::Yaml:
      lex_yaml_line(grammar, state, line, ops);
      break;
    case LexerKind::Markdown:
      lex_markdown_line(grammar, state, line, ops);
      break;
  }
  return true;
}

}  // namespace nimb::tui::syntax
