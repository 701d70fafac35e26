// Public report types: every projection against the corpus and against boundary frames, the
// projection rule's matching, the readers' error texts and the values they keep and drop.
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_json.hpp"

#include "codec_steps.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/reports.hpp"

namespace nimb::protocol {
namespace {

// Reads `text` with the strict reader; a refusal is recorded as a test failure that shows the
// text, and a default `Json` is returned so the calling test keeps running and can report more
// failures.
Json parse(std::string_view text) {
  auto value = read_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

// Looks up the example frame the live-event schema stores for `type` under
// "x-nimb-conformance-fixtures"; the frame is returned by value, so callers may edit their copy
// without touching the schema.
Json fixture(const std::string& type) {
  return live_event_schema().schema["x-nimb-conformance-fixtures"][type];
}

// Callers use this only on frames they expect the codec to accept; when it refuses one, the
// codec's own error text goes into the failure message.
NimbCurrentLiveEventOutput decode(Json value) {
  auto event = decode_live_event(std::move(value));
  EXPECT_TRUE(event.has_value()) << event.error();
  return std::move(event).value();
}

// Each projection, by the event type it cuts out; whether it yields a value for `event` answering
// `id`.
struct Projection {
  // The wire "type" string of the one event kind this projection accepts; it is compared with the
  // frame's "type" to decide whether the projection must answer.
  std::string type;
  // True when the projection takes the expected command id and must match it; false ones ignore
  // the id argument, so they are expected to answer under any id.
  bool compares_id;
  // Reduces each projection to a yes or no: it returns true exactly when the projection produced a
  // value.
  std::function<bool(const NimbCurrentLiveEventOutput&, std::string_view)> projects;
};

// "rpc.permissions" has no entry here because it is read through `PermissionState` instead;
// `expect_only_own_projection` and the corpus test check it separately.
const std::vector<Projection>& projections() {
  using Event = const NimbCurrentLiveEventOutput&;
  // A function-local static, so the list is built on the first call and shared by every later
  // call.
  static const std::vector<Projection> all{
      {"rpc.project_files", true,
       [](Event e, std::string_view id) {
         return ProjectFileSnapshot::from_event(e, id).has_value();
       }},
      {"rpc.skills", true,
       [](Event e, std::string_view id) {
         // The skill catalog has two readers, one for each event kind that carries a catalog; each
         // one must refuse the other kind's event.
         return SkillCatalogSnapshot::from_skills_event(e, id).has_value();
       }},
      {"skill.catalog.updated", false,
       [](Event e, std::string_view) {
         return SkillCatalogSnapshot::from_catalog_updated_event(e).has_value();
       }},
      {"rpc.mcp", true,
       [](Event e, std::string_view id) {
         return McpStatusSnapshot::from_event(e, id).has_value();
       }},
      {"session.stats", true,
       [](Event e, std::string_view id) { return SessionStats::from_event(e, id).has_value(); }},
      {"context.estimated", false,
       [](Event e, std::string_view) { return ContextEstimated::from_event(e).has_value(); }},
      {"compaction.started", false,
       [](Event e, std::string_view) { return CompactionStarted::from_event(e).has_value(); }},
      {"compaction.completed", false,
       [](Event e, std::string_view) { return CompactionCompleted::from_event(e).has_value(); }},
      {"rpc.commands", true,
       [](Event e, std::string_view id) {
         return CommandDescriptor::list_from_event(e, id).has_value();
       }},
      {"rpc.state", true,
       [](Event e, std::string_view id) { return agent_mode_from_state_event(e, id).has_value(); }},
      {"rpc.model_catalog", true,
       [](Event e, std::string_view id) {
         return ModelCatalogSnapshot::from_event(e, id).has_value();
       }},
      {"rpc.connection_catalog", true,
       [](Event e, std::string_view id) {
         return ConnectionCatalogSnapshot::from_event(e, id).has_value();
       }},
      {"rpc.device_code", true,
       [](Event e, std::string_view id) {
         return DeviceCodeChallenge::from_event(e, id).has_value();
       }},
      {"rpc.device_code.progress", true,
       [](Event e, std::string_view id) {
         return DeviceCodeProgress::from_event(e, id).has_value();
       }},
  };
  return all;
}

// Offers `event` to every projection: only the one of its own type may answer, and it must.
void expect_only_own_projection(const NimbCurrentLiveEventOutput& event, const Json& frame,
                                const std::string& label) {
  // The type is taken from the raw frame rather than from the decoded event, so a decoder that
  // changes the kind would show up as a mismatch.
  const std::string type = frame["type"].get<std::string>();
  // Frames without a string "command_id" give an empty id. Only the projections that ignore ids
  // can answer such frames, so the empty string never has to match anything.
  const std::string id = frame.contains("command_id") && frame["command_id"].is_string()
                             ? frame["command_id"].get<std::string>()
                             : "";
  // The check runs both ways: a projection that refuses its own type fails, and so does one that
  // accepts a frame of another type.
  for (const Projection& projection : projections()) {
    EXPECT_EQ(projection.projects(event, id), projection.type == type)
        << label << " offered to " << projection.type;
  }
  // Permissions are re-encoded with `live_event_to_value` and their "permissions" member is read
  // as a `PermissionState`; this checks that the decoded event still carries a readable state.
  if (type == "rpc.permissions") {
    auto state = PermissionState::deserialize_from_value(live_event_to_value(event)["permissions"]);
    EXPECT_TRUE(state.has_value()) << label << ": " << state.error();
  }
}

TEST(ReportProjections, EveryValidCorpusFrameProjectsOnlyAsItsOwnReport) {
  // The corpus path is built from the `NIMB_PROTOCOL_TEST_DIR` macro; each line is one JSON entry
  // holding "valid", "value" and "label".
  std::ifstream corpus(std::string(NIMB_PROTOCOL_TEST_DIR) + "/corpus/live_event.jsonl");
  // This stops at once if the file did not open, instead of later reporting every projection as
  // never exercised.
  ASSERT_TRUE(corpus.good());
  std::map<std::string, int> projected;
  std::string line;
  while (std::getline(corpus, line)) {
    const Json entry = parse(line);
    // Frames the corpus marks invalid are skipped; they are not meant to decode at all.
    if (!entry["valid"].get<bool>()) {
      continue;
    }
    const Json& frame = entry["value"];
    auto event = decode_live_event(frame);
    if (!event) {
      continue;  // refused for a check the corpus verdicts leave out; the codec tests cover those
    }
    expect_only_own_projection(*event, frame, entry["label"].get<std::string>());
    // Counts the projected frames per wire type, so the loops below can prove every projection was
    // offered at least one of its own frames.
    ++projected[frame["type"].get<std::string>()];
  }
  // Without this check, a corpus with no frames of some type would let that projection pass
  // without ever being tried. `operator[]` inserts a zero for a type that never occurred, so the
  // check fails instead of throwing.
  for (const Projection& projection : projections()) {
    EXPECT_GT(projected[projection.type], 0) << projection.type;
  }
  // Permissions are not in the projection list, so their coverage is checked by name.
  EXPECT_GT(projected["rpc.permissions"], 0);
}

TEST(ReportProjections, BoundaryFramesProjectWithTheirExtremes) {
  constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

  // The most models a catalog may hold: 8 providers of 512 models each.
  Json catalog = fixture("rpc.model_catalog");
  // Each provider starts as a copy of the fixture's first provider, so its other fields stay
  // valid; only its name and models are replaced, and the names p0 to p7 keep the providers
  // distinct.
  Json providers = Json::array();
  for (int p = 0; p < 8; ++p) {
    Json provider = catalog["catalog"]["providers"][0];
    provider["name"] = "p" + std::to_string(p);
    provider["models"] = Json::array();
    for (int m = 0; m < 512; ++m) {
      // The smallest model the reader accepts: an empty effort list and a null lifecycle, both
      // present as members.
      provider["models"].push_back({{"effort_levels", Json::array()},
                                    {"id", "m" + std::to_string(m)},
                                    {"lifecycle", nullptr}});
    }
    providers.push_back(provider);
  }
  catalog["catalog"]["providers"] = providers;
  // The id must equal the fixture's "command_id", or the projection yields nothing and the
  // assertion below fails.
  auto snapshot = ModelCatalogSnapshot::from_event(decode(catalog), "cmd-6");
  ASSERT_TRUE(snapshot.has_value());
  // Checking the last provider and its last model (index 7 and index 511) shows that nothing near
  // the top of the range was cut off or reordered.
  ASSERT_EQ(snapshot->providers.size(), 8u);
  EXPECT_EQ(snapshot->providers[7].models.size(), 512u);
  EXPECT_EQ(snapshot->providers[7].models[511].id, "m511");

  // Every u64 counter in the stats, including ones `SessionStats` does not keep, is set to the
  // largest u64. Decoding must still accept them all, and the kept ones must come back unchanged.
  Json stats = fixture("session.stats");
  for (const char* count :
       {"active_message_count", "compaction_count", "entry_count", "usage_record_count"}) {
    stats["stats"][count] = u64_max;
  }
  for (const char* count :
       {"input_tokens", "output_tokens", "total_tokens", "cache_read_input_tokens",
        "cache_write_input_tokens", "reasoning_output_tokens"}) {
    stats["stats"]["usage"][count] = u64_max;
  }
  for (const char* count :
       {"observed_tokens", "effective_tokens", "context_window", "reserve_tokens"}) {
    stats["stats"]["context"][count] = u64_max;
  }
  stats["stats"]["context"]["estimate"]["total_tokens"] = u64_max;
  stats["stats"]["cost"]["priced_record_count"] = u64_max;
  stats["stats"]["cost"]["unpriced_record_count"] = u64_max;
  auto session = SessionStats::from_event(decode(stats), "cmd-2");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->active_message_count, u64_max);
  EXPECT_EQ(session->usage.cache_write_input_tokens, u64_max);
  EXPECT_EQ(session->context.context_window, u64_max);
  EXPECT_EQ(session->context.estimate.total_tokens, u64_max);
  EXPECT_EQ(session->cost.unpriced_record_count, u64_max);

  Json commands = fixture("rpc.commands");
  // The copy is taken before the first command's order changes, so the second command differs only
  // in its order.
  Json second = commands["commands"][0];
  // The first command gets the smallest i64 and the second the largest. The expectations below
  // then show that both extremes survive and that the list keeps wire order.
  commands["commands"][0]["order"] = std::numeric_limits<std::int64_t>::min();
  second["order"] = std::numeric_limits<std::int64_t>::max();
  commands["commands"].push_back(second);
  auto descriptors = CommandDescriptor::list_from_event(decode(commands), "cmd-5");
  ASSERT_TRUE(descriptors.has_value());
  ASSERT_EQ(descriptors->size(), 2u);
  EXPECT_EQ((*descriptors)[0].order, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*descriptors)[1].order, std::numeric_limits<std::int64_t>::max());

