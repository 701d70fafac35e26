// Live events decoded with their defaults and written back, commands encoded, and the handshake
// codec.
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_json.hpp"

#include "codec_steps.hpp"
#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/handshake.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "nimb/protocol/json_writer.hpp"

namespace nimb::protocol {
namespace {

using testing::parse;

// Visits whichever record the event holds and returns that record type's kRecordName.
std::string record_of(const NimbCurrentLiveEventOutput& event) {
  return std::visit([](const auto& record) { return std::string(record.kRecordName); },
                    event.value);
}

// Folds both outcomes into one string, "decoded as" plus a record name or the error text, so a
// test can check either with a single comparison.
std::string decode_error(const std::string& text) {
  auto event = decode_live_event(parse(text));
  return event ? "decoded as " + record_of(*event) : event.error().text;
}

// The record a live event of each `type` reads as: its own, except the two later records whose
// shape an earlier record already has.
std::map<std::string, std::string> expected_records() {
  // The mapping pairs each discriminator with a "#/$defs/" reference; substr drops that prefix to
  // leave the record name.
  const Json& mapping = live_event_schema().schema["discriminator"]["mapping"];
  std::map<std::string, std::string> out;
  for (const auto& [type, target] : mapping.items()) {
    out[type] = target.get<std::string>().substr(std::string("#/$defs/").size());
  }
  // These two discriminators decode into records that other types already use, so the mapping's
  // own targets are overridden here.
  out["tool.execution.started"] = "ToolCallRequested";
  out["tool.result"] = "ToolExecutionEnded";
  return out;
}

// Timestamps are written back in one canonical form; the corpus writes most of them canonically
// already.
bool timestamps_canonical(const Json& value) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      // Only members named "timestamp" or ending in "_at" that hold a string count; a string that
      // does not parse as RFC 3339 is skipped, and one that parses must equal its reserialized
      // form.
      if (member.is_string() && (name == "timestamp" || name.ends_with("_at"))) {
        auto parsed = wire::parse_rfc3339(member.get<std::string>());
        if (parsed && wire::serialize_timestamp(*parsed) != member.get<std::string>()) {
          return false;
        }
      }
      // Every member is searched in turn, whatever its name, so timestamps nested in objects and
      // arrays are checked too.
      if (!timestamps_canonical(member)) {
        return false;
      }
    }
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (!timestamps_canonical(item)) {
        return false;
      }
    }
  }
  return true;
}

TEST(LiveEvents, EveryValidCorpusFrameDecodesAndWritesBack) {
  // Each line of the corpus is one JSON object with "valid", "label" and "value" members; the
  // directory comes from the NIMB_PROTOCOL_TEST_DIR macro.
  std::ifstream corpus(std::string(NIMB_PROTOCOL_TEST_DIR) + "/corpus/live_event.jsonl");
  ASSERT_TRUE(corpus.good());
  const auto records = expected_records();
  std::string line;
  int decoded = 0;
  int written_back = 0;
  std::set<std::string> decoded_types;
  while (std::getline(corpus, line)) {
    const Json entry = parse(line);
    // Entries marked invalid are skipped; this test only looks at frames the corpus calls valid.
    if (!entry["valid"].get<bool>()) {
      continue;
    }
    const std::string label = entry["label"].get<std::string>();
    Json value = entry["value"];
    const std::string type = value["type"].get<std::string>();
    auto event = decode_live_event(value);
    if (!event) {
      // The corpus verdicts leave out the cross-field invariants, and the schema leaves date-times
      // unchecked; those are the only refusals a schema-valid frame may meet.
      EXPECT_TRUE((event.error().kind == ProtocolErrorKind::Invariant &&
                   event.error().text == "RPC value violates a canonical cross-field invariant") ||
                  (event.error().kind == ProtocolErrorKind::TypedRead &&
                   event.error().text ==
                       "invalid RPC value: data did not match any variant of untagged enum "
                       "NimbCurrentLiveEventOutput"))
          << label << ": " << event.error().text;
      continue;
    }
    ++decoded;
    decoded_types.insert(type);
    // records.at throws for a type missing from the mapping, which fails the test for a frame
    // carrying such a type.
    EXPECT_EQ(record_of(*event), records.at(type)) << label;

    const Json written = live_event_to_value(*event);
    EXPECT_EQ(written["type"], type) << label;
    // Writing back and decoding again gives the same event.
    auto again = decode_live_event(written);
    ASSERT_TRUE(again.has_value()) << label << ": " << again.error();
    // The round trip is compared with wire_equal, so the second write must match the first write,
    // not the corpus text.
    EXPECT_TRUE(wire_equal(live_event_to_value(*again), written)) << label;

    Json filled = value;
    // The corpus value is filled with its record's schema defaults before the comparison, since
    // writing back adds members the frame left out.
    fill_schema_defaults(live_event_schema().schema["$defs"][records.at(type)], filled);
    // A frame counts only when its timestamps are already canonical and the filled value matches
    // what was written.
    if (timestamps_canonical(filled) && wire_equal(filled, written)) {
      ++written_back;
    }
  }
  // Every discriminator in the mapping must be met by at least one decoded frame.
  EXPECT_EQ(decoded_types.size(), records.size());
  // Frames whose numbers and timestamps are already in their written forms come back unchanged.
  EXPECT_GT(written_back, decoded / 2);
}

