// Call identity keys and the way back to the id.
#include "transcript/call_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui::tool_cards {
namespace {

// Ids up to 4096 bytes become "r", their byte length, ":" and the id. A longer id becomes "h:" and
// 64 hex digits.
TEST(CallIdentity, KeysAtTheLengthLimit) {
  EXPECT_EQ(call_identity_key(""), "r0:");
  EXPECT_EQ(call_identity_key("call_1"), "r6:call_1");
  const std::string at_limit(4096, 'a');
  EXPECT_EQ(call_identity_key(at_limit), "r4096:" + at_limit);
  EXPECT_EQ(call_identity_key(std::string(4097, 'a')),
            "h:4e369b5618643c3abddd027b650bfa54810be3b418028a7c9d82299a59d008e8");
}

// raw_call_id inverts every length-prefixed key, even when the id itself looks like a key or is
// all colons.
TEST(CallIdentity, RawIdRoundTripsEveryShortKey) {
  const std::vector<std::string> ids = {"",   "a",  "a:b:c", "r3:abc",
                                        "h:", "b:", "é日",   std::string(4096, ':')};
  for (const std::string& id : ids) {
    EXPECT_EQ(raw_call_id(call_identity_key(id)), id) << id;
  }
}

// The id after the colon is returned only when the decimal length, allowing a plus sign or leading
// zeros, matches its byte count. Any other key, hashed ones included, comes back unchanged, and
// "b:" and the empty key give the empty id.
TEST(CallIdentity, RawIdOfOtherKeys) {
  const std::string hashed = call_identity_key(std::string(5000, 'x'));
  const struct {
    std::string key;
    std::string raw;
  } cases[] = {
      {"", ""},
      {"b:", ""},
      {"r+3:abc", "abc"},
      {"r003:abc", "abc"},
      {"r3:ab", "r3:ab"},  // length differs
      {"r2:abc", "r2:abc"},
      {"r+:", "r+:"},  // a lone sign
      {"r-3:abc", "r-3:abc"},
      {"r:abc", "r:abc"},
      {"r3abc", "r3abc"},  // no colon
      {"rx:a", "rx:a"},
      {"r18446744073709551616:a", "r18446744073709551616:a"},  // does not fit 64 bits
      {"x3:abc", "x3:abc"},
      {hashed, hashed},
  };
  // A failure names the key.
  for (const auto& c : cases) EXPECT_EQ(raw_call_id(c.key), c.raw) << c.key;
}

}  // namespace
}  // namespace nimb::tui::tool_cards
