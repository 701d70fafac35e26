// The grammar set behind code highlighting: one lexer per family of languages, reading a table of
// languages, that turns one line at a time into scope push and pop operations. Multi-line
// constructs (block comments, triple-quoted, raw, verbatim and template strings, heredocs, block
// scalars, fences) live in the parse state, so a block is parsed line by line with one fresh state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui::syntax {

// The scopes the lexers emit, each a dotted name (`scope_name`).
enum class ScopeId : std::uint8_t {
  CommentLine,
  CommentBlock,
  StringQuoted,
  StringTriple,
  StringRaw,
  StringTemplate,
  StringHeredoc,
  StringBlock,
  StringLink,
  StringCode,
  StringPlain,
  Number,
  Operator,
  OperatorWord,
  Control,
  KeywordOther,
  Directive,
  StorageType,
  StorageModifier,
  TypeName,
  SupportType,
  PropertyName,
  FunctionName,
  SupportFunction,
  Decorator,
  ConstantLanguage,
  ConstantSymbol,
  Variable,
  VariableKey,
  VariableAnchor,
  Separator,
  Definition,
  HeadingText,
};
inline constexpr std::size_t kScopeCount = static_cast<std::size_t>(ScopeId::HeadingText) + 1;

std::string_view scope_name(ScopeId scope) noexcept;

// A scope name the scope parser accepted: atoms of ASCII letters, digits, "_", "-", "+" and "#",
// joined by single dots.
struct ScopeName {
  std::string_view text;
};
bool is_valid_scope(std::string_view text) noexcept;
// Whether `prefix` names `scope` or one of its ancestors, atom by atom.
bool scope_is_prefix(ScopeName prefix, ScopeName scope) noexcept;

enum class ScopeOpKind : std::uint8_t { Push, Pop };

struct ScopeOp {
  std::size_t pos = 0;  // byte offset in the line
  ScopeOpKind kind = ScopeOpKind::Push;
  ScopeId scope = ScopeId::CommentLine;

  bool operator==(const ScopeOp&) const = default;
};

// Deeper stacks are refused as a grammar failure.
inline constexpr std::size_t kMaxScopeDepth = 64;
// Applies one operation; false when a pop finds no scope or a push finds the stack full.
bool apply_op(std::vector<ScopeId>& stack, const ScopeOp& op);

enum class LexMode : std::uint8_t {
  Code,
  BlockComment,
  Delimited,    // a string that ends at `delimiter`
  Template,     // a template string, with `depth` open interpolations
  Heredoc,      // lines up to the one that is `delimiter`
  BlockScalar,  // lines indented deeper than `indent`
  Fence,        // a fenced block up to a line of `delimiter`
};

// What one line hands on to the next; a fresh state starts a block.
struct ParseState {
  LexMode mode = LexMode::Code;
  ScopeId open_scope = ScopeId::StringQuoted;
  std::string delimiter;
  bool escapes = false;         // backslash escapes inside `delimiter` strings
  bool doubled_quotes = false;  // a doubled delimiter quote is an escape
  bool indented_end = false;    // the heredoc terminator may be indented
  std::uint32_t depth = 0;      // nested comments, open interpolations
  std::size_t indent = 0;       // block scalars: the indentation of the line that opened it
  std::string next_heredoc;     // a heredoc whose body starts on the next line
  bool next_heredoc_indented = false;
};

struct Grammar;

// The grammar for a name or a file extension (lower case), or none.
const Grammar* find_grammar(std::string_view token);
std::string_view grammar_name(const Grammar& grammar) noexcept;
std::span<const std::string_view> grammar_extensions(const Grammar& grammar) noexcept;
// Appends the operations of one line (with its line feed, if any) in position order; false when
// the grammar fails.
bool parse_line(const Grammar& grammar, ParseState& state, std::string_view line,
                std::vector<ScopeOp>& ops);

}  // namespace nimb::tui::syntax
