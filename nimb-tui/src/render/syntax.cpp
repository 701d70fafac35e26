// Highlighting a code block: the language token rule, the limits, and scopes to class ranges.
#include "render/syntax.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui::syntax {

namespace {

// Message passed to protocol::fatal, with the offending name, when parse_scopes meets an invalid
// scope name.
constexpr std::string_view kInvalidScope = "static syntax scope must be valid";

struct Alias {
  std::string_view token;
  std::string_view grammar;
};
// Maps a lowercased fence token to a grammar name; a token missing here passes through as it is.
// For example "PY" is lowered to "py" and becomes "python".
constexpr std::array<Alias, 15> kAliases = {{
    {"rs", "rust"},
    {"py", "python"},
    {"js", "javascript"},
    {"mjs", "javascript"},
    {"cjs", "javascript"},
    {"sh", "bash"},
    {"zsh", "bash"},
    {"shell", "bash"},
    {"rb", "ruby"},
    {"cs", "c#"},
    {"csharp", "c#"},
    {"md", "markdown"},
    {"yml", "yaml"},
    {"cpp", "c++"},
    {"cxx", "c++"},
}};

// The white space that may surround the single word of a fence info string.
bool is_info_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Bytes a language token may hold, so names such as "c++", "c#" or "objective-c" pass while any
// other byte refuses the token.
bool is_token_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
         c == '+' || c == '-' || c == '.' || c == '_';
}

// A group's position is its rank, and each scope takes the first group that matches it. That is
// why "keyword.operator" comes before "keyword" and "constant.numeric" before "constant":
// reordering would turn operators into keywords and numbers into constants.
std::vector<ScopeGroup> build_groups() {
  const auto group = [](std::initializer_list<std::string_view> names, HighlightClass highlight) {
    return ScopeGroup{parse_scopes(std::span(names.begin(), names.size())), highlight};
  };
  std::vector<ScopeGroup> groups;
  groups.push_back(group({"comment"}, HighlightClass::Comment));
  groups.push_back(group({"string"}, HighlightClass::String));
  groups.push_back(group({"constant.numeric"}, HighlightClass::Number));
  groups.push_back(group({"keyword.operator"}, HighlightClass::Operator));
  groups.push_back(group({"keyword", "storage.modifier", "storage.control", "storage.type"},
                         HighlightClass::Keyword));
  groups.push_back(
      group({"entity.name.type", "entity.name.class", "support.type"}, HighlightClass::Type));
  groups.push_back(group({"entity.name.function", "support.function"}, HighlightClass::Function));
  groups.push_back(group({"constant", "support.constant"}, HighlightClass::Constant));
  groups.push_back(group({"variable"}, HighlightClass::Variable));
  groups.push_back(group({"punctuation"}, HighlightClass::Punctuation));
  return groups;
}

// Stands for an empty scope stack; being past every group index, class_of_rank turns it into
// Plain.
constexpr std::size_t kNoRank = std::numeric_limits<std::size_t>::max();

// Each scope's first matching group, as an index into the groups (their count when none).
struct ScopeRanks {
  // Ten groups fit in a byte, so a rank always fits; the group count means "no group".
  std::array<std::uint8_t, kScopeCount> rank{};
};

// Built once on first use: for each scope id it walks the groups in order and stops at the first
// one with a name that scope_is_prefix accepts against that scope.
const ScopeRanks& scope_ranks() {
  static const ScopeRanks ranks = [] {
    ScopeRanks built;
    const std::vector<ScopeGroup>& groups = scope_groups();
    for (std::size_t id = 0; id < kScopeCount; ++id) {
      const ScopeName scope{scope_name(static_cast<ScopeId>(id))};
      std::size_t rank = 0;
      while (rank < groups.size() &&
             std::ranges::none_of(groups[rank].names, [&](const ScopeName& name) {
               return scope_is_prefix(name, scope);
             }))
        ++rank;
      built.rank[id] = static_cast<std::uint8_t>(rank);
    }
    return built;
  }();
  return ranks;
}

// Any rank at or past the group count, including kNoRank, gives Plain.
HighlightClass class_of_rank(const std::vector<ScopeGroup>& groups, std::size_t rank) {
  return rank < groups.size() ? groups[rank].highlight : HighlightClass::Plain;
}

// Appends a range, or extends the last one when it has the class and ends where this starts.
void append_range(std::vector<HighlightRange>& ranges, std::size_t start, std::size_t end,
                  HighlightClass highlight) {
  // Empty and inverted ranges add nothing.
  if (start >= end) return;
  // Merging means the range count grows with class changes rather than with scope operations,
  // which is what kMaxRanges limits.
  if (!ranges.empty() && ranges.back().highlight == highlight && ranges.back().end == start) {
    ranges.back().end = end;
    return;
  }
  ranges.push_back({start, end, highlight});
}