  Json progress = fixture("rpc.device_code.progress");
  // A value well inside the u32 range that the public `attempt` uses; it must come back unchanged
  // as an unsigned number.
  progress["attempt"] = 10000;
  EXPECT_EQ(DeviceCodeProgress::from_event(decode(progress), "cmd-8")->attempt, 10000u);

  Json files = fixture("rpc.project_files");
  // 9007199254740991 is 2^53 − 1; the generation must arrive in the snapshot with every digit
  // intact.
  files["generation"] = 9007199254740991u;
  EXPECT_EQ(ProjectFileSnapshot::from_event(decode(files), "cmd-10")->generation,
            9007199254740991u);
}

// Each fixture is offered under its own id and under near misses of that id.
TEST(ReportProjections, ReplyMustAnswerTheExpectedCommandIdExactly) {
  for (const Projection& projection : projections()) {
    const Json frame = fixture(projection.type);
    const auto event = decode(frame);
    // Id-less projections must answer even under an id the frame never carried.
    if (!projection.compares_id) {
      EXPECT_TRUE(projection.projects(event, "anything")) << projection.type;
      continue;
    }
    const std::string id = frame["command_id"].get<std::string>();
    EXPECT_TRUE(projection.projects(event, id)) << projection.type;
    // Replacing the first character with 'C' gives a case-only difference for the fixture ids,
    // which start with a lowercase letter; for example "cmd-6" becomes "Cmd-6".
    std::string upper = id;
    upper[0] = 'C';
    // The four near misses are a case change, a trailing space, one character too few and the
    // empty string. Since none may match, the comparison must be exact equality, not a prefix
    // match, a trimmed match or a case-folded match.
    for (const std::string& other : {upper, id + " ", id.substr(0, id.size() - 1), std::string()}) {
      EXPECT_FALSE(projection.projects(event, other))
          << projection.type << " answering '" << other << "'";
    }
  }
}

// ---------------------------------------------------------------------------------------------------

template <class T>
std::string outcome(const Json& value) {
  // Collapses a read into one string, "ok" or the reader's error text, so each case can compare
  // with a single `EXPECT_EQ`.
  auto read = T::deserialize_from_value(value);
  return read ? "ok" : read.error();
}

template <class E>
std::string enum_outcome(const Json& value) {
  // Enumerations are read through the free `deserialize_from_value<E>` template rather than a
  // static member, hence this second helper.
  auto read = deserialize_from_value<E>(value);
  return read ? "ok" : read.error();
}

TEST(ReportReaders, GiveTheFixedErrorTexts) {
  // Each case holds a reader function, the JSON text to feed it, and the exact outcome string
  // expected.
  struct Case {
    std::string (*read)(const Json&);
    const char* input;
    std::string expected;
  };
  // The shared tail of every unknown-`SkillSource` message: it lists the five accepted wire texts
  // in order.
  const std::string sources =
      "expected one of `project:nimb`, `project:agents`, `user:nimb`, `user:agents`, "
      "`package:nimb`";
  const Case cases[] = {
      // Records: unknown members skipped, members read in object order before the missing check.
      {outcome<ModelSelection>, R"({"provider":"p","unknown":{"deep":[1]}})", "ok"},
      {outcome<ModelSelection>, R"({"model":"m"})", "missing field `provider`"},
      {outcome<ModelSelection>, R"({"effort":true})",
       "invalid type: boolean `true`, expected a string"},
      {outcome<ModelSelection>, R"({"model":1,"provider":"p"})",
       "invalid type: integer `1`, expected a string"},
      {outcome<ModelSelection>, "null", "invalid type: unit value, expected struct ModelSelection"},
      {outcome<McpStatusSnapshot>, R"("servers")",
       "invalid type: string \"servers\", expected struct McpStatusSnapshot"},
      // Array form: every field has its element, optional ones too.
      {outcome<ModelSelection>, R"(["p","m","e","c","x"])", "ok"},
      {outcome<ModelSelection>, R"(["p",null,null,null])",
       "invalid length 4, expected struct ModelSelection with 5 elements"},
      {outcome<ModelSelection>, R"(["p",null,null,null,null,1])",
       "invalid length 6, expected fewer elements in array"},
      {outcome<ContextEstimate>, "[]",
       "invalid length 0, expected struct ContextEstimate with 1 element"},
      {outcome<ContextEstimate>, "[1,2]", "invalid length 2, expected fewer elements in array"},
      {outcome<DeviceCodeProgress>, R"(["p"])",
       "invalid length 1, expected struct DeviceCodeProgress with 2 elements"},
      {outcome<SkillCatalogEntry>, R"(["n","d"])",
       "invalid length 2, expected struct SkillCatalogEntry with 3 elements"},
      // Lists: the failing element's own error, unchanged; null is not an empty list.
      {outcome<ModelCatalogEntry>, R"({"effort_levels":["a","b",3],"id":"m"})",
       "invalid type: integer `3`, expected a string"},
      {outcome<ModelCatalogEntry>, R"({"effort_levels":null,"id":"m"})",
       "invalid type: unit value, expected a sequence"},
      {outcome<ModelCatalogEntry>, R"({"id":"m","lifecycle":null})",
       "missing field `effort_levels`"},
      {outcome<CompactionStarted>, R"({"reason":"manual","session_id":"s","trigger_budget":"x"})",
       "invalid type: string \"x\", expected struct ContextBudget"},
      // Numbers.
      {outcome<ContextEstimate>, R"({"total_tokens":18446744073709551615})", "ok"},
      {outcome<ContextEstimate>, R"({"total_tokens":-1})",
       "invalid value: integer `-1`, expected u64"},
      {outcome<ContextEstimate>, R"({"total_tokens":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {outcome<ProjectFileSnapshot>, R"({"entries":[],"generation":1.5,"truncated":false})",
       "invalid type: floating point `1.5`, expected u64"},
      {outcome<DeviceCodeProgress>, R"({"attempt":4294967295,"provider":"p"})", "ok"},
      {outcome<DeviceCodeProgress>, R"({"attempt":4294967296,"provider":"p"})",
       "invalid value: integer `4294967296`, expected u32"},
      {outcome<DeviceCodeProgress>, R"({"attempt":-1,"provider":"p"})",
       "invalid value: integer `-1`, expected u32"},
      {outcome<DeviceCodeProgress>, R"({"attempt":1.0,"provider":"p"})",
       "invalid type: floating point `1.0`, expected u32"},
      {outcome<CommandDescriptor>,
       R"({"description":"d","name":"n","order":9223372036854775808,"slash_aliases":[],"slash_command":"/n"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {outcome<CommandDescriptor>,
       R"({"description":"d","name":"n","order":-3,"slash_command":"/n"})",
       "missing field `slash_aliases`"},
      // Fields the schema fills with a default are still required here.
      {outcome<ConnectionMethodSnapshot>,
       R"({"kind":"api_key","label":"l","provider":"p","source":"stored"})",
       "missing field `has_stored_credential`"},
      {outcome<PermissionState>, R"({"mode":"yolo","project_path":null,"saved_mode":null})", "ok"},
      {outcome<PermissionState>, R"({"mode":"ask"})", "ok"},
      {outcome<PermissionState>, R"({"saved_mode":"ask"})", "missing field `mode`"},
      {outcome<PermissionState>, R"({"mode":"always"})",
       "unknown variant `always`, expected `ask` or `yolo`"},
      // Enumerations: the wire text exactly, or a one-member object holding null.
      {enum_outcome<ModelLifecycle>, R"({"legacy":null})", "ok"},
      {enum_outcome<ModelLifecycle>, "{}", "invalid value: map, expected map with a single key"},
      {enum_outcome<ModelLifecycle>, R"("beta")",
       "unknown variant `beta`, expected one of `stable`, `preview`, `legacy`"},
      {enum_outcome<ModelLifecycle>, "3", "invalid type: integer `3`, expected string or map"},
      {enum_outcome<AgentMode>, R"("Plan")", "unknown variant `Plan`, expected `build` or `plan`"},
      {enum_outcome<CompactionReason>, R"({"manual":null})", "ok"},
      {enum_outcome<CompactionReason>, R"("Manual")",
       "unknown variant `Manual`, expected one of `manual`, `threshold`, `overflow`"},
      {enum_outcome<CompactionReason>, R"({"manual":1})",
       "invalid type: integer `1`, expected unit"},
      {enum_outcome<CompactionReason>, R"({"manual":null,"overflow":null})",
       "invalid value: map, expected map with a single key"},
      {enum_outcome<ProjectFileKind>, R"("File")",
       "unknown variant `File`, expected `file` or `directory`"},
      {outcome<SkillCatalogEntry>,
       R"({"description":"d","name":"n","source":{"user:nimb":null},"x":1})", "ok"},
      {outcome<SkillCatalogEntry>, R"({"description":"d","name":"n","source":"User:nimb"})",
       "unknown variant `User:nimb`, " + sources},
  };
  // Each input goes through the strict parser first, so a typo in a case's JSON shows up as a
  // parse failure that names the text.
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(parse(c.input)), c.expected) << c.input;
  }
}

