// Secret-holding strings: where their bytes live, how moves and copies treat them, and the wiping
// of strings and JSON values; also that the API key of a built command is held that way.
#include "nimb/protocol/cleansed_string.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include <gtest/gtest.h>

#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"

namespace nimb::protocol {
namespace {

// A string's small buffer lies inside the object; a move copies it and leaves the bytes behind.
template <class T>
bool inside(const T& object, const char* data) {
  // Reads the object's own bytes as the range from its address to its address plus sizeof, and
  // reports whether data points into that range, which is where an inline small buffer would sit.
  const auto* begin = reinterpret_cast<const char*>(&object);
  return data >= begin && data < begin + sizeof object;
}

TEST(CleansedString, KeepsEveryTextOnTheHeap) {
  // The lengths run from one byte up to well past the short-text sizes a plain std::string might
  // keep inline, so the heap rule is checked on both sides of such a limit.
  for (const std::size_t length : {1u, 15u, 16u, 23u, 300u}) {
    const std::string text(length, 'k');
    const CleansedString held(text);
    EXPECT_EQ(held, text);
    // Even a one-byte text must point outside the object; bytes kept inline would stay behind in
    // the moved-from object.
    EXPECT_FALSE(inside(held, held.str().data())) << length;
    // An empty string reserved with with_capacity keeps to the same rule before anything is
    // written into it.
    const CleansedString reserved = CleansedString::with_capacity(length);
    EXPECT_FALSE(inside(reserved, reserved.str().data())) << length;
  }
}

TEST(CleansedString, MovesHandTheBufferOverAndCopiesTakeTheirOwn) {
  CleansedString first("k");
  const char* buffer = first.str().data();
  CleansedString moved(std::move(first));
  // The moved-to object reuses the very pointer, so the text's bytes were not copied anywhere on
  // the move.
  EXPECT_EQ(moved.str().data(), buffer);
  CleansedString assigned("an older text");
  // Move assignment takes over the buffer in the same way, replacing the text the target held
  // before.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.str().data(), buffer);
  EXPECT_EQ(assigned, "k");

  const CleansedString copy(assigned);
  EXPECT_EQ(copy, assigned);
  // A copy gets its own heap block: two objects holding the same text point to different bytes.
  EXPECT_NE(copy.str().data(), buffer);
  EXPECT_FALSE(inside(copy, copy.str().data()));
  CleansedString copied("x");
  copied = assigned;
  EXPECT_EQ(copied, "k");
  EXPECT_NE(copied.str().data(), buffer);
}

TEST(CleansedString, WritingWithinTheCapacityKeepsTheBuffer) {
  CleansedString frame = CleansedString::with_capacity(100);
  const char* buffer = frame.str().data();
  // Filling the reserved capacity exactly, 100 bytes into room for 100, leaves the data pointer in
  // place, so the text was not moved to a new block as it grew.
  frame.buffer().append(100, 'x');
  EXPECT_EQ(frame.str().data(), buffer);
}

TEST(CleansedString, TruncateWipesTheBytesCutOff) {
  CleansedString key = CleansedString::with_capacity(32);
  key.buffer().append("abcdefgh");
  const char* buffer = key.str().data();
  // Cutting "abcdefgh" to 3 keeps "abc" in the same buffer; the terminator then sits at index 3,
  // and the old "efgh" at indexes 4 to 7 is read back below.
  key.truncate(3);
  EXPECT_EQ(key, "abc");
  EXPECT_EQ(key.str().data(), buffer);
  // The string's terminator sits at 3; what followed it is zeroed.
  EXPECT_EQ(std::string(buffer + 4, 4), std::string(4, '\0'));
  // A length past the current one, here 10 against 3, leaves the text as it is.
  key.truncate(10);
  EXPECT_EQ(key, "abc");
}

TEST(Cleanse, EmptiesStringsAndEveryStringValue) {
  // The resize leaves 3 characters in a buffer reserved for at least 100; cleanse must still end
  // with an empty string.
  std::string text(100, 's');
  text.resize(3);
  cleanse(text);
  EXPECT_TRUE(text.empty());

  Json value = Json::object();
  value["api_key"] = "sk-0123456789abcdef0123456789";
  value["list"] = Json::array({"short", Json::object({{"deep", "secret"}}), 7, true});
  value["n"] = nullptr;
  // Every string value is emptied, in nested arrays and objects too; numbers, booleans, null and
  // the member names stay as they were.
  cleanse_strings(value);
  EXPECT_EQ(value, Json::parse(R"({"api_key":"","list":["",{"deep":""},7,true],"n":null})"));
}

TEST(StoreApiKeyCommand, HoldsItsKeyInACleansedString) {
  // Checked at compile time: the generated key type keeps its text as a CleansedString.
  static_assert(std::is_same_v<StoreApiKeyCommandApiKey::text_type, CleansedString>);
  const auto command = store_api_key_command("store_api_key-1", "prov", "k");
  ASSERT_TRUE(command.has_value());
  const auto* record = std::get_if<StoreApiKeyCommand>(&command->value);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->api_key.str(), "k");
  // The built command's key lives on the heap like any other CleansedString.
  EXPECT_FALSE(inside(record->api_key, record->api_key.str().data()));
  // Serialization still writes the key out in full, with the members in name order.
  EXPECT_EQ(command_frame(*command),
            R"({"api_key":"k","id":"store_api_key-1","provider":"prov","type":"store_api_key"})");
}

}  // namespace
}  // namespace nimb::protocol