TEST(LiveEvents, FillsDefaultsWithoutReplacingPresentMembers) {
  auto started = decode_live_event(
      parse(R"({"session_id":"s","timestamp":"2025-01-01T00:00:00Z","type":"agent.started"})"));
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto& agent = std::get<AgentStarted>(started->value);
  // An omitted message_entry_id decodes as empty and is then written back as an explicit null.
  EXPECT_FALSE(agent.message_entry_id.has_value());
  EXPECT_TRUE(live_event_to_value(*started)["message_entry_id"].is_null());

  Json sessions =
      parse(R"({"command_id":"c","selected_session_id":null,"selected_session_name":null,
      "selected_session_path":null,"sessions":[],"timestamp":"2025-01-01T00:00:00Z","type":"rpc.sessions"})");
  Json filled = sessions;
  // Filling defaults adds the three omitted cursor and query members, each as null.
  fill_schema_defaults(live_event_schema().schema["$defs"]["RpcSessionsReported"], filled);
  EXPECT_TRUE(filled["next_cursor"].is_null());
  EXPECT_TRUE(filled["previous_cursor"].is_null());
  EXPECT_TRUE(filled["query"].is_null());

  // Written back, the three members the schema does not require are left out when they hold
  // nothing.
  auto event = decode_live_event(sessions);
  ASSERT_TRUE(event.has_value()) << event.error();
  Json written = live_event_to_value(*event);
  // Seven members come back: the three selected_session members stay as explicit nulls, while
  // next_cursor, previous_cursor and query are left out.
  EXPECT_EQ(written.size(), 7u);
  EXPECT_FALSE(written.contains("next_cursor"));
  EXPECT_TRUE(written["selected_session_id"].is_null());
  // With query set to "abc" it is written, and the member order comes out sorted by name, so query
  // sits between command_id and the selected_session members.
  sessions["query"] = "abc";
  written = live_event_to_value(*decode_live_event(sessions));
  std::string keys;
  for (const auto& [name, member] : written.items()) {
    keys += name + " ";
  }
  EXPECT_EQ(keys,
            "command_id query selected_session_id selected_session_name selected_session_path "
            "sessions timestamp type ");
}