TEST(ReportReaders, ArrayFormReadsFieldsInDeclarationOrder) {
  // The seven elements map by position onto the struct's fields in declaration order. The null
  // fills an optional field, which must still have its own element.
  auto method = ConnectionMethodSnapshot::deserialize_from_value(
      parse(R"(["p","API key","device_code","stored",null,"2030-01-01T00:00:00Z",true])"));
  ASSERT_TRUE(method.has_value()) << method.error();
  EXPECT_EQ(*method, (ConnectionMethodSnapshot{"p", "API key", "device_code", "stored",
                                               std::nullopt, "2030-01-01T00:00:00Z", true}));

  auto entry = SkillCatalogEntry::deserialize_from_value(
      parse(R"(["review","Review a change.","user:agents"])"));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(*entry, (SkillCatalogEntry{"review", "Review a change.", SkillSource::UserAgents}));

  // The array is built from the object form's own members in `SessionStats` field order. Members
  // the struct does not keep, such as "entry_count", are left out, and both forms must read to the
  // same result.
  const Json stats = fixture("session.stats")["stats"];
  Json as_array =
      Json::array({stats["session_id"], stats["active_message_count"], stats["compaction_count"],
                   stats["usage"], stats["context"], stats["compaction"], stats["cost"]});
  EXPECT_EQ(SessionStats::deserialize_from_value(as_array),
            SessionStats::deserialize_from_value(stats));
  Json short_array = as_array;
  // Removing index 6, the cost, leaves 6 of the 7 required elements.
  short_array.erase(6);
  EXPECT_EQ(outcome<SessionStats>(short_array),
            "invalid length 6, expected struct SessionStats with 7 elements");
  // After the removal above, `as_array` still holds all 7 elements; one extra null makes 8, which
  // gives the too-many error instead.
  as_array.push_back(nullptr);
  EXPECT_EQ(outcome<SessionStats>(as_array), "invalid length 8, expected fewer elements in array");
}

