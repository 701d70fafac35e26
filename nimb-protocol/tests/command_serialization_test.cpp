// The command writers on records the builders never make (decoded by shape, negative limits, empty
// lists), the list member of the handshake request, and object entries written into a bounded
// preview.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "test_json.hpp"

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/handshake.hpp"
#include "nimb/protocol/json_reader.hpp"

namespace nimb::protocol {
namespace {

using testing::parse;

// Checks the command writers on records the builders never produce: records filled in by hand with
// an empty entry list, negative limits or a scope set by number, and records that encode_command
// reads by shape into another alternative. It also checks the handshake request's empty capability
// lists and write_json_value_entry writing into a capped sink. checked turns a failed from_str
// into a test failure but still returns a default value, so setup goes on. PreviewWriter caps and
// records what it receives; write_entries drives the entry writer over an object, and the last
// test compares the capped bytes with an unbounded write's prefix.
template <class T>
T checked(std::string_view text) {
  auto value = T::from_str(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(T{});
}

TEST(CommandWriters, WriteWhatTheRecordHolds) {
  // entry_ids stays empty, and the expected frame omits it rather than writing [], unlike the
  // capability lists in the handshake test.
  GetMessagesCommand no_entries;
  no_entries.id = checked<commands::NonEmptyString256>("g");
  no_entries.limit = wire::NonZeroU64{200};
  no_entries.type = "get_messages";

  // No id is set, so the frame has none: the writer writes what the record holds, without the
  // builder's rules; -5 shows the limit is written as a signed number.
  GetSessionsCommand negative;
  negative.limit = -5;
  negative.type = "get_sessions";
  GetSessionsCommand lowest = negative;
  // The lowest int64, whose magnitude does not fit in int64; it must still be written as
  // -9223372036854775808.
  lowest.limit = std::numeric_limits<std::int64_t>::min();

  ApprovalCommand approval;
  approval.approved = true;
  approval.call_id = checked<commands::NonEmptyString>("c");
  approval.type = "approval";
  ApprovalCommand scoped = approval;
  // The frame shows that ApprovalScope value 1 writes as "tool_session"; the unscoped copy shows
  // an absent scope is omitted, not written as null.
  scoped.scope = static_cast<ApprovalScope>(1);

  const struct {
    const char* name;
    NimbTypedClientRpcCommands command;
    const char* frame;
  } cases[] = {
      {"empty entry list left out",
       {no_entries},
       R"({"id":"g","limit":200,"type":"get_messages"})"},
      {"negative session limit", {negative}, R"({"limit":-5,"type":"get_sessions"})"},
      {"lowest session limit", {lowest}, R"({"limit":-9223372036854775808,"type":"get_sessions"})"},
      {"no scope, no null", {approval}, R"({"approved":true,"call_id":"c","type":"approval"})"},
      {"scope variant 1",
       {scoped},
       R"({"approved":true,"call_id":"c","scope":"tool_session","type":"approval"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_frame(c.command), c.frame) << c.name;
    EXPECT_EQ(to_compact_json(c.command.serialize()).value_or(""), c.frame) << c.name;
    EXPECT_EQ(command_frame_size(c.command), std::string_view(c.frame).size()) << c.name;
  }
}

// The counted size follows every escape of the compact writer, byte for byte.
TEST(CommandWriters, CountTheFrameSizeThroughEveryEscape) {
  // Plain text, quotes and backslashes, the short escapes, control bytes including NUL and 0x7f,
  // two-, three- and four-byte UTF-8, and forty line feeds; the explicit length 4 keeps the
  // embedded NUL.
  const std::string texts[] = {
      "",
      "plain text of some length, longer than one sixteen-byte block",
      "\"quoted\" and \\ back\\slashed",
      "\b\t\n\f\r",
      std::string("\x00\x01\x1f\x7f", 4),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      std::string(40, '\n') + "tail",
  };
  for (const std::string& text : texts) {
    auto command = encode_command(Json{{"id", "p"}, {"prompt", text}, {"type", "prompt"}});
    ASSERT_TRUE(command.has_value()) << command.error();
    // PrintToString shows the text with its control bytes escaped when a size differs.
    EXPECT_EQ(command_frame_size(*command), command_frame(*command).size())
        << ::testing::PrintToString(text);
  }
}

// A command read by shape as an earlier record keeps its own "type" text on the way out.
TEST(CommandWriters, KeepTheTypeTextOfARecordReadByShape) {
  // The bare clone_session object decodes as InitCommand, yet is written with its own type text;
  // 24 is exactly the length of that text.
  auto clone = encode_command(parse(R"({"type":"clone_session"})"));
  ASSERT_TRUE(clone.has_value()) << clone.error();
  EXPECT_TRUE(std::holds_alternative<InitCommand>(clone->value));
  EXPECT_EQ(command_frame(*clone), R"({"type":"clone_session"})");
  EXPECT_EQ(command_frame_size(*clone), 24u);

  auto begin = encode_command(parse(R"({"id":"b","provider":"p","type":"begin_device_code"})"));
  ASSERT_TRUE(begin.has_value()) << begin.error();
  EXPECT_TRUE(std::holds_alternative<DisconnectProviderCommand>(begin->value));
  EXPECT_EQ(command_frame(*begin), R"({"id":"b","provider":"p","type":"begin_device_code"})");
}

TEST(HandshakeRequestWriter, WritesEmptyCapabilityListsAsEmptyArrays) {
  // Both capability lists are empty and must be written as [] side by side, required first, rather
  // than omitted.
  auto request = build_handshake_request("nimb-tui", "0.2.0-rc.7");
  ASSERT_TRUE(request.has_value()) << request.error();
  std::string bytes;
  request->serialize_json(bytes);
  EXPECT_NE(bytes.find(R"("required_capabilities":[],"supported_capabilities":[])"),
            std::string::npos)
      << bytes;
}

// A bounded sink that behaves as the screen's decision preview does: it keeps the leading bytes
// that fit, marks itself cut, and fails every non-empty write once full. It also counts writes
// offered after its first failure, which the JSON writer must never make.
class PreviewWriter final : public JsonSink {
 public:
  static constexpr std::size_t capacity = 1024;

  // A write offered after a failure is counted first, even an empty one. bytes_ never exceeds
  // capacity, so the subtraction cannot wrap. A write that does not fit keeps its leading part:
  // with 1000 bytes held, a 30-byte write keeps 24 and fails; once full, only an empty write
  // succeeds.
  std::expected<void, JsonWriteError> write(std::string_view bytes) override {
    writes_after_failure_ += failed_ ? 1 : 0;
    if (bytes.size() <= capacity - bytes_.size()) {
      bytes_.append(bytes);
      return {};
    }
    bytes_.append(bytes.substr(0, capacity - bytes_.size()));
    truncated_ = true;
    failed_ = true;
    return std::unexpected(JsonWriteError{"decision preview limit reached"});
  }

  const std::string& bytes() const { return bytes_; }
  bool truncated() const { return truncated_; }
  int writes_after_failure() const { return writes_after_failure_; }

 private:
  std::string bytes_;
  bool truncated_ = false;
  bool failed_ = false;
  int writes_after_failure_ = 0;
};

// Writes every member of `object` as an entry; the first failure ends it.
std::expected<void, JsonWriteError> write_entries(JsonSink& sink, const Json& object) {
  // first tells the entry writer which member comes first and is cleared only after a successful
  // write; the first error returns at once, so no later member is offered.
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    if (auto written = write_json_value_entry(sink, first, key, value); !written) {
      return written;
    }
    first = false;
  }
  return {};
}

TEST(PreviewEntries, WriteCompactEntriesThatFit) {
  PreviewWriter preview;
  const Json arguments =
      parse(R"({"path":"a\"b\\c\u0001","n":[1,-2,1.5,true,null,{"x":{}}],"é":"/"})");
  ASSERT_TRUE(write_entries(preview, arguments).has_value());
  EXPECT_EQ(
      preview.bytes(),
      "\"n\":[1,-2,1.5,true,null,{\"x\":{}}],\"path\":\"a\\\"b\\\\c\\u0001\",\"\xc3\xa9\":\"/\"");
  EXPECT_FALSE(preview.truncated());
}

TEST(PreviewEntries, StopAtTheSinksFirstFailure) {
  Json many = Json::array();
  for (int i = 0; i < 3000; ++i) {
    many.push_back(i);
  }
  // Three ways past 1024 bytes: a 5000-byte string after a short entry, an array of 3000 numbers,
  // and a 2000-byte key; the "z" members come after the overflow.
  const Json cases[] = {
      Json::object({{"a", 1}, {"content", std::string(5000, 'x')}, {"z", "never written"}}),
      Json::object({{"items", many}, {"z", "never written"}}),
      Json::object({{std::string(2000, 'k'), 1}}),
  };
  for (const Json& arguments : cases) {
    PreviewWriter preview;
    auto written = write_entries(preview, arguments);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "decision preview limit reached");

    // The capped bytes must equal exactly the first 1024 bytes of the uncapped write, so the cut
    // keeps a true prefix.
    std::string full;
    StringJsonSink unbounded(full);
    ASSERT_TRUE(write_entries(unbounded, arguments).has_value());
    EXPECT_EQ(preview.bytes(), full.substr(0, PreviewWriter::capacity));
    EXPECT_TRUE(preview.truncated());
    // Zero means the writer stopped at the sink's first failure instead of offering later pieces.
    EXPECT_EQ(preview.writes_after_failure(), 0);
  }
}

}  // namespace
}  // namespace nimb::protocol