// Each case is built to pass every check before the one it breaks, so the expected kind shows
// which check runs first: discriminator, known type, schema, cross-field invariant, then typed
// read.
TEST(LiveEvents, RefusesInTheFixedOrder) {
  using enum ProtocolErrorKind;
  // A clone that names its own source as the new session breaks a cross-field invariant.
  Json clone = live_event_schema().schema["x-nimb-conformance-fixtures"]["rpc.session.cloned"];
  // Taken from a conformance fixture, so the value is otherwise well formed and passes the schema
  // before the invariant check refuses it.
  clone["session_id"] = clone["source_session_id"];
  const std::string union_text =
      "invalid RPC value: data did not match any variant of untagged enum "
      "NimbCurrentLiveEventOutput";
  const struct {
    std::string value;
    ProtocolErrorKind kind;
    std::string text;
  } refused[] = {
      {R"({"type":7})", NoDiscriminator, "RPC value has no string discriminator"},
      {R"({"turn":1})", NoDiscriminator, "RPC value has no string discriminator"},
      {R"([1])", NoDiscriminator, "RPC value has no string discriminator"},
      {R"({"type":"agent.exploded","x":1})", UnknownDiscriminator,
       "unknown RPC discriminator: agent.exploded"},
      {R"({"type":"turn.started","turn":1})", Schema, "RPC value violates the canonical schema"},
      {clone.dump(), Invariant, "RPC value violates a canonical cross-field invariant"},
      {R"({"timestamp":"2025-01-01T00:00:00Z","turn":3.0,"type":"turn.started"})", TypedRead,
       union_text},
      {R"({"timestamp":"2025-01-01T00:00:00Z","turn":-0,"type":"turn.started"})", TypedRead,
       union_text},
      {R"({"timestamp":"2025-01-01T00:00:00","turn":1,"type":"turn.started"})", TypedRead,
       union_text},
      {R"({"timestamp":"2025-01-01","turn":1,"type":"turn.started"})", TypedRead, union_text},
      {R"({"timestamp":"2025-01-01T00:00:00Z","turn":9223372036854775808,"type":"turn.started"})",
       TypedRead, union_text},
  };
  for (const auto& c : refused) {
    // The same value through the private step and through the public frame entry point.
    auto event = decode_live_event(parse(c.value));
    ASSERT_FALSE(event.has_value()) << c.value;
    EXPECT_EQ(event.error().kind, c.kind) << c.value;
    EXPECT_EQ(event.error().text, c.text) << c.value;
    // The trailing space, CR and LF are accepted by the frame entry point, so its error matches
    // the direct decoding exactly.
    auto framed = decode_live_event_frame(c.value + " \r\n");
    ASSERT_FALSE(framed.has_value()) << c.value;
    EXPECT_EQ(framed.error().kind, c.kind) << c.value;
    EXPECT_EQ(framed.error().text, c.text) << c.value;
  }
  // A space instead of "T", a fractional second and a "+02:00" offset are still accepted by the
  // typed read.
  EXPECT_EQ(
      decode_error(R"({"timestamp":"2025-01-01 00:00:00.5+02:00","turn":2,"type":"turn.started"})"),
      "decoded as TurnStarted");
}

TEST(LiveEvents, FrameEntryPointReadsStrictlyAndChecksTheEnd) {
  const std::string turn = R"({"timestamp":"2025-01-01T00:00:00Z","turn":1,"type":"turn.started"})";
  // Trailing tab, CR and LF after the value are allowed.
  auto event = decode_live_event_frame(turn + "\t\r\n");
  ASSERT_TRUE(event.has_value()) << event.error().text;
  EXPECT_EQ(record_of(*event), "TurnStarted");
  const struct {
    std::string frame;
    std::string text;
  } refused[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {turn + "x", "trailing characters at line 1 column 68"},
      {R"({"type":"a","type":"b"})", "duplicate JSON object field: type at line 1 column 18"},
  };
  for (const auto& c : refused) {
    auto refusal = decode_live_event_frame(c.frame);
    ASSERT_FALSE(refusal.has_value()) << c.frame;
    EXPECT_EQ(refusal.error().kind, ProtocolErrorKind::Read) << c.frame;
    EXPECT_EQ(refusal.error().text, c.text) << c.frame;
  }
  // A value that fails decoding reports that failure, whatever follows it.
  auto unknown = decode_live_event_frame(R"({"type":"x"} trailing)");
  ASSERT_FALSE(unknown.has_value());
  // Here the decoding error is reported, not the trailing characters.
  EXPECT_EQ(unknown.error().kind, ProtocolErrorKind::UnknownDiscriminator);
}