// ---------------------------------------------------------------------------------------------------

TEST(ModelCatalogReport, KeepsSelectionProvidersAndModels) {
  Json frame = fixture("rpc.model_catalog");
  // A selection with only "provider" set; each null member must read as `std::nullopt`, not as an
  // empty string.
  frame["catalog"]["selection"] = parse(
      R"({"catalog_model":null,"effective_model":null,"effort":null,"model":null,"provider":"example"})");
  Json& provider = frame["catalog"]["providers"][0];
  // Two models are added to the fixture's one: a "preview" model with no effort levels and a model
  // whose lifecycle is null. The three must keep this order.
  provider["models"].push_back(parse(R"({"effort_levels":[],"id":"next","lifecycle":"preview"})"));
  provider["models"].push_back(parse(R"({"effort_levels":["max"],"id":"old","lifecycle":null})"));
  // A copy of the first provider with a new name and no models; a provider with an empty model
  // list must be kept, not dropped.
  Json empty_provider = provider;
  empty_provider["name"] = "other";
  empty_provider["models"] = Json::array();
  frame["catalog"]["providers"].push_back(empty_provider);

  auto snapshot = ModelCatalogSnapshot::from_event(decode(frame), "cmd-6");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->selection,
            (ModelSelection{"example", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_EQ(snapshot->providers.size(), 2u);
  const ModelCatalogProvider& first = snapshot->providers[0];
  EXPECT_EQ(first.name, "example");
  EXPECT_EQ(first.display_name, "Example");
  EXPECT_EQ(first.default_model, "example-model");
  EXPECT_TRUE(first.available);
  ASSERT_EQ(first.models.size(), 3u);
  EXPECT_EQ(first.models[0],
            (ModelCatalogEntry{"example-model", ModelLifecycle::Stable, {"low", "high"}}));
  EXPECT_EQ(first.models[1], (ModelCatalogEntry{"next", ModelLifecycle::Preview, {}}));
  EXPECT_EQ(first.models[2], (ModelCatalogEntry{"old", std::nullopt, {"max"}}));
  EXPECT_TRUE(snapshot->providers[1].models.empty());

  // A catalog with no providers still projects, to an empty list rather than to no value.
  frame["catalog"]["providers"] = Json::array();
  auto empty = ModelCatalogSnapshot::from_event(decode(frame), "cmd-6");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->providers.empty());
}

TEST(ModelCatalogReport, AgentModeComesFromTheStateReport) {
  Json frame = fixture("rpc.state");
  // The fixture's mode reads as `Build`; setting "mode" to "plan" must switch the result.
  EXPECT_EQ(agent_mode_from_state_event(decode(frame), "cmd-3"), AgentMode::Build);
  frame["state"]["mode"] = "plan";
  const auto plan = decode(frame);
  EXPECT_EQ(agent_mode_from_state_event(plan, "cmd-3"), AgentMode::Plan);
  // The same event under another id gives nothing, and a state event offered to the model-catalog
  // reader gives nothing even when the id matches.
  EXPECT_EQ(agent_mode_from_state_event(plan, "cmd-4"), std::nullopt);
  EXPECT_EQ(ModelCatalogSnapshot::from_event(plan, "cmd-3"), std::nullopt);
}

// A decoded event always reads as its public type; one built by hand past validation shows what
// happens if it ever did not.
TEST(ConnectionReportsDeathTest, UnreadableValidatedReportStopsTheProgram) {
  // The event is built by hand, so it skips `decode_live_event` and its check against the public
  // types.
  events::RpcDeviceCodeProgressReported progress;
  // 5,000,000,000 fits the u64 attempt of the wire type but exceeds 4,294,967,295, the u32 maximum
  // of the public `attempt`. Reading the public type therefore fails, and `from_event` stops the
  // program with the message below.
  progress.attempt = wire::NonZeroU64{5'000'000'000};
  progress.command_id = "cmd-8";
  progress.provider = events::NonEmptyString128::from_str("example").value();
  progress.type = "rpc.device_code.progress";
  const NimbCurrentLiveEventOutput event{progress};
  // The pattern is anchored with ^ and ends in \n, so the death message must be exactly this text
  // and nothing more.
  EXPECT_DEATH(DeviceCodeProgress::from_event(event, "cmd-8"),
               "^validated device-code progress must match its public projection: "
               "invalid value: integer `5000000000`, expected u32\n");
  // Not answering the expected command, it is never read.
  EXPECT_EQ(DeviceCodeProgress::from_event(event, "cmd-9"), std::nullopt);
}

TEST(ConnectionReports, KeepTheSentTexts) {
  // The provider, the verification address and the user code must come back exactly as the frame
  // sent them.
  auto challenge = DeviceCodeChallenge::from_event(decode(fixture("rpc.device_code")), "cmd-8");
  EXPECT_EQ(challenge, (DeviceCodeChallenge{"example", "https://example.com/device", "ABCD-EFGH"}));

  Json frame = fixture("rpc.connection_catalog");
  // The second method is copied from the first and changed into a device-code method with no
  // environment variable. The expectations below show the changed texts are kept verbatim.
  Json method = frame["catalog"]["providers"][0]["methods"][0];
  method["environment_variable"] = nullptr;
  method["kind"] = "device_code";
  method["label"] = "Sign in";
  method["source"] = "missing";
  frame["catalog"]["providers"][0]["methods"].push_back(method);
  auto catalog = ConnectionCatalogSnapshot::from_event(decode(frame), "cmd-7");
  ASSERT_TRUE(catalog.has_value());
  ASSERT_EQ(catalog->providers.size(), 1u);
  EXPECT_EQ(catalog->providers[0].id, "example");
  EXPECT_EQ(catalog->providers[0].label, "Example");
  ASSERT_EQ(catalog->providers[0].methods.size(), 2u);
  // Members with no value in the fixture read as `std::nullopt`, and the bool reads as `false`.
  EXPECT_EQ(catalog->providers[0].methods[0],
            (ConnectionMethodSnapshot{"example", "API key", "api_key", "environment",
                                      "EXAMPLE_API_KEY", std::nullopt, false}));
  EXPECT_EQ(catalog->providers[0].methods[1],
            (ConnectionMethodSnapshot{"example", "Sign in", "device_code", "missing", std::nullopt,
                                      std::nullopt, false}));

  // "project_path" is absent here and reads as `std::nullopt`; "saved_mode" is read as a second
  // `PermissionMode`.
  auto permissions =
      PermissionState::deserialize_from_value(parse(R"({"mode":"yolo","saved_mode":"ask"})"));
  EXPECT_EQ(permissions,
            (PermissionState{PermissionMode::Yolo, PermissionMode::Ask, std::nullopt}));
}

TEST(SkillAndMcpReports, KeepEntriesDiagnosticsAndServers) {
  Json frame = fixture("rpc.skills");
  // A null diagnostic path must read as `std::nullopt` in the last field of `SkillDiagnostic`.
  frame["catalog"]["diagnostics"][0]["path"] = nullptr;
  auto skills = SkillCatalogSnapshot::from_skills_event(decode(frame), "cmd-9");
  ASSERT_TRUE(skills.has_value());
  EXPECT_EQ(skills->entries, (std::vector<SkillCatalogEntry>{
                                 {"code-review", "Review a change.", SkillSource::ProjectNimb}}));
  EXPECT_EQ(skills->diagnostics,
            (std::vector<SkillDiagnostic>{{"shadowed", SkillDiagnosticSeverity::Warning,
                                           "Shadowed by project skill.", SkillSource::UserNimb,
                                           std::nullopt}}));
  EXPECT_TRUE(skills->project_trusted);

  Json updated = fixture("skill.catalog.updated");
  // An updated catalog with empty lists and an untrusted project must equal a default-constructed
  // snapshot, field by field.
  updated["catalog"] = parse(R"({"diagnostics":[],"entries":[],"project_trusted":false})");
  EXPECT_EQ(SkillCatalogSnapshot::from_catalog_updated_event(decode(updated)),
            SkillCatalogSnapshot{});

  Json mcp = fixture("rpc.mcp");
  // A second server with an error text, the "unavailable" status and no tools; servers must stay
  // in wire order and keep the error verbatim.
  mcp["status"]["servers"].push_back(
      parse(R"({"error":"spawn failed","name":"db","status":"unavailable","tool_names":[]})"));
  auto status = McpStatusSnapshot::from_event(decode(mcp), "cmd-11");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->servers, (std::vector<McpServerSnapshot>{
                                 {"docs", McpServerStatus::Connected, {"search"}, std::nullopt},
                                 {"db", McpServerStatus::Unavailable, {}, "spawn failed"}}));
}

TEST(SkillAndMcpReports, SkillNamesAreLowerCasePiecesJoinedByHyphens) {
  // Each case pairs a name with the expected verdict. A valid name has 1 to 64 characters, uses
  // lowercase ASCII letters and digits, and uses hyphens only between non-empty pieces:
  // "code--review", "-review" and "review-" fail. The bytes of a non-ASCII letter also fail.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"a", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"code-review2", true},
      {"a1-b2-c3", true},
      {"code--review", false},
      {"-review", false},
      {"review-", false},
      {"-", false},
      {"Review", false},
      {"code_review", false},
      {"code review", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_valid_skill_name(name), valid) << name;
  }
}

