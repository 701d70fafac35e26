// Call identity keys and their inverse.
#include "transcript/call_identity.hpp"

#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <cstdint>

namespace nimb::tui::tool_cards {

namespace {

// Ids up to this many bytes are kept verbatim inside the key. Longer ids become "h:" plus 64 hex
// digits, so no key is longer than 4096 bytes plus the length prefix.
constexpr std::size_t kMaxRawIdBytes = 4096;

}  // namespace

std::string call_identity_key(std::string_view id) {
  // The length prefix keeps a key unambiguous even when the id contains ':'. For example, "a:b"
  // gives "r3:a:b", and raw_call_id takes the digits before the first colon, then checks that
  // exactly 3 bytes follow it.
  if (id.size() <= kMaxRawIdBytes) {
    std::string key = "r";
    key += std::to_string(id.size());
    key += ':';
    key += id;
    return key;
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  // Hashed keys start with 'h', not 'r', so raw_call_id hands them back unchanged; the id itself
  // cannot be recovered from them.
  std::string key = "h:";
  for (const unsigned char byte : digest) {
    key += kHex[byte >> 4];
    key += kHex[byte & 0x0F];
  }
  return key;
}

std::string_view raw_call_id(std::string_view key) noexcept {
  if (key.empty() || key == kBlankProcessKey) return {};
  if (key.front() != 'r') return key;
  const std::string_view rest = key.substr(1);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return key;
  std::string_view digits = rest.substr(0, colon);
  // from_chars rejects a leading '+', so it is dropped here first: "r+3:abc" yields "abc" just as
  // "r3:abc" does.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return key;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc{} || end != digits.data() + digits.size()) return key;
  const std::string_view id = rest.substr(colon + 1);
  // A declared length that differs from the bytes after the colon means the text is not an "r"
  // key, so the key itself is returned.
  return length == id.size() ? id : key;
}

}  // namespace nimb::tui::tool_cards
