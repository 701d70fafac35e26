// The generated command and handshake readers: which record a command value reads as, the record
// reader's error texts, enumerations, validated strings and the handshake union.
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "test_json.hpp"

#include "nimb/protocol/generated/commands.hpp"
#include "nimb/protocol/generated/response.hpp"
#include "nimb/protocol/json_reader.hpp"

namespace nimb::protocol {
namespace {

using testing::parse;

// The record name a command value reads as, and its kept `type` text.
std::pair<std::string, std::string> decoded(const std::string& text) {
  // Any failure comes back as the union's error text with an empty type, so a refusal still
  // compares as a plain string pair.
  auto command = NimbTypedClientRpcCommands::deserialize(parse(text));
  if (!command) {
    return {"error: " + command.error(), ""};
  }
  // Every record exposes kRecordName and a kept type, so one generic lambda covers each
  // alternative of the variant.
  return std::visit(
      [](const auto& record) {
        return std::pair<std::string, std::string>{std::string(record.kRecordName), record.type};
      },
      command->value);
}

// The untagged union takes the first record in its fixed order that reads the value, and the type
// text is kept without being checked against the record. So {"type":"compact","id":"c"} reads as
// InitCommand, because id and type fit it; compact becomes CompactCommand only with instructions.
// get_sessions with limit 5 reads as GetMessagesCommand, while limit 0 fails that record's nonzero
// limit and falls through to GetSessionsCommand.
TEST(CommandUnion, ReadsTheFirstRecordThatFits) {
  const struct {
    const char* value;
    const char* record;
  } cases[] = {
      {R"({"type":"prompt","id":"p-1","prompt":"hi"})", "PromptCommand"},
      {R"({"type":"init"})", "InitCommand"},
      {R"({"type":"compact","instructions":"keep it short"})", "CompactCommand"},
      {R"({"type":"compact","id":"c"})", "InitCommand"},
      {R"({"type":"get_state","id":"a"})", "InitCommand"},
      {R"({"type":"shutdown","id":"zarn-tui-shutdown"})", "InitCommand"},
      {R"({"type":"set_permissions","mode":"yolo"})", "SetPermissionsCommand"},
      {R"({"type":"store_api_key","api_key":"sk-test-not-a-real-key","provider":"p"})",
       "StoreApiKeyCommand"},
      {R"({"type":"disconnect_provider","provider":"p"})", "DisconnectProviderCommand"},
      {R"({"type":"begin_device_code","provider":"p"})", "DisconnectProviderCommand"},
      {R"({"type":"get_messages","limit":50,"entry_ids":["e1"]})", "GetMessagesCommand"},
      {R"({"type":"get_sessions","id":"a","limit":0})", "GetSessionsCommand"},
      {R"({"type":"get_sessions","id":"a","limit":5})", "GetMessagesCommand"},
      {R"({"type":"get_sessions","id":"a","limit":5,"query":""})", "GetSessionsCommand"},
      {R"({"type":"select_session","session_id":"s"})", "SelectSessionCommand"},
      {R"({"type":"fork_session","entry_id":"e"})", "ForkSessionCommand"},
      {R"({"type":"navigate_session_tree","entry_id":"e"})", "ForkSessionCommand"},
      {R"({"type":"get_session_tree","limit":20,"after_entry_id":"e"})", "GetMessagesCommand"},
      {R"({"type":"set_session_name","name":"n"})", "SetSessionNameCommand"},
      {R"({"type":"steer","content":"x"})", "SteerCommand"},
      {R"({"type":"follow_up","id":"a","content":"x"})", "SteerCommand"},
      {R"({"type":"set_queue_mode","kind":"steering","mode":"all"})", "SetQueueModeCommand"},
      {R"({"type":"pop_queue","kind":"follow_up"})", "PopQueueCommand"},
      {R"({"type":"clear_queue","kind":"steering"})", "PopQueueCommand"},
      {R"({"type":"clear_queue","expected_token":"t"})", "ClearQueueCommand"},
      {R"({"type":"clear_queue"})", "InitCommand"},
      {R"({"type":"cancel","target_id":"prompt-1"})", "CancelCommand"},
      {R"({"type":"cancel"})", "InitCommand"},
      {R"({"type":"approval","approved":true,"call_id":"c","scope":"tool_session"})",
       "ApprovalCommand"},
      {R"({"type":"trust","request_id":"r","trusted":false})", "TrustCommand"},
      {R"({"type":"configure","clear_effort":false,"persist_model_selection":false})",
       "ConfigureCommand"},
      {R"({"type":"anything","prompt":"x"})", "PromptCommand"},
      {R"({"type":"init","id":null})", "InitCommand"},
      {R"(["a","b"])", "InitCommand"},
  };
  for (const auto& c : cases) {
    const Json value = parse(c.value);
    const auto [record, type] = decoded(c.value);
    EXPECT_EQ(record, c.record) << c.value;
    // Only objects are compared, because value["type"] needs an object; the two-element array
    // reads positionally as InitCommand.
    if (value.is_object()) {
      EXPECT_EQ(type, value["type"].get<std::string>()) << c.value;
    }
  }
}

// Every refusal reports the union-level text, not the error of any single record: a bare string, a
// non-string type, a missing type, a float limit and null.
TEST(CommandUnion, RefusesWhatNoRecordReads) {
  for (const char* text : {R"("prompt")", R"({"type":5})", R"({"id":"a"})",
                           R"({"type":"init","limit":5.0})", "null"}) {
    auto command = NimbTypedClientRpcCommands::deserialize(parse(text));
    ASSERT_FALSE(command.has_value()) << text;
    EXPECT_EQ(command.error(),
              "data did not match any variant of untagged enum NimbTypedClientRpcCommands");
  }
}

// Fields absent from the input stay empty optionals rather than taking defaults.
TEST(CommandUnion, KeepsTheValuesItRead) {
  auto command = NimbTypedClientRpcCommands::deserialize(parse(
      R"({"type":"get_messages","id":"g","limit":3,"entry_ids":["a","b"],"full_content":true})"));
  ASSERT_TRUE(command.has_value());
  const auto& record = std::get<GetMessagesCommand>(command->value);
  ASSERT_TRUE(record.id.has_value());
  EXPECT_EQ(record.id->str(), "g");
  EXPECT_EQ(record.limit.value, 3u);
  ASSERT_EQ(record.entry_ids.size(), 2u);
  EXPECT_EQ(record.entry_ids[1].str(), "b");
  EXPECT_EQ(record.full_content, std::optional<bool>(true));
  EXPECT_FALSE(record.allow_during_prompt.has_value());
  EXPECT_FALSE(record.session_id.has_value());

  // GetSessionsCommand's limit is a signed integer, so -1 reads. GetMessagesCommand's limit is a
  // nonzero unsigned wrapper, read through .value.
  auto sessions = GetSessionsCommand::deserialize(parse(R"({"type":"get_sessions","limit":-1})"));
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  EXPECT_EQ(sessions->limit, -1);
}

// Returns "accepted" on success and the reader's error text otherwise, so each expectation
// compares one string.
template <class Record>
std::string read_error(const std::string& text) {
  auto record = Record::deserialize(parse(text));
  return record ? std::string("accepted") : record.error();
}

// Field names are case sensitive, so "Type" is unknown. Two allowed names print as "`a` or `b`"
// and three or more as "one of …". A JSON null is described as a unit value.
TEST(RecordReader, ReportsTheFirstFaultInFixedForms) {
  EXPECT_EQ(read_error<InitCommand>("{}"), "missing field `type`");
  EXPECT_EQ(read_error<InitCommand>(R"({"type":"init","extra":1})"),
            "unknown field `extra`, expected `id` or `type`");
  EXPECT_EQ(read_error<InitCommand>(R"({"Type":"init"})"),
            "unknown field `Type`, expected `id` or `type`");
  EXPECT_EQ(read_error<PromptCommand>(R"({"type":"prompt","x":1})"),
            "unknown field `x`, expected one of `id`, `prompt`, `type`");
  EXPECT_EQ(read_error<ConfigureCommand>(R"({"type":"configure","persist_model_selection":false})"),
            "missing field `clear_effort`");
  EXPECT_EQ(read_error<ApprovalCommand>(R"({"type":"approval"})"), "missing field `approved`");
  EXPECT_EQ(read_error<PromptCommand>(R"({"type":"prompt","prompt":null})"),
            "invalid type: unit value, expected a string");
  EXPECT_EQ(read_error<PromptCommand>(R"("x")"),
            "invalid type: string \"x\", expected struct PromptCommand");
  EXPECT_EQ(read_error<GetMessagesCommand>(R"({"type":"get_messages","limit":1,"entry_ids":null})"),
            "invalid type: unit value, expected a sequence");
  EXPECT_EQ(
      read_error<GetMessagesCommand>(R"({"type":"get_messages","limit":1,"entry_ids":["a",""]})"),
      "shorter than 1 characters");
  EXPECT_EQ(read_error<GetMessagesCommand>(R"({"type":"get_messages","limit":5.0})"),
            "invalid type: floating point `5.0`, expected a nonzero u64");
  EXPECT_EQ(read_error<GetMessagesCommand>(R"({"type":"get_messages","limit":0})"),
            "invalid value: integer `0`, expected a nonzero u64");
  // 9223372036854775808 is one past the largest i64, so it fails as an out-of-range value rather
  // than as a wrong type.
  EXPECT_EQ(
      read_error<GetSessionsCommand>(R"({"type":"get_sessions","limit":9223372036854775808})"),
      "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_error<TrustCommand>(R"({"type":"trust","request_id":"r","trusted":1})"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_error<InitCommand>(R"({"type":"init","id":5})"),
            "invalid type: integer `5`, expected a string");
  // The sequence form gives InitCommand's two fields by position, and a longer array is refused by
  // its length.
  EXPECT_EQ(read_error<InitCommand>(R"(["a","b","c"])"),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(read_error<InitCommand>("[]"),
            "invalid length 1, expected struct InitCommand with 2 elements");
}

// An enumeration reads either as a bare variant name or as a map with exactly one key whose value
// is null. A non-null value, zero keys, two keys or a value that is neither a string nor a map is
// refused. Variant names are case sensitive.
TEST(RecordReader, ReadsEnumerationShapes) {
  const auto mode = [](const char* value) {
    return read_error<SetQueueModeCommand>(
        std::string(R"({"type":"set_queue_mode","kind":"steering","mode":)") + value + "}");
  };
  EXPECT_EQ(mode(R"("all")"), "accepted");
  EXPECT_EQ(mode(R"({"all":null})"), "accepted");
  EXPECT_EQ(mode(R"({"all":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(mode("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(mode(R"({"all":null,"one_at_a_time":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(mode("0"), "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(mode(R"("All")"), "unknown variant `All`, expected `one_at_a_time` or `all`");
  EXPECT_EQ(read_error<SetPermissionsCommand>(R"({"type":"set_permissions","mode":"Ask"})"),
            "unknown variant `Ask`, expected `ask` or `yolo`");
  // As with fields, two variants print with "or" and more with "one of".
  EXPECT_EQ(read_error<ApprovalCommand>(
                R"({"type":"approval","approved":true,"call_id":"c","scope":"never"})"),
            "unknown variant `never`, expected one of `once`, `tool_session`, `all_session`, "
            "`all_project`");

  auto scope = ApprovalCommand::deserialize(
      parse(R"({"type":"approval","approved":true,"call_id":"c","scope":"all_project"})"));
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->scope, ApprovalScope::all_project);
  // wire_text gives back the same text the reader accepts for the variant.
  EXPECT_EQ(wire::wire_text(ApprovalScope::tool_session), "tool_session");
}

// Limits count characters, not bytes. 256 two-byte characters (512 bytes) pass the 256 limit, and
// one more character fails.
TEST(ValidatedStrings, CountCharactersAndCheckMaximumFirst) {
  const std::string e_acute = "\xc3\xa9";
  std::string id256;
  for (int i = 0; i < 256; ++i) {
    id256 += e_acute;
  }
  EXPECT_TRUE(commands::NonEmptyString256::from_str(id256).has_value());
  EXPECT_EQ(commands::NonEmptyString256::from_str(id256 + "x").error(),
            "longer than 256 characters");
  // A minimum of 1 refuses the empty string, but a single space passes because no trimming is
  // done.
  EXPECT_EQ(commands::NonEmptyString256::from_str("").error(), "shorter than 1 characters");
  EXPECT_TRUE(commands::NonEmptyString256::from_str(" ").has_value());
  // The query has no minimum, so an empty query reads. 1024 two-byte characters pass its 1024
  // limit, while 1025 one-byte characters fail it.
  EXPECT_TRUE(GetSessionsCommandQuery::from_str("").has_value());
  EXPECT_EQ(GetSessionsCommandQuery::from_str(std::string(1025, 'q')).error(),
            "longer than 1024 characters");
  std::string wide_query;
  for (int i = 0; i < 1024; ++i) {
    wide_query += e_acute;
  }
  EXPECT_TRUE(GetSessionsCommandQuery::from_str(wide_query).has_value());
  EXPECT_TRUE(GetSessionsCommandCursor::from_str(std::string(4096, 'c')).has_value());
  EXPECT_EQ(GetSessionsCommandCursor::from_str(std::string(4097, 'c')).error(),
            "longer than 4096 characters");
  EXPECT_TRUE(StoreApiKeyCommandApiKey::from_str(std::string(8192, 'k')).has_value());
  EXPECT_EQ(StoreApiKeyCommandApiKey::from_str(std::string(8193, 'k')).error(),
            "longer than 8192 characters");
  EXPECT_EQ(ConfigureCommandEffort::from_str(std::string(65, 'e')).error(),
            "longer than 64 characters");
}

// The accepted reply keeps a repeated capability as two entries and the version text exactly as
// sent.
TEST(HandshakeUnion, ReadsAcceptedAndRejectedReplies) {
  auto accepted = RpcHandshakeResponse::deserialize(parse(
      R"({"backend_package_version":"0.2.0va7","capabilities":["a","a"],"limits":{"max_client_frame_bytes":1048576,"max_server_frame_bytes":67108864},"type":"rpc.handshake.accepted"})"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  const auto& ok = std::get<RpcHandshakeAccepted>(accepted->value);
  EXPECT_EQ(ok.backend_package_version.str(), "0.2.0va7");
  EXPECT_EQ(ok.capabilities.size(), 2u);
  EXPECT_EQ(ok.limits.max_server_frame_bytes.value, 67108864u);

  auto rejected = RpcHandshakeResponse::deserialize(parse(
      R"({"backend_package_version":"0.2.0va7","code":"unsupported_capability","message":"no","type":"rpc.handshake.rejected"})"));
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(std::get<RpcHandshakeRejected>(rejected->value).code,
            RpcHandshakeRejectionCode::unsupported_capability);

  // The tag alone does not make the accepted record read without its other fields, so the union
  // refuses with its own text.
  auto neither = RpcHandshakeResponse::deserialize(parse(R"({"type":"rpc.handshake.accepted"})"));
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(),
            "data did not match any variant of untagged enum RpcHandshakeResponse");
}

TEST(UnexpectedValues, AreDescribedByKind) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"null", "unit value"},
      {"true", "boolean `true`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"3.0", "floating point `3.0`"},
      {"0.25", "floating point `0.25`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {"-0", "floating point `-0.0`"},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire::describe_unexpected(parse(c.value)), c.text) << c.value;
  }
}

}  // namespace
}  // namespace nimb::protocol