TEST(ProjectFileAndCommandReports, KeepWireOrderAndOnlyTheKeptMembers) {
  auto files = ProjectFileSnapshot::from_event(decode(fixture("rpc.project_files")), "cmd-10");
  // The fixture lists a directory and then a file; the snapshot keeps that order and the entry
  // kinds.
  EXPECT_EQ(files, (ProjectFileSnapshot{1,
                                        {{"src", ProjectFileKind::Directory},
                                         {"src/main.cpp", ProjectFileKind::File}},
                                        false}));
  Json empty_files = fixture("rpc.project_files");
  empty_files["entries"] = Json::array();
  // An empty, truncated listing is still a snapshot; "truncated" is kept as sent.
  empty_files["truncated"] = true;
  EXPECT_EQ(ProjectFileSnapshot::from_event(decode(empty_files), "cmd-10"),
            (ProjectFileSnapshot{1, {}, true}));

  auto invalidated = decode(parse(
      R"({"generation":1,"timestamp":"2025-01-01T00:00:00Z","type":"project_files.invalidated"})"));
  // An invalidation event carries a generation but is not a listing reply, so it projects to
  // nothing even under the empty id.
  EXPECT_EQ(ProjectFileSnapshot::from_event(invalidated, ""), std::nullopt);

  Json commands = fixture("rpc.commands");
  Json second = commands["commands"][0];
  second["name"] = "compact";
  second["slash_command"] = "/compact";
  second["slash_aliases"] = Json::array();
  // The order -3 is below the first command's 10, yet the list keeps wire order: descriptors are
  // not sorted by "order".
  second["order"] = -3;
  commands["commands"].push_back(second);
  auto descriptors = CommandDescriptor::list_from_event(decode(commands), "cmd-5");
  EXPECT_EQ(descriptors, (std::vector<CommandDescriptor>{
                             {"status", "Show the session status.", "/status", {"/st"}, 10},
                             {"compact", "Show the session status.", "/compact", {}, -3}}));

  commands["commands"] = Json::array();
  auto none_listed = CommandDescriptor::list_from_event(decode(commands), "cmd-5");
  ASSERT_TRUE(none_listed.has_value());
  EXPECT_TRUE(none_listed->empty());
}

