// What every protocol fuzz target insists on: an input ends in a value or in one of the fixed
// texts.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "nimb/protocol/protocol_error.hpp"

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
    "duplicate JSON object field: ",
    "non-finite JSON number",
    "recursion limit exceeded",
    "EOF while parsing",
    "expected value",
    "expected ident",
    "invalid number",
    "number out of range",
    "key must be a string",
    "expected `:`",
    "expected `,` or",
    "trailing comma",
    "invalid escape",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "invalid unicode code point",
    "trailing characters"};

// The kinds a refusal after the strict read may have, with the texts each kind carries.
inline constexpr ProtocolErrorKind decode_kinds[] = {
    ProtocolErrorKind::NoDiscriminator, ProtocolErrorKind::UnknownDiscriminator,
    ProtocolErrorKind::Schema,          ProtocolErrorKind::Invariant,
    ProtocolErrorKind::ReportCheck,     ProtocolErrorKind::TypedRead};

// Stops the run unless `error` is of one of the `allowed` kinds and carries that kind's text: the
// fixed sentence, or its fixed beginning where the text goes on with the peer's `type` or the
// union's name, or for a read refusal one of the reader's messages.
inline void require_known_refusal(const ProtocolError& error,
                                  std::span<const ProtocolErrorKind> allowed) {
  const auto has_kind = std::find(allowed.begin(), allowed.end(), error.kind) != allowed.end();
  require(has_kind, "a refusal of an expected kind");
  const std::string_view text = error.text;
  switch (error.kind) {
    case ProtocolErrorKind::Read:
      require_known_error(text, {reader_errors});
      return;
    case ProtocolErrorKind::NoDiscriminator:
      require(text == "RPC value has no string discriminator", "the no-discriminator text");
      return;
    case ProtocolErrorKind::UnknownDiscriminator:
      require(text.starts_with("unknown RPC discriminator: "), "the unknown-discriminator text");
      return;
    case ProtocolErrorKind::Schema:
      require(text == "RPC value violates the canonical schema", "the schema text");
      return;
    case ProtocolErrorKind::Invariant:
      require(text == "RPC value violates a canonical cross-field invariant", "the invariant text");
      return;
    case ProtocolErrorKind::ReportCheck:
      require(text == "RPC command report has no descriptor array" ||
                  text == "RPC model catalog exceeds the total model limit",
              "a report-check text");
      return;
    case ProtocolErrorKind::TypedRead:
      require(
          text.starts_with("invalid RPC value: data did not match any variant of untagged enum "),
          "the typed-read text");
      return;
    case ProtocolErrorKind::BuilderRefusal:
      require(false, "no builder on a decode path");
      return;
  }
}

}  // namespace nimb::protocol::fuzz
