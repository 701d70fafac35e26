// What every protocol fuzz target insists on: an input ends in a value or in one of the fixed texts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string_view>

namespace nimb::protocol::fuzz {

// Stops the run when `text` begins with none of the texts a refusal may carry.
inline void require_known_error(std::string_view text,
                                std::initializer_list<std::span<const std::string_view>> lists) {
  for (const auto& prefixes : lists) {
    for (std::string_view prefix : prefixes) {
      if (text.starts_with(prefix)) {
        return;
      }
    }
  }
  std::fprintf(stderr, "unexpected error text: %.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken property: %s\n", what);
    std::abort();
  }
}

// The strict reader's messages; each is followed by its position.
inline constexpr std::string_view reader_errors[] = {
    "duplicate JSON object field: ", "non-finite JSON number", "recursion limit exceeded",
    "EOF while parsing", "expected value", "expected ident", "invalid number", "number out of range",
    "key must be a string", "expected `:`", "expected `,` or", "trailing comma", "invalid escape",
    "control character (\\u0000-\\u001F) found while parsing a string", "lone leading surrogate in hex escape",
    "unexpected end of hex escape", "invalid unicode code point", "trailing characters"};

// The refusals of the decode and encode paths after a value was read.
inline constexpr std::string_view decode_errors[] = {
    "RPC value has no string discriminator", "unknown RPC discriminator: ",
    "RPC value violates the canonical schema", "RPC value violates a canonical cross-field invariant",
    "RPC command report has no descriptor array", "RPC model catalog exceeds the total model limit",
    "invalid RPC value: data did not match any variant of untagged enum "};

}  // namespace nimb::protocol::fuzz