TEST(SessionStatsReport, KeepsItsFieldsAndDropsTheRest) {
  Json frame = fixture("session.stats");
  // Under the fixture's id, all six kept members are checked against the values the fixture sends.
  auto stats = SessionStats::from_event(decode(frame), "cmd-2");
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->session_id, "s-1");
  EXPECT_EQ(stats->active_message_count, 8u);
  EXPECT_EQ(stats->compaction_count, 1u);
  EXPECT_EQ(stats->usage, (SessionTokenUsage{100, 20, 120, std::nullopt, std::nullopt}));
  EXPECT_EQ(
      stats->context,
      (ContextBudget{
          {100}, std::nullopt, false, 100, ContextAccountingMethod::FullyEstimated, 200000, 1000}));
  EXPECT_EQ(stats->compaction, (CompactionPolicyStatus{true, false, "status unavailable", true}));
  EXPECT_EQ(stats->cost, (SessionCostSummary{"0.0123", true, 4, 0}));

  // Members without a field do not matter; optional ones may be null; the dollar text is kept as
  // sent.
  Json& s = frame["stats"];
  // `SessionStats` has no field for "entry_count", "usage_record_count" or the reasoning-token
  // count, so changing them must change nothing in the result.
  s["entry_count"] = 999;
  s["usage_record_count"] = 999;
  s["usage"]["reasoning_output_tokens"] = 7;
  // "session_id" and "compaction" are nullable and must read as `std::nullopt`.
  s["session_id"] = nullptr;
  s["compaction"] = nullptr;
  s["usage"]["cache_read_input_tokens"] = 5;
  // The dollar amount is a string and must stay "1.2500"; reading it as a number would turn it
  // into 1.25.
  s["cost"]["known_usd"] = "1.2500";
  auto changed = SessionStats::from_event(decode(frame), "cmd-2");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->session_id, std::nullopt);
  EXPECT_EQ(changed->compaction, std::nullopt);
  EXPECT_EQ(changed->usage.cache_read_input_tokens, 5u);
  EXPECT_EQ(changed->cost.known_usd, "1.2500");
  // The total is unchanged, which shows that only the members edited above reached the result.
  EXPECT_EQ(changed->usage.total_tokens, stats->usage.total_tokens);

  // A context event offered to the stats reader gives nothing, even under the stats fixture's id.
  EXPECT_EQ(SessionStats::from_event(decode(fixture("context.estimated")), "cmd-2"), std::nullopt);
}