// The plain reading of a message.delta frame against the full decoding of the same frame: wherever
// it gives a record, the full decoding gives that very record, and it gives one for every plain
// frame. Cases at the edges of the form, then random damage to plain frames.
TEST(LiveEvents, PlainDeltaReadingAgreesWithTheFullDecoding) {
  // The full path reads the frame strictly and then runs the whole live-event decoding on the
  // value.
  const auto full = [](std::string_view frame) {
    return decode_frame(frame, [](Json value) { return decode_live_event(std::move(value)); });
  };
  // Returns whether the plain reader accepted the frame; a refusal from it checks nothing, since
  // the plain reading may decline any frame, but an acceptance requires the full decoding to
  // produce an equal MessageDelta.
  const auto agree = [&](const std::string& frame) {
    SCOPED_TRACE(frame);
    const auto plain = read_plain_message_delta(frame);
    const auto decoded = full(frame);
    if (!plain) return false;
    EXPECT_TRUE(decoded.has_value()) << decoded.error().text;
    if (!decoded) return true;
    const auto* record = std::get_if<events::MessageDelta>(&decoded->value);
    EXPECT_NE(record, nullptr) << record_of(*decoded);
    if (record != nullptr) {
      EXPECT_TRUE(*record == *plain);
    }
    return true;
  };
  // Closes each frame with timestamp, turn and type, so the table entries differ only in their
  // leading members.
  const std::string tail =
      R"("timestamp":"2026-11-03T09:15:00.000Z","turn":3,"type":"message.delta"})";
  // The plain frames cover every optional member, defaults for omitted ones, members out of order,
  // spaces around tokens and after the value, the short escapes, raw multi-byte UTF-8, a large
  // content_index, an offset timestamp and a zero turn.
  const std::vector<std::string> plain_frames = {
      R"({"content_index":0,"content_kind":"text","delta":"Here is","role":"assistant",)" + tail,
      R"({"delta":"defaults for the rest",)" + tail,
      R"({"type":"message.delta","turn":12,"timestamp":"2026-11-03T09:15:00Z","delta":"x"})",
      R"( { "delta" : "spaced\t" , "content_kind" : "thinking" , "role":"tool",)" + tail + " \r\t",
      R"({"delta":"esc \" \\ \/ \b \f \n \r \t end","content_index":7,)" + tail,
      "{\"delta\":\"utf-8 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"," + tail,
      R"({"delta":"","content_index":123456789012345678,)" + tail,
      R"({"delta":"offset","timestamp":"2026-11-03T11:15:00+02:00","turn":0,"type":"message.delta"})",
  };
  for (const auto& frame : plain_frames) EXPECT_TRUE(agree(frame)) << "not read plainly: " << frame;

  // Forms left to the full decoding, whatever it makes of them.
  const std::vector<std::string> edges = {
      R"({"delta":"\u00e9",)" + tail,
      R"({"delta":"\ud83d\ude00",)" + tail,
      R"({"delta":"\ud83d",)" + tail,
      R"({"delta":"bad \x",)" + tail,
      "{\"delta\":\"ctl \x01\"," + tail,
      "{\"delta\":\"overlong \xC0\xAF\"," + tail,
      "{\"delta\":\"surrogate \xED\xA0\x80\"," + tail,
      "{\"delta\":\"past \xF4\x90\x80\x80\"," + tail,
      "{\"delta\":\"cut \xE2\x82\"," + tail,
      R"({"delta":"x","delta":"y",)" + tail,
      R"({"delt\u0061":"x",)" + tail,
      R"({"delta":"x","extra":1,)" + tail,
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":3})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","type":"message.delta"})",
      R"({"timestamp":"2026-11-03T09:15:00.000Z","turn":3,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03","turn":3,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-13-03T09:15:00Z","turn":3,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":-3,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":3.0,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":3e0,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":03,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":"3","type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":9223372036854775808,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":1234567890123456789,"type":"message.delta"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":null,"type":"message.delta"})",
      R"({"delta":null,)" + tail,
      R"({"delta":7,)" + tail,
      R"({"delta":"x","role":"robot",)" + tail,
      R"({"delta":"x","role":null,)" + tail,
      R"({"delta":"x","content_kind":"image",)" + tail,
      R"({"delta":"x","content_kind":{"text":null},)" + tail,
      R"({"delta":"x","content_index":-1,)" + tail,
      R"({"delta":"x",)" + tail + "x",
      R"({"delta":"x",)" + tail + "}",
      R"({"delta":"x",,)" + tail,
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":3,"type":"message.delta",})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":3,"type":"message.started"})",
      R"({"delta":"x","timestamp":"2026-11-03T09:15:00.000Z","turn":3,"type":"Message.delta"})",
      R"(["delta","x"])",
      R"({})",
      "",
  };
  // The result is ignored: only an acceptance by the plain reader is checked, through the EXPECTs
  // inside agree.
  for (const auto& frame : edges) agree(frame);

  // A fixed seed makes the 20000 damaged frames the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(65);
  // The replacement bytes mix JSON punctuation, whitespace, digits, number and escape letters,
  // control bytes and a few non-ASCII bytes.
  const std::string bytes = "{}[]\":,\\ \t0123456789-.eE+uabcdefntrx\x01\x7f\xC3\xA9\xED\xF4\x80";
  int plain_taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string frame = plain_frames[random() % plain_frames.size()];
    // Each round makes one to three edits, each a replacement, insertion or removal at a random
    // position; the loop stops early if the frame becomes empty.
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int edit = 0; edit < edits && !frame.empty(); ++edit) {
      const std::size_t at = random() % frame.size();
      const char byte = bytes[random() % bytes.size()];
      switch (random() % 3) {
        case 0:
          frame[at] = byte;
          break;
        case 1:
          frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          frame.erase(at, 1);
          break;
      }
    }
    // Counts the damaged frames the plain reader still accepted.
    plain_taken += agree(frame) ? 1 : 0;
  }
  // The damage leaves some frames plain: the agreement was checked on more than the table.
  EXPECT_GT(plain_taken, 100);
}

