// Syntax colours for fenced code: the info string picks a grammar, the code is parsed line by line
// into scopes, and each run of text gets the class of the first scope group that matches its
// scope stack. Every input is bounded, since this runs while the transcript is laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/styled_span.hpp"
#include "render/syntax_grammar.hpp"

namespace nimb::tui::syntax {

inline constexpr std::size_t kMaxTokenBytes = 32;
inline constexpr std::size_t kMaxCodeBytes = 32768;
inline constexpr std::uint64_t kMaxLines = 512;
inline constexpr std::size_t kMaxLineBytes = 8192;
inline constexpr std::size_t kMaxRanges = 1024;

enum class HighlightRefusal : std::uint8_t {
  NoLanguage = 0,
  UnknownLanguage = 1,
  CodeTooLong = 2,
  TooManyLines = 3,
  LineTooLong = 4,
  TooManyRanges = 5,
  GrammarFailed = 6,
};

struct HighlightRange {
  std::size_t start = 0;
  std::size_t end = 0;
  HighlightClass highlight = HighlightClass::Plain;

  bool operator==(const HighlightRange&) const = default;
};

// Ranges in code order covering the code without gaps; no two touching ranges share a class.
struct HighlightRanges {
  std::vector<HighlightRange> ranges;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

// Why a block stays plain, with the counts reached: bytes and lines from status 3 on, ranges for
// status 5, else 0.
struct HighlightRefused {
  HighlightRefusal status = HighlightRefusal::NoLanguage;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t ranges = 0;

  bool operator==(const HighlightRefused&) const = default;
};

using HighlightResult = std::expected<HighlightRanges, HighlightRefused>;

HighlightResult highlight_code(std::string_view info, std::string_view code);

// The grammar token of an info string (lower-cased, aliases resolved), or none.
std::optional<std::string> language_token(std::string_view info);

struct ScopeGroup {
  std::vector<ScopeName> names;
  HighlightClass highlight = HighlightClass::Plain;
};
// The groups in the order they are tried; built once.
const std::vector<ScopeGroup>& scope_groups();
// Stops the program when a name is not a valid scope.
std::vector<ScopeName> parse_scopes(std::span<const std::string_view> names);
// The class of a scope stack: the first group with a name that matches some scope of it.
HighlightClass class_of(std::span<const ScopeId> stack);

// Appends [start, end) as plain, extending a plain range that ends at `start`.
void push_plain_range(std::vector<HighlightRange>& ranges, std::size_t start, std::size_t end);

}  // namespace nimb::tui::syntax