TEST(ContextAndCompactionReports, ProjectWithoutCommandIds) {
  Json estimated = fixture("context.estimated");
  // Sets a null model, a current observed count of 90, no context window and the provider-observed
  // accounting method; each must show up in the matching field below.
  estimated["model"] = nullptr;
  estimated["budget"]["observed_tokens"] = 90;
  estimated["budget"]["observed_is_current"] = true;
  estimated["budget"]["context_window"] = nullptr;
  estimated["budget"]["accounting_method"] = "provider_observed_plus_estimate";
  auto context = ContextEstimated::from_event(decode(estimated));
  EXPECT_EQ(context, (ContextEstimated{"example",
                                       std::nullopt,
                                       {{100},
                                        90,
                                        true,
                                        100,
                                        ContextAccountingMethod::ProviderObservedPlusEstimate,
                                        std::nullopt,
                                        1000}}));

  // The public budget reads without an effective count, which the event itself always has.
  Json budget = fixture("context.estimated")["budget"];
  // The event schema requires an effective count, but the public `ContextBudget` also reads
  // without one, giving `std::nullopt`.
  budget["effective_tokens"] = nullptr;
  auto read = ContextBudget::deserialize_from_value(budget);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->effective_tokens, std::nullopt);
  // The optional reader treats null as success with an empty value, not as an error.
  auto no_budget = ContextBudget::deserialize_option_from_value(Json(nullptr));
  ASSERT_TRUE(no_budget.has_value());
  EXPECT_EQ(*no_budget, std::nullopt);

  Json started = fixture("compaction.started");
  // The fixture's start event carries the threshold reason and a budget; its "reserve_tokens"
  // reads as 1000.
  auto threshold = CompactionStarted::from_event(decode(started));
  ASSERT_TRUE(threshold.has_value());
  EXPECT_EQ(threshold->reason, CompactionReason::Threshold);
  ASSERT_TRUE(threshold->trigger_budget.has_value());
  EXPECT_EQ(threshold->trigger_budget->reserve_tokens, 1000u);
  started["reason"] = "manual";
  // A manual start with a null budget reads as `std::nullopt`.
  started["trigger_budget"] = nullptr;
  EXPECT_EQ(CompactionStarted::from_event(decode(started)),
            (CompactionStarted{"s-1", CompactionReason::Manual, std::nullopt}));

  const auto completed_event = decode(fixture("compaction.completed"));
  EXPECT_EQ(CompactionCompleted::from_event(completed_event),
            (CompactionCompleted{"s-1", CompactionReason::Manual, CompactionOutcome::Completed, 30,
                                 10, std::nullopt, false}));
  // A completed event must not read as a started one, though both belong to compaction.
  EXPECT_EQ(CompactionStarted::from_event(completed_event), std::nullopt);
  Json failed = fixture("compaction.completed");
  failed["outcome"] = "failed";
  failed["error"] = "provider refused";
  // A failed outcome keeps its error text exactly as sent.
  EXPECT_EQ(CompactionCompleted::from_event(decode(failed))->error, "provider refused");
}

}  // namespace
}  // namespace nimb::protocol