// Every conformance fixture that decodes is checked against its own written form; fixtures that
// fail decoding are skipped.
TEST(LiveEvents, TypedAccessorsReadTheHeldRecord) {
  const Json& fixtures = live_event_schema().schema["x-nimb-conformance-fixtures"];
  for (const auto& [type, fixture] : fixtures.items()) {
    auto event = decode_live_event(fixture);
    if (!event) {
      continue;
    }
    const Json written = live_event_to_value(*event);
    EXPECT_EQ(event_type(*event), written["type"].get<std::string>()) << type;
    const auto id = command_id(*event);
    // command_id must return a value exactly when the written event has a string command_id
    // member, and that value must be equal to it.
    if (written.contains("command_id") && written["command_id"].is_string()) {
      ASSERT_TRUE(id.has_value()) << type;
      EXPECT_EQ(*id, written["command_id"].get<std::string>()) << type;
    } else {
      EXPECT_FALSE(id.has_value()) << type;
    }
  }
}

TEST(LiveEvents, WriteMembersInTheirForms) {
  // A double member given an integer is written back as a double.
  auto retry = decode_live_event(parse(
      R"({"attempt":1,"delay_seconds":2,"max_attempts":3,"provider":"p","reason":"network","status_code":null,
          "timestamp":"2025-01-01T00:00:00.000001Z","turn":1,"type":"provider.retrying"})"));
  ASSERT_TRUE(retry.has_value()) << retry.error();
  const Json written = live_event_to_value(*retry);
  // delay_seconds was given as the integer 2 and comes back as the double 2.0.
  EXPECT_TRUE(written["delay_seconds"].is_number_float());
  EXPECT_EQ(to_compact_json(written["delay_seconds"]).value(), "2.0");
  // The microsecond fraction of the timestamp is written back unchanged.
  EXPECT_EQ(written["timestamp"], "2025-01-01T00:00:00.000001Z");

  // A double that is not finite has no JSON form.
  EXPECT_TRUE(wire::write_value(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(wire::write_value(std::numeric_limits<double>::infinity()).is_null());

  // "tool.execution.started" reads as the "tool.call" record and keeps its own type text.
  auto started = decode_live_event(parse(
      R"({"arguments":{"path":"a","nested":{"x":[1,2.5,null]}},"call_id":"c","name":"read","timestamp":"2025-01-01T00:00:00Z","type":"tool.execution.started"})"));
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(record_of(*started), "ToolCallRequested");
  const Json back = live_event_to_value(*started);
  EXPECT_EQ(back["type"], "tool.execution.started");
  // Free-form arguments keep their nesting, the float 2.5 and the null inside the array.
  EXPECT_TRUE(wire_equal(back["arguments"], parse(R"({"path":"a","nested":{"x":[1,2.5,null]}})")));
}

TEST(Commands, EncodeThroughSchemaAndUnion) {
  auto compact = encode_command(parse(R"({"id":"compact-1","type":"compact"})"));
  ASSERT_TRUE(compact.has_value()) << compact.error();
  // A compact command is held in the InitCommand alternative, with its type text kept as
  // "compact".
  EXPECT_EQ(std::get<InitCommand>(compact->value).type, "compact");

  using enum ProtocolErrorKind;
  const struct {
    const char* value;
    ProtocolErrorKind kind;
    const char* text;
  } refused[] = {
      {R"({"id":"x"})", NoDiscriminator, "RPC value has no string discriminator"},
      {R"({"type":"explode"})", UnknownDiscriminator, "unknown RPC discriminator: explode"},
      {R"({"type":"init","extra":true})", Schema, "RPC value violates the canonical schema"},
      {R"({"type":"cancel"})", Schema, "RPC value violates the canonical schema"},
  };
  for (const auto& c : refused) {
    auto command = encode_command(parse(c.value));
    ASSERT_FALSE(command.has_value()) << c.value;
    EXPECT_EQ(command.error().kind, c.kind) << c.value;
    EXPECT_EQ(command.error().text, c.text) << c.value;
  }

  std::string bytes;
  // serialize_json appends the compact form to the string passed in, with the members sorted by
  // name.
  compact->serialize_json(bytes);
  EXPECT_EQ(bytes, R"({"id":"compact-1","type":"compact"})");
}

TEST(Handshake, BuildsTheFirstFrame) {
  // The first frame carries the name and version with both capability lists empty.
  auto request = build_handshake_request("nimb-zarn-tui", "0.2.0va7");
  ASSERT_TRUE(request.has_value()) << request.error();
  std::string frame;
  request->serialize_json(frame);
  EXPECT_EQ(
      frame,
      R"({"frontend_name":"nimb-zarn-tui","frontend_version":"0.2.0va7","required_capabilities":[],"supported_capabilities":[],"type":"rpc.handshake.request"})");

  // A version containing a space fails the schema, and so does a 65-character name.
  EXPECT_EQ(build_handshake_request("nimb-zarn-tui", "0.2 beta").error().text,
            "RPC value violates the canonical schema");
  EXPECT_EQ(build_handshake_request(std::string(65, 'a'), "1").error().kind,
            ProtocolErrorKind::Schema);
  EXPECT_EQ(build_handshake_request(std::string(65, 'a'), "1").error().text,
            "RPC value violates the canonical schema");
  // Both lists pass the schema on their own, but a capability listed as required and missing from
  // the supported list breaks the cross-field invariant.
  auto unsupported = validate_handshake_request(parse(
      R"({"frontend_name":"a","frontend_version":"1","required_capabilities":["x"],"supported_capabilities":[],"type":"rpc.handshake.request"})"));
  EXPECT_EQ(unsupported.error().kind, ProtocolErrorKind::Invariant);
  EXPECT_EQ(unsupported.error().text, "RPC value violates a canonical cross-field invariant");
  // The name type checks its own length bounds of 1 to 64 characters and returns a text error.
  EXPECT_EQ(RpcHandshakeRequestFrontendName::from_str(std::string(65, 'a')).error(),
            "longer than 64 characters");
  EXPECT_EQ(RpcHandshakeRequestFrontendName::from_str("").error(), "shorter than 1 characters");
}

// The two limits are spliced in as raw number text, so values at and beyond the schema's bounds
// can be sent as-is.
std::string accepted_frame(const std::string& client, const std::string& server) {
  return R"({"backend_package_version":"0.2.0va7","capabilities":[],"limits":{"max_client_frame_bytes":)" +
         client + R"(,"max_server_frame_bytes":)" + server +
         R"(},"type":"rpc.handshake.accepted"})";
}

TEST(Handshake, DecodesAndClassifiesTheReply) {
  // A trailing CR is accepted; 1 and 67108864, which is 64 times 1024 times 1024, are both
  // accepted as limits.
  auto accepted = decode_handshake_frame(accepted_frame("1", "67108864") + "\r");
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(backend_package_version(*accepted), "0.2.0va7");
  EXPECT_FALSE(handshake_rejection(*accepted).has_value());
  auto limits = accepted_transport_limits(*accepted);
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->max_client_frame_bytes, 1u);
  EXPECT_EQ(limits->max_server_frame_bytes, 67108864u);

  auto rejected = decode_handshake_frame(
      R"({"backend_package_version":"0.2.0va7","code":"invalid_handshake","message":"bad frame","type":"rpc.handshake.rejected"})");
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  // A rejected reply has no transport limits to read, and an accepted one has no rejection.
  EXPECT_FALSE(accepted_transport_limits(*rejected).has_value());
  auto rejection = handshake_rejection(*rejected);
  ASSERT_TRUE(rejection.has_value());
  EXPECT_EQ(rejection->code, "invalid_handshake");
  EXPECT_EQ(rejection->message, "bad frame");

  using enum ProtocolErrorKind;
  const std::string schema_text = "RPC value violates the canonical schema";
  const struct {
    std::string frame;
    ProtocolErrorKind kind;
    std::string error;
  } refused[] = {
      {accepted_frame("0", "1"), Schema, schema_text},
      {accepted_frame("1", "67108865"), Schema, schema_text},
      {accepted_frame("1", "1") + "x", Read, "trailing characters at line 1 column 154"},
      {R"({"backend_package_version":"1","code":"invalid_handshake","message":"a\nb","type":"rpc.handshake.rejected"})",
       Schema, schema_text},
      {R"({"backend_package_version":"1","code":"invalid_handshake","message":"a\u202eb","type":"rpc.handshake.rejected"})",
       Schema, schema_text},
      {R"({"type":"rpc.handshake.maybe"})", UnknownDiscriminator,
       "unknown RPC discriminator: rpc.handshake.maybe"},
      {R"({"type":1})", NoDiscriminator, "RPC value has no string discriminator"},
      {"", Read, "EOF while parsing a value at line 1 column 0"},
      // A value that fails decoding reports that failure, whatever follows it.
      {R"({"type":1} trailing)", NoDiscriminator, "RPC value has no string discriminator"},
  };
  for (const auto& c : refused) {
    auto response = decode_handshake_frame(c.frame);
    ASSERT_FALSE(response.has_value()) << c.frame;
    EXPECT_EQ(response.error().kind, c.kind) << c.frame;
    EXPECT_EQ(response.error().text, c.error) << c.frame;
  }
}

}  // namespace
}  // namespace nimb::protocol