// Keeps the line count from wrapping to zero.
std::uint64_t saturating_increment(std::uint64_t value) noexcept {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

std::vector<ScopeName> parse_scopes(std::span<const std::string_view> names) {
  std::vector<ScopeName> scopes;
  scopes.reserve(names.size());
  for (const std::string_view name : names) {
    // An invalid name is fatal rather than skipped, since only static scope lists are expected
    // here.
    if (!is_valid_scope(name)) protocol::fatal(kInvalidScope, name);
    scopes.push_back({name});
  }
  return scopes;
}

const std::vector<ScopeGroup>& scope_groups() {
  static const std::vector<ScopeGroup> groups = build_groups();
  return groups;
}

// The lowest rank anywhere on the stack wins, whatever its depth; an empty stack gives Plain.
HighlightClass class_of(std::span<const ScopeId> stack) {
  const ScopeRanks& ranks = scope_ranks();
  std::size_t best = scope_groups().size();
  for (const ScopeId scope : stack)
    best = std::min<std::size_t>(best, ranks.rank[static_cast<std::size_t>(scope)]);
  return class_of_rank(scope_groups(), best);
}

void push_plain_range(std::vector<HighlightRange>& ranges, std::size_t start, std::size_t end) {
  append_range(ranges, start, end, HighlightClass::Plain);
}

// The info string must be exactly one word once trimmed, so "rust" gives "rust" while "rust
// ignore", an empty string or a blank string give none. The word is then lowercased in ASCII and
// passed through the alias table.
std::optional<std::string> language_token(std::string_view info) {
  std::size_t start = 0;
  while (start < info.size() && is_info_space(info[start])) ++start;
  std::size_t end = start;
  while (end < info.size() && !is_info_space(info[end])) ++end;
  std::size_t after = end;
  while (after < info.size() && is_info_space(info[after])) ++after;
  // start == end means there is no word; after != size means a second word follows.
  if (start == end || after != info.size()) return std::nullopt;
  const std::string_view word = info.substr(start, end - start);
  if (word.size() > kMaxTokenBytes || !std::ranges::all_of(word, is_token_byte))
    return std::nullopt;
  std::string token(word);
  for (char& c : token) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Alias& alias : kAliases) {
    if (alias.token == token) return std::string(alias.grammar);
  }
  return token;
}

// Refusals are checked in a fixed order: missing language, then code size, then unknown grammar.
// Later limits report the bytes, lines and ranges counted so far.
HighlightResult highlight_code(std::string_view info, std::string_view code) {
  const std::optional<std::string> token = language_token(info);
  if (!token) return std::unexpected(HighlightRefused{HighlightRefusal::NoLanguage});
  if (code.size() > kMaxCodeBytes)
    return std::unexpected(HighlightRefused{HighlightRefusal::CodeTooLong});
  const Grammar* grammar = find_grammar(*token);
  if (grammar == nullptr)
    return std::unexpected(HighlightRefused{HighlightRefusal::UnknownLanguage});

  HighlightRanges result;
  result.bytes = code.size();
  // The parse state, scope stack and best_ranks persist across lines, so constructs that span
  // lines keep their class.
  ParseState state;
  std::vector<ScopeId> stack;
  // The best group rank of each stack prefix, so that a region's class takes no search.
  const ScopeRanks& ranks = scope_ranks();
  const std::vector<ScopeGroup>& groups = scope_groups();
  // Runs parallel to the stack, each entry holding the minimum rank up to that depth. For example,
  // pushing a keyword scope (rank 4) and then a string scope (rank 1) gives [4, 1] and String;
  // popping once gives [4] and Keyword.
  std::vector<std::uint8_t> best_ranks;
  HighlightClass current = HighlightClass::Plain;
  std::vector<ScopeOp> ops;
  const auto refuse = [&](HighlightRefusal status, std::uint64_t ranges = 0) {
    return std::unexpected(HighlightRefused{status, result.bytes, result.lines, ranges});
  };
  std::size_t line_start = 0;
  while (line_start < code.size()) {
    const std::size_t feed = code.find('\n', line_start);
    // Each line keeps its trailing LF; the last line may end without one at code.size().
    const std::size_t line_end = feed == std::string_view::npos ? code.size() : feed + 1;
    const std::string_view line = code.substr(line_start, line_end - line_start);
    // Tested before counting, so a refusal reports exactly kMaxLines lines.
    if (result.lines == kMaxLines) return refuse(HighlightRefusal::TooManyLines);
    result.lines = saturating_increment(result.lines);
    if (line.size() > kMaxLineBytes) return refuse(HighlightRefusal::LineTooLong);
    ops.clear();
    if (!parse_line(*grammar, state, line, ops)) return refuse(HighlightRefusal::GrammarFailed);

    // region is where the next unemitted text of the line begins, and covered is the end of the
    // last range emitted.
    std::size_t region = 0;
    std::size_t covered = 0;
    // Text up to an operation's position takes the class in force before that operation; positions
    // past the line are clamped to it.
    const auto add_region = [&](std::size_t end) {
      end = std::min(end, line.size());
      if (end > region) {
        append_range(result.ranges, line_start + region, line_start + end, current);
        covered = end;
      }
    };
    for (const ScopeOp& op : ops) {
      add_region(op.pos);
      // Taking the max keeps region from moving back when an operation's position is below an
      // earlier one's.
      region = std::max(region, std::min(op.pos, line.size()));
      if (!apply_op(stack, op)) return refuse(HighlightRefusal::GrammarFailed);
      if (op.kind == ScopeOpKind::Push) {
        const std::uint8_t rank = ranks.rank[static_cast<std::size_t>(op.scope)];
        best_ranks.push_back(best_ranks.empty() ? rank : std::min(best_ranks.back(), rank));
      } else {
        best_ranks.pop_back();
      }
      current = class_of_rank(groups, best_ranks.empty() ? kNoRank : best_ranks.back());
      // Checked after every operation and again after each line, so the result never holds more
      // than kMaxRanges ranges.
      if (result.ranges.size() > kMaxRanges)
        return refuse(HighlightRefusal::TooManyRanges, result.ranges.size());
    }
    add_region(line.size());
    // Any tail left uncovered is emitted as Plain through line_end.
    if (covered < line.size()) push_plain_range(result.ranges, line_start + covered, line_end);
    if (result.ranges.size() > kMaxRanges)
      return refuse(HighlightRefusal::TooManyRanges, result.ranges.size());
    line_start = line_end;
  }
  return result;
}

}  // namespace nimb::tui::syntax
