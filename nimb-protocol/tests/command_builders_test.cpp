// The command builders, pinned by the frame bytes they produce and the texts they refuse with, and
// the two command writers checked against each other over the whole command corpus.
#include <fstream>
#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "test_json.hpp"

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"

namespace nimb::protocol {
namespace {

using commands::AgentMode;
using commands::PermissionMode;

// Pins every command builder to the exact compact JSON frame it produces, or to the exact error it
// refuses with, and checks that the ways of writing a built command agree: command_frame,
// command_frame_size, and to_compact_json over serialize(). Each table holds one lambda per case,
// so every builder runs inside the checking loop, and frame_or_refusal folds success and refusal
// into one string to compare. The refusal table refers to the two ProtocolError constants here.
// The corpus test encodes every valid corpus line, also writes it with serialize_json, and
// re-reads those bytes to compare the decoded commands.
const ProtocolError schema_refusal(ProtocolErrorKind::Schema,
                                   "RPC value violates the canonical schema");
// Refusal for an over-long get_sessions query: a BuilderRefusal kind rather than Schema, with its
// own fixed text. The refusal table expects it even when the id and the cursor are also empty, so
// the builder checks the query length before those two.
const ProtocolError query_refusal(ProtocolErrorKind::BuilderRefusal,
                                  std::string(kSessionQueryTooLongMessage));

// Concatenates unit `times` times, giving unit.size() * times bytes, or an empty string for zero.
// Used for strings at or one past a limit, e.g. repeat("i", 257) for an id one character over 256.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

// A built command becomes its frame bytes and a refusal becomes "refused: " plus its text. Every
// frame starts with '{', so a builder that refuses where a frame is expected, or builds where a
// refusal is expected, shows up as a plain mismatch naming what it did instead.
std::string frame_or_refusal(const CommandResult& result) {
  return result ? command_frame(*result).str() : "refused: " + result.error().text;
}

// build is a deferred std::function, so the builder runs only in the checking loop; lambdas that
// capture the test's local strings by reference stay valid because the table lives in the same
// scope as those strings.
struct BuilderCase {
  const char* name;
  std::function<CommandResult()> build;
  std::string frame;
};

TEST(CommandBuilders, WriteExactFrames) {
  // 256 repetitions of a two-byte UTF-8 sequence: 512 bytes but 256 characters. It is accepted
  // while a 257-character ASCII id is refused in the next test, so the id limit counts characters,
  // not bytes.
  const std::string id256 = repeat("\xc3\xa9", 256);
  // Exactly 1024 bytes, the largest query accepted; 1025 bytes is refused in the next test.
  const std::string query1024 = repeat("q", 1024);
  // The frames below show the aggregate order as provider, model, effort, clear_effort,
  // persist_model_selection. Each of these three configurations changes one thing and is accepted;
  // a configuration that changes nothing is refused.
  const ModelConfiguration effort_only{std::nullopt, std::nullopt, "high", false, false};
  const ModelConfiguration persisted_choice{"prov", "model-x", std::nullopt, false, true};
  const ModelConfiguration clear_only{std::nullopt, std::nullopt, std::nullopt, true, false};

  // The frames show the writer's rules: members come in ascending key order, e.g.
  // "approved","call_id","id","scope","type"; an absent optional is left out, never written as
  // null; and builders add fixed members themselves, such as limit 50 for get_sessions, 200 for
  // get_session_tree, and for get_messages 75 for page and after, 200 for latest and backfill, 1
  // for an entry.
  const BuilderCase cases[] = {
      {"prompt with escapes", [] { return prompt_command("p-1", "\"\\\t\x01/\xc3\xa9"); },
       "{\"id\":\"p-1\",\"prompt\":\"\\\"\\\\\\t\\u0001/\xc3\xa9\",\"type\":\"prompt\"}"},
      {"prompt empty", [] { return prompt_command("p-2", ""); },
       R"({"id":"p-2","prompt":"","type":"prompt"})"},
      {"init with 256-character id", [&] { return init_command(id256); },
       "{\"id\":\"" + id256 + "\",\"type\":\"init\"}"},
      {"steer", [] { return steer_command("s-1", "go\n"); },
       R"({"content":"go\n","id":"s-1","type":"steer"})"},
      {"follow_up", [] { return follow_up_command("f-1", ""); },
       R"({"content":"","id":"f-1","type":"follow_up"})"},
      {"cancel", [] { return cancel_command("cancel-2", "prompt-1"); },
       R"({"id":"cancel-2","target_id":"prompt-1","type":"cancel"})"},
      {"compact without instructions", [] { return compact_command("c-1", std::nullopt); },
       R"({"id":"c-1","type":"compact"})"},
      {"compact with empty instructions", [] { return compact_command("c-2", ""); },
       R"({"id":"c-2","instructions":"","type":"compact"})"},
      {"shutdown", [] { return shutdown_command("zarn-tui-shutdown"); },
       R"({"id":"zarn-tui-shutdown","type":"shutdown"})"},
      {"approval with scope, no reason",
       [] {
         // With a scope and no reason, the frame omits reason and writes the scope as its
         // snake_case text.
         return approval_command("a-1", "call-1", true, std::nullopt, ApprovalScope::all_project);
       },
       R"({"approved":true,"call_id":"call-1","id":"a-1","scope":"all_project","type":"approval"})"},
      {"approval denied with reason",
       [] {
         // A denial carries a reason and no scope; a denial with a scope is refused in
         // RefuseWithFixedTexts.
         return approval_command("a-2", "call-1", false, "Denied from TUI: cancelling",
                                 std::nullopt);
       },
       R"({"approved":false,"call_id":"call-1","id":"a-2","reason":"Denied from TUI: cancelling","type":"approval"})"},
      {"trust transient false",
       [] { return trust_command("t-1", "r-1", true, std::nullopt, false); },
       R"({"id":"t-1","request_id":"r-1","transient":false,"trusted":true,"type":"trust"})"},
      {"trust without transient",
       [] { return trust_command("t-2", "r-1", false, "no", std::nullopt); },
       R"({"id":"t-2","reason":"no","request_id":"r-1","trusted":false,"type":"trust"})"},
      {"get_queue_state", [] { return get_queue_state_command("q-1"); },
       R"({"id":"q-1","type":"get_queue_state"})"},
      {"pop_queue", [] { return pop_queue_command("q-2", PopQueueCommandKind::follow_up, "tok"); },
       R"({"expected_token":"tok","id":"q-2","kind":"follow_up","type":"pop_queue"})"},
      {"set_queue_mode",
       [] {
         // Both enum arguments are written as snake_case texts; the expected_token passes through
         // unchanged.
         return set_queue_mode_command("q-3", SetQueueModeCommandKind::steering,
                                       SetQueueModeCommandMode::one_at_a_time, "tok");
       },
       R"({"expected_token":"tok","id":"q-3","kind":"steering","mode":"one_at_a_time","type":"set_queue_mode"})"},
      {"clear_queue without kind", [] { return clear_queue_command("q-4", std::nullopt, "tok"); },
       R"({"expected_token":"tok","id":"q-4","type":"clear_queue"})"},
      {"clear_queue with kind",
       [] { return clear_queue_command("q-5", ClearQueueCommandKind::steering, "tok"); },
       R"({"expected_token":"tok","id":"q-5","kind":"steering","type":"clear_queue"})"},
      {"permissions read", [] { return permissions_command("perm-1", std::nullopt); },
       R"({"id":"perm-1","type":"get_permissions"})"},
      {"permissions set", [] { return permissions_command("perm-2", PermissionMode::yolo); },
       R"({"id":"perm-2","mode":"yolo","type":"set_permissions"})"},
      {"configure mode", [] { return configure_mode_command("cfg-1", AgentMode::plan); },
       R"({"clear_effort":false,"id":"cfg-1","mode":"plan","persist_model_selection":false,"type":"configure"})"},
      {"configure model, effort only",
       [&] { return configure_model_command("cfg-2", effort_only); },
       R"({"clear_effort":false,"effort":"high","id":"cfg-2","persist_model_selection":false,"type":"configure"})"},
      {"configure model, persisted choice",
       [&] { return configure_model_command("cfg-3", persisted_choice); },
       R"({"clear_effort":false,"id":"cfg-3","model":"model-x","persist_model_selection":true,"provider":"prov","type":"configure"})"},
      {"configure model, clear effort",
       [&] { return configure_model_command("cfg-4", clear_only); },
       R"({"clear_effort":true,"id":"cfg-4","persist_model_selection":false,"type":"configure"})"},
      {"configure auto compaction", [] { return configure_auto_compaction_command("cfg-5", true); },
       R"({"auto_compaction_enabled":true,"clear_effort":false,"id":"cfg-5","persist_model_selection":false,"type":"configure"})"},
      {"get_commands", [] { return get_commands_command("g-1"); },
       R"({"id":"g-1","type":"get_commands"})"},
      {"get_state", [] { return get_state_command("g-2"); }, R"({"id":"g-2","type":"get_state"})"},
      {"get_model_catalog", [] { return get_model_catalog_command("g-3"); },
       R"({"id":"g-3","type":"get_model_catalog"})"},
      {"get_connection_catalog", [] { return get_connection_catalog_command("g-4"); },
       R"({"id":"g-4","type":"get_connection_catalog"})"},
      {"get_skills", [] { return get_skills_command("g-5"); },
       R"({"id":"g-5","type":"get_skills"})"},
      {"get_mcp_status", [] { return get_mcp_status_command("g-6"); },
       R"({"id":"g-6","type":"get_mcp_status"})"},
      {"get_project_files", [] { return get_project_files_command("g-7"); },
       R"({"id":"g-7","type":"get_project_files"})"},
      {"get_session_stats", [] { return get_session_stats_command("g-8"); },
       R"({"id":"g-8","type":"get_session_stats"})"},
      {"store_api_key",
       [] { return store_api_key_command("store_api_key-1", "prov", "sk-test-not-a-real-key"); },
       R"({"api_key":"sk-test-not-a-real-key","id":"store_api_key-1","provider":"prov","type":"store_api_key"})"},
      {"disconnect_provider", [] { return disconnect_provider_command("d-1", "prov"); },
       R"({"id":"d-1","provider":"prov","type":"disconnect_provider"})"},
      {"begin_device_code", [] { return begin_device_code_command("b-1", "prov"); },
       R"({"id":"b-1","provider":"prov","type":"begin_device_code"})"},
      {"get_sessions, empty query", [] { return get_sessions_command("gs-1", "", std::nullopt); },
       R"({"id":"gs-1","limit":50,"type":"get_sessions"})"},
      {"get_sessions, 1024-byte query and cursor",
       [&] { return get_sessions_command("gs-2", query1024, "c2"); },
       "{\"cursor\":\"c2\",\"id\":\"gs-2\",\"limit\":50,\"query\":\"" + query1024 +
           "\",\"type\":\"get_sessions\"}"},
      {"new_session", [] { return new_session_command("n-1"); },
       R"({"id":"n-1","type":"new_session"})"},
      {"select_session", [] { return select_session_command("sel-1", "s-9"); },
       R"({"id":"sel-1","session_id":"s-9","type":"select_session"})"},
      {"clone_session", [] { return clone_session_command("cl-1"); },
       R"({"id":"cl-1","type":"clone_session"})"},
      {"fork_session", [] { return fork_session_command("fk-1", "e-4"); },
       R"({"entry_id":"e-4","id":"fk-1","type":"fork_session"})"},
      {"set_session_name, empty name", [] { return set_session_name_command("nm-1", ""); },
       R"({"id":"nm-1","name":"","type":"set_session_name"})"},
      {"get_session_tree, first page",
       [] { return get_session_tree_command("tr-1", std::nullopt); },
       R"({"id":"tr-1","limit":200,"type":"get_session_tree"})"},
      {"get_session_tree, after an entry", [] { return get_session_tree_command("tr-2", "e-7"); },
       R"({"after_entry_id":"e-7","id":"tr-2","limit":200,"type":"get_session_tree"})"},
      {"navigate_session_tree", [] { return navigate_session_tree_command("nv-1", "e-5"); },
       R"({"entry_id":"e-5","id":"nv-1","type":"navigate_session_tree"})"},
      {"unrevert_session_tree", [] { return unrevert_session_tree_command("ur-1"); },
       R"({"id":"ur-1","type":"unrevert_session_tree"})"},
      {"messages latest, no session",
       [] { return get_messages_latest_command("m-1", std::nullopt); },
       R"({"complete_structure":true,"full_content":false,"id":"m-1","limit":200,"type":"get_messages"})"},
      {"messages latest, session", [] { return get_messages_latest_command("m-2", "s-1"); },
       R"({"complete_structure":true,"full_content":false,"id":"m-2","limit":200,"session_id":"s-1","type":"get_messages"})"},
      {"messages entry", [] { return get_messages_entry_command("m-3", std::nullopt, "e-1"); },
       R"({"complete_structure":true,"entry_ids":["e-1"],"full_content":false,"id":"m-3","limit":1,"type":"get_messages"})"},
      {"messages session entry",
       [] { return get_messages_session_entry_command("m-4", "s-1", "e-1"); },
       R"({"allow_during_prompt":true,"complete_structure":true,"entry_ids":["e-1"],"full_content":true,"id":"m-4","limit":1,"session_id":"s-1","type":"get_messages"})"},
      {"messages before, limit 1",
       [] { return get_messages_before_command("m-5", std::nullopt, "e-9", 1); },
       R"({"allow_during_prompt":true,"before_entry_id":"e-9","complete_structure":true,"full_content":false,"id":"m-5","limit":1,"type":"get_messages"})"},
      {"messages before, limit 500",
       [] { return get_messages_before_command("m-6", "s-1", "e-9", 500); },
       R"({"allow_during_prompt":true,"before_entry_id":"e-9","complete_structure":true,"full_content":false,"id":"m-6","limit":500,"session_id":"s-1","type":"get_messages"})"},
      {"messages page", [] { return get_messages_page_command("m-7", std::nullopt, "e-9"); },
       R"({"allow_during_prompt":true,"before_entry_id":"e-9","complete_structure":true,"full_content":false,"id":"m-7","limit":75,"type":"get_messages"})"},
      {"messages backfill",
       [] { return get_messages_backfill_command("m-8", std::nullopt, "e-9"); },
       R"({"allow_during_prompt":true,"before_entry_id":"e-9","complete_structure":true,"full_content":false,"id":"m-8","limit":200,"type":"get_messages"})"},
      {"messages after", [] { return get_messages_after_command("m-9", std::nullopt, "e-2"); },
       R"({"after_entry_id":"e-2","allow_during_prompt":true,"complete_structure":true,"full_content":false,"id":"m-9","limit":75,"type":"get_messages"})"},
  };
  // Each builder is called once and its one result feeds every check, so all comparisons see the
  // same command.
  for (const auto& c : cases) {
    const CommandResult built = c.build();
    EXPECT_EQ(frame_or_refusal(built), c.frame) << c.name;
    // Every case here should build; one that refuses has already failed above and has no command
    // to size or serialize.
    if (built) {
      EXPECT_EQ(command_frame_size(*built), c.frame.size()) << c.name;
      // A failing to_compact_json yields "unwritable", which can never equal a frame, so the
      // failure shows instead of passing silently.
      EXPECT_EQ(to_compact_json(built->serialize()).value_or("unwritable"), c.frame) << c.name;
    }
  }
}

// error refers to one of the two file-scope constants, which outlive every table, so the reference
// stays valid through the loop.
struct RefusalCase {
  const char* name;
  std::function<CommandResult()> build;
  const ProtocolError& error;
};

TEST(CommandBuilders, RefuseWithFixedTexts) {
  // Each over-limit string is one unit past its bound: 257 for ids, 129 for providers and tokens,
  // 1025 bytes for a query, 4097 for a cursor.
  const std::string long_id = repeat("i", 257);
  const std::string long_provider = repeat("p", 129);
  const std::string long_token = repeat("t", 129);
  const std::string query1025 = repeat("q", 1025);
  // 400 three-byte UTF-8 sequences make 1200 bytes but only 400 characters; refusing it shows the
  // query limit counts bytes, unlike the id limit.
  const std::string wide_query = repeat("\xe2\x82\xac", 400);
  const std::string long_cursor = repeat("c", 4097);
  // clear_effort together with an effort contradicts itself; persisting without a provider or
  // model has nothing to persist; the default configuration changes nothing. All three are
  // refused.
  const ModelConfiguration clear_with_effort{std::nullopt, std::nullopt, "high", true, false};
  const ModelConfiguration persist_nothing{std::nullopt, std::nullopt, std::nullopt, false, true};
  const ModelConfiguration no_change{};
  const ModelConfiguration long_provider_config{long_provider, std::nullopt, std::nullopt, false,
                                                false};
  const ModelConfiguration long_model{std::nullopt, repeat("m", 257), std::nullopt, false, false};
  const ModelConfiguration long_effort{std::nullopt, std::nullopt, repeat("e", 65), false, false};
  // An effort of "" is refused by the builder, although ModelConfiguration::serialize still writes
  // it when present.
  const ModelConfiguration empty_effort{std::nullopt, std::nullopt, "", false, false};

  // Each case fixes both the refusal text and its kind. The case with an empty id, an over-long
  // query and an empty cursor expects query_refusal, though an empty id and an empty cursor are
  // each refused elsewhere in this table, which pins the order of the checks.
  const RefusalCase cases[] = {
      {"empty id", [] { return prompt_command("", "hi"); }, schema_refusal},
      {"257-character id", [&] { return init_command(long_id); }, schema_refusal},
      {"empty target id", [] { return cancel_command("c", ""); }, schema_refusal},
      {"empty call id", [] { return approval_command("a", "", true, std::nullopt, std::nullopt); },
       schema_refusal},
      {"denial with a scope",
       [] { return approval_command("a", "call", false, std::nullopt, ApprovalScope::once); },
       schema_refusal},
      {"empty request id", [] { return trust_command("t", "", true, std::nullopt, std::nullopt); },
       schema_refusal},
      {"pop with empty token",
       [] { return pop_queue_command("q", PopQueueCommandKind::steering, ""); }, schema_refusal},
      {"mode with empty token",
       [] {
         // An empty expected_token is refused whatever the kind and mode, as for pop_queue and
         // clear_queue.
         return set_queue_mode_command("q", SetQueueModeCommandKind::steering,
                                       SetQueueModeCommandMode::all, "");
       },
       schema_refusal},
      {"clear with empty token", [] { return clear_queue_command("q", std::nullopt, ""); },
       schema_refusal},
      {"clear with 129-character token",
       [&] { return clear_queue_command("q", std::nullopt, long_token); }, schema_refusal},
      {"clear effort together with an effort",
       [&] { return configure_model_command("m", clear_with_effort); }, schema_refusal},
      {"persist without a choice", [&] { return configure_model_command("m", persist_nothing); },
       schema_refusal},
      {"no change at all", [&] { return configure_model_command("m", no_change); }, schema_refusal},
      {"129-character model provider",
       [&] { return configure_model_command("m", long_provider_config); }, schema_refusal},
      {"257-character model", [&] { return configure_model_command("m", long_model); },
       schema_refusal},
      {"65-character effort", [&] { return configure_model_command("m", long_effort); },
       schema_refusal},
      {"empty effort", [&] { return configure_model_command("m", empty_effort); }, schema_refusal},
      {"empty provider", [] { return disconnect_provider_command("d", ""); }, schema_refusal},
      {"129-character provider", [&] { return begin_device_code_command("b", long_provider); },
       schema_refusal},
      {"empty api key", [] { return store_api_key_command("k", "prov", ""); }, schema_refusal},
      {"8193-character api key",
       [] { return store_api_key_command("k", "prov", repeat("k", 8193)); }, schema_refusal},
      {"1025-byte query", [&] { return get_sessions_command("g", query1025, std::nullopt); },
       query_refusal},
      {"400 three-byte characters",
       [&] { return get_sessions_command("g", wide_query, std::nullopt); }, query_refusal},
      {"over-long query is refused before the id is looked at",
       [&] { return get_sessions_command("", query1025, ""); }, query_refusal},
      {"empty cursor", [] { return get_sessions_command("g", "", ""); }, schema_refusal},
      {"4097-character cursor", [&] { return get_sessions_command("g", "", long_cursor); },
       schema_refusal},
      {"empty session id to select", [] { return select_session_command("s", ""); },
       schema_refusal},
      {"empty entry to fork", [] { return fork_session_command("f", ""); }, schema_refusal},
      {"empty entry to navigate", [] { return navigate_session_tree_command("n", ""); },
       schema_refusal},
      {"empty tree position", [] { return get_session_tree_command("t", ""); }, schema_refusal},
      {"messages of an empty session id", [] { return get_messages_latest_command("m", ""); },
       schema_refusal},
      {"messages of an empty entry",
       [] { return get_messages_entry_command("m", std::nullopt, ""); }, schema_refusal},
      {"messages before an empty entry",
       [] { return get_messages_page_command("m", std::nullopt, ""); }, schema_refusal},
      {"messages before, limit 0",
       [] { return get_messages_before_command("m", std::nullopt, "e", 0); }, schema_refusal},
      {"messages before, limit 501",
       [] { return get_messages_before_command("m", std::nullopt, "e", 501); }, schema_refusal},
  };
  // Comparing with "refused: " plus the text also catches a builder that wrongly succeeds, since
  // frame_or_refusal then returns its frame; the kind is read only when there is an error to read.
  for (const auto& c : cases) {
    const CommandResult built = c.build();
    EXPECT_EQ(frame_or_refusal(built), "refused: " + c.error.text) << c.name;
    if (!built) {
      EXPECT_EQ(built.error().kind, c.error.kind) << c.name;
    }
  }
}

// Each call breaks a different rule, so each refusal comes from a different check: empty id,
// 257-character id, empty provider, 129-character provider, and a key of 25 + 8192 = 8217
// characters, past the 8192 limit.
TEST(CommandBuilders, NeverQuoteTheApiKeyInARefusal) {
  const std::string key = "sk-live-SECRET-0123456789";
  const CommandResult refused[] = {
      store_api_key_command("", "prov", key),
      store_api_key_command(repeat("i", 257), "prov", key),
      store_api_key_command("k", "", key),
      store_api_key_command("k", repeat("p", 129), key),
      store_api_key_command("k", "prov", key + repeat("x", 8192)),
  };
  for (const auto& result : refused) {
    // ASSERT ends the test before error() would be read from a command that was built.
    ASSERT_FALSE(result.has_value());
    // Searching for a fragment rather than the whole key also catches a refusal that quotes only
    // part of it.
    EXPECT_EQ(result.error().text.find("SECRET"), std::string::npos) << "a refusal quoted the key";
  }
}

// The default writes only its two booleans; with every member set, an empty effort is still
// written, so serialize writes any text that is present without the builder's non-empty rule.
TEST(CommandBuilders, ModelConfigurationWritesOnlyPresentTexts) {
  EXPECT_EQ(to_compact_json(ModelConfiguration{}.serialize()).value_or(""),
            R"({"clear_effort":false,"persist_model_selection":false})");
  const ModelConfiguration all{"p", "m", "", true, true};
  EXPECT_EQ(
      to_compact_json(all.serialize()).value_or(""),
      R"({"clear_effort":true,"effort":"","model":"m","persist_model_selection":true,"provider":"p"})");
}

// The frame bytes are a function of the typed command alone: the value form written compactly, the
// byte form, and the counted size all agree, and the bytes read back as the same command.
TEST(CommandWriters, AgreeOnEveryValidCorpusCommand) {
  // The corpus lives under the directory the build names in NIMB_PROTOCOL_TEST_DIR; a missing file
  // fails here instead of the loop running zero times.
  std::ifstream corpus(std::string(NIMB_PROTOCOL_TEST_DIR) + "/corpus/commands.jsonl");
  ASSERT_TRUE(corpus.is_open());
  std::string line;
  int checked = 0;
  while (std::getline(corpus, line)) {
    // read_strict_json must accept every line, valid or not; valid lines also carry label and
    // value.
    auto entry = read_strict_json(line);
    ASSERT_TRUE(entry.has_value()) << line;
    if (!(*entry)["valid"].get<bool>()) {
      continue;
    }
    const std::string label = (*entry)["label"].get<std::string>();
    // encode_command turns the JSON value into a typed command; its error is streamed so the
    // failing line says why.
    auto command = encode_command((*entry)["value"]);
    ASSERT_TRUE(command.has_value()) << label << ": " << command.error();

    std::string bytes;
    // These bytes are the reference; the next three checks hold the other writers to them.
    command->serialize_json(bytes);
    EXPECT_EQ(to_compact_json(command->serialize()).value_or("unwritable"), bytes) << label;
    EXPECT_EQ(command_frame(*command), bytes) << label;
    EXPECT_EQ(command_frame_size(*command), bytes.size()) << label;

    // Round trip: the written bytes must parse strictly and encode back to a command that compares
    // equal, so writing drops nothing the encoder keeps.
    auto reread = read_strict_json(bytes);
    ASSERT_TRUE(reread.has_value()) << label;
    auto again = encode_command(*reread);
    ASSERT_TRUE(again.has_value()) << label << ": " << again.error();
    EXPECT_TRUE(again->value == command->value) << label;
    ++checked;
  }
  // Guards against a corpus with no valid lines, which would otherwise pass without checking
  // anything.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace nimb::protocol
