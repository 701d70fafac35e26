// Summarized arguments, the summary line of each tool, and process calls.
#include "transcript/argument_summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "transcript/call_identity.hpp"

namespace nimb::tui::tool_cards {
namespace {

// Lets the case tables below build Json values inline from JSON literals.
Json parse(std::string_view text) { return Json::parse(text); }

// Concatenates `count` copies of `unit`; with a multibyte unit such as "é" or "日" the byte length
// is `count` times the unit's bytes, while the character count is `count`.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(ArgumentSummary, TextHelpers) {
  // The limit includes the ellipsis: "abcdef" at 4 keeps 3 characters plus "…". Text that does not
  // fit a limit of 1 or 0 becomes "…" alone, and empty text stays empty even at 0.
  EXPECT_EQ(truncate_chars("abcdef", 4), "abc…");
  EXPECT_EQ(truncate_chars("abcd", 4), "abcd");
  EXPECT_EQ(truncate_chars("ab", 1), "…");
  EXPECT_EQ(truncate_chars("ab", 0), "…");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars(repeat("日", 64), 64), repeat("日", 64));  // characters, not bytes
  // 65 characters over a limit of 64 keep 63 characters and the ellipsis, so the result is 64
  // characters.
  EXPECT_EQ(truncate_chars(repeat("日", 65), 64), repeat("日", 63) + "…");

  // Tab, newline, U+3000 and U+00A0 all count as whitespace. Each run folds to one space, and both
  // ends are trimmed.
  EXPECT_EQ(collapse_whitespace("  a \t\n b\u3000c\u00A0 "), "a b c");
  EXPECT_EQ(collapse_whitespace(" \n "), "");

  // An empty name gets a placeholder. A 200-character name is cut to 128 characters, which is 127
  // "é" plus the ellipsis, so the bound is counted in characters.
  EXPECT_EQ(tool_name_label(""), "(unnamed)");
  EXPECT_EQ(tool_name_label(repeat("é", 200)), repeat("é", 127) + "…");
  // Matching is exact: case is significant and a trailing space is not trimmed.
  EXPECT_TRUE(is_builtin_tool("ls"));
  EXPECT_FALSE(is_builtin_tool("Bash"));
  EXPECT_FALSE(is_builtin_tool("bash "));
}

// Scalars print as JSON text and a float keeps its fraction. Strings are collapsed and unquoted,
// and containers shrink to a count of items or fields.
TEST(ArgumentSummary, ValueText) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json(), "null"},
      {Json(true), "true"},
      {Json(std::uint64_t{7}), "7"},
      {Json(std::int64_t{-7}), "-7"},
      {Json(1.0), "1.0"},
      {Json(" a\n b "), "a b"},
      {parse("[1,2,3]"), "[3 items]"},
      {parse(R"({"a":1})"), "{1 fields}"},
  };
  // The dumped value identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text) << c.value.dump();
}

TEST(ArgumentSummary, BuiltinToolsKeepTheirKeysBounded) {
  // Arguments that are not an object summarize to an empty object, for builtin and other tools
  // alike.
  EXPECT_EQ(argument_summary("read", parse("[1]")), Json::object());
  EXPECT_EQ(argument_summary("mcp_tool", Json("x")), Json::object());

  // Only the keys kept for read survive, so "extra" is dropped. A container value such as limit is
  // replaced by its value_text.
  const Json read =
      argument_summary("read", parse(R"({"path":"a.txt","offset":3,"limit":[1,2],"extra":true})"));
  EXPECT_EQ(read, parse(R"({"path":"a.txt","offset":3,"limit":"[2 items]"})"));

  // The 300-character command is cut to 200 characters, which is 199 plus the ellipsis. The env
  // key is not among those kept for bash.
  const Json bash = argument_summary(
      "bash", Json{{"command", repeat("c", 300)}, {"operation", "run"}, {"env", Json::object()}});
  EXPECT_EQ(bash, (Json{{"command", repeat("c", 199) + "…"}, {"operation", "run"}}));

  // String ids become call identity keys: "p 1" is 3 bytes, so it becomes "r3:p 1". Blank ids,
  // U+3000 included, become "b:". Numbers are kept as numbers, and objects become their
  // value_text.
  const struct {
    Json process_id;
    Json kept;
  } ids[] = {
      {Json("p 1"), Json("r3:p 1")},
      {Json(" \t\u3000"), Json("b:")},
      {Json(""), Json("b:")},
      {Json(std::uint64_t{42}), Json(std::uint64_t{42})},
      {Json::object(), Json("{0 fields}")},
  };
  for (const auto& c : ids) {
    // Each id is summarized alone so that only process_id is tested.
    const Json summary = argument_summary("bash", Json{{"process_id", c.process_id}});
    EXPECT_EQ(summary.at("process_id"), c.kept) << c.process_id.dump();
  }
}

// Ten keys are inserted out of order. The summary takes the first eight in byte order, a to h, so
// i and j are counted as omitted.
TEST(ArgumentSummary, GenericToolKeepsEightEntriesInByteOrder) {
  Json arguments = Json::object();
  for (const char* key : {"j", "b", "a", "i", "c", "h", "d", "g", "f", "e"}) {
    arguments[key] = std::string(key) + "-value";
  }
  // A nested value is reduced to its value_text inside the items.
  arguments["b"] = parse(R"({"x":1,"y":2})");
  const Json summary = argument_summary("mcp_tool", arguments);
  Json items = Json::object();
  for (const char* key : {"a", "c", "d", "e", "f", "g", "h"})
    items[key] = std::string(key) + "-value";
  items["b"] = "{2 fields}";
  EXPECT_EQ(summary, (Json{{std::string(kItemsKey), items}, {std::string(kOmittedKey), 2u}}));
  // Pairs render as key=value in key order, and the omitted count becomes the trailing "… +2
  // fields".
  EXPECT_EQ(summary_text("mcp_tool", summary),
            "a=a-value b={2 fields} c=c-value d=d-value e=e-value f=f-value g=g-value h=h-value "
            "… +2 fields");

  // Keys are cut to 64 characters; two keys that cut alike leave one entry and count one omitted.
  const Json clash =
      argument_summary("mcp_tool", Json{{repeat("k", 70) + "1", 1}, {repeat("k", 70) + "2", 2}});
  EXPECT_EQ(clash.at(std::string(kItemsKey)).size(), 1u);
  EXPECT_EQ(clash.at(std::string(kOmittedKey)), 1u);

  // Only the first eight keys are taken, even when two of them cut alike: ten keys give
  // seven inner entries and three omitted.
  Json ten = Json::object();
  // "k…" sorts before "m", so the first eight keys are the two long ones and m to r. The two long
  // keys cut alike and merge into one entry, which leaves 7 entries. s, t and the merged key make
  // 3 omitted.
  ten[repeat("k", 70) + "1"] = 1;
  ten[repeat("k", 70) + "2"] = 2;
  for (const char* key : {"m", "n", "o", "p", "q", "r", "s", "t"}) ten[key] = key;
  const Json cut = argument_summary("mcp_tool", ten);
  EXPECT_EQ(cut.at(std::string(kItemsKey)).size(), 7u);
  EXPECT_EQ(cut.at(std::string(kOmittedKey)), 3u);
  EXPECT_FALSE(cut.at(std::string(kItemsKey)).contains("t"));
}

TEST(ArgumentSummary, SummaryTextPerTool) {
  // 100 characters. The ls row below keeps the first 39, an ellipsis and the last 40, which is 80
  // in all, while 80 "é" fit whole.
  const std::string long_path = repeat("a", 50) + repeat("b", 50);
  // Read shows path:first-last with last = offset + limit - 1, so 10 and 10 give 10-19. A missing
  // limit leaves the range open, and a missing offset starts at 1. Zeros show the bare path.
  // Non-integer or negative offsets fall back to 1, and a string offset is ignored.
  const struct {
    std::string tool;
    Json summarized;
    std::string text;
  } cases[] = {
      {"read", Json::object(), "<path>"},
      {"ls", Json::object(), "."},
      {"bash", Json::object(), ""},
      {"edit", Json::object(), "<path>"},
      {"write", Json{{"path", ""}}, ""},
      {"read", parse(R"({"path":"f","offset":10,"limit":10})"), "f:10-19"},
      {"read", parse(R"({"path":"f","offset":10})"), "f:10-"},
      {"read", parse(R"({"path":"f","limit":20})"), "f:1-20"},
      {"read", parse(R"({"path":"f","offset":0,"limit":0})"), "f"},
      {"read", parse(R"({"path":"f","offset":10.0,"limit":5})"), "f:1-5"},
      {"read", parse(R"({"path":"f","offset":-4,"limit":5})"), "f:1-5"},
      {"read", parse(R"({"path":"f","offset":"3"})"), "f"},
      {"read", parse(R"({"path":"f","offset":18446744073709551615,"limit":2})"),
       "f:18446744073709551615-18446744073709551614"},
      {"ls", Json{{"path", long_path}}, repeat("a", 39) + "…" + repeat("b", 40)},
      {"ls", Json{{"path", repeat("é", 80)}}, repeat("é", 80)},
      {"edit", Json{{"path", " src/\n main.rs "}}, "src/ main.rs"},
      {"grep", parse(R"({"pattern":"fn  main\n"})"), "/fn main/ in ."},
      {"grep", parse(R"({"pattern":7,"path":"src"})"), "// in src"},
      {"find", Json::object(), "* in ."},
      {"find", parse(R"({"pattern":"*.rs","path":"src"})"), "*.rs in src"},
      {"bash", parse(R"({"command":"ls  -la\n"})"), "ls -la"},
      {"bash", parse(R"({"operation":"start","command":"sleep 5"})"), "start sleep 5"},
      {"bash", parse(R"({"operation":"start"})"), "start "},
      {"bash", parse(R"({"operation":"poll","process_id":"r2:p1"})"), "poll r2:p1"},
      {"bash", parse(R"({"operation":"cancel"})"), "cancel <process>"},
      {"bash", Json{{"command", repeat("x", 300)}}, repeat("x", 189) + "…"},
      {"bash", Json{{"operation", "start"}, {"command", repeat("x", 300)}},
       "start " + repeat("x", 179) + "…"},
      {"read", Json("plain"), "plain"},
      {"mcp_tool", parse("[1,2]"), "[2 items]"},
      {"mcp_tool", Json::object(), ""},
      {"mcp_tool", parse(R"({"b":"two words","a":null})"), "a=null b=two words"},
  };
  // The message names the tool and the summarized value of the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(summary_text(c.tool, c.summarized), c.text) << c.tool << ' ' << c.summarized.dump();
  }
}

// Ten 40-character values are given. The summary keeps eight entries, a to h, and 2 are omitted.
TEST(ArgumentSummary, GenericSummaryDropsPartsToFitTheSuffix) {
  Json arguments = Json::object();
  for (char key = 'a'; key <= 'j'; ++key) arguments[std::string(1, key)] = repeat("v", 40);
  const std::string text = summary_text("mcp_tool", argument_summary("mcp_tool", arguments));
  const std::string part = "=" + repeat("v", 40);
  // Three parts of 42 characters and the suffix fit 160; a fourth does not.
  EXPECT_EQ(text, "a" + part + " b" + part + " c" + part + " … +2 fields");

  // Summarized arguments without the two entries are summarized as they are.
  Json plain = Json::object();
  // Ten plain pairs render as at most eight, with the remaining two counted in the suffix.
  for (char key = 'a'; key <= 'j'; ++key) plain[std::string(1, key)] = 1;
  EXPECT_EQ(summary_text("mcp_tool", plain), "a=1 b=1 c=1 d=1 e=1 f=1 g=1 h=1 … +2 fields");
}

// Only bash calls with operation poll or cancel and a nonblank string id give a ProcessCall. That
// ProcessCall holds the id's key and whether the call cancels.
TEST(ArgumentSummary, ProcessCalls) {
  const Json poll = argument_summary("bash", parse(R"({"operation":"poll","process_id":"p1"})"));
  EXPECT_EQ(process_call("bash", poll), (ProcessCall{"r2:p1", false}));
  const Json cancel =
      argument_summary("bash", parse(R"({"operation":"cancel","process_id":"p1"})"));
  EXPECT_EQ(process_call("bash", cancel), (ProcessCall{"r2:p1", true}));
  // The same summarized arguments under another tool name give no call.
  EXPECT_EQ(process_call("read", poll), std::nullopt);
  for (const char* arguments :
       {R"({"operation":"poll","process_id":"  "})", R"({"operation":"poll"})",
        R"({"operation":"start","process_id":"p1"})", R"({"process_id":"p1"})",
        R"({"operation":"poll","process_id":3})"}) {
    EXPECT_EQ(process_call("bash", argument_summary("bash", parse(arguments))), std::nullopt)
        << arguments;
  }
  // Summarized arguments that already hold a key: a key of blank text is no process.
  EXPECT_EQ(process_call("bash", parse(R"({"operation":"poll","process_id":"r2:  "})")),
            std::nullopt);

  // call_refers_to_process takes a whole call with name and arguments, and matches the key built
  // from its process_id.
  const std::string key = call_identity_key("p1");
  EXPECT_TRUE(call_refers_to_process(
      parse(R"({"name":"bash","arguments":{"operation":"poll","process_id":"p1"}})"), key));
  EXPECT_FALSE(call_refers_to_process(
      parse(R"({"name":"bash","arguments":{"operation":"poll","process_id":"p2"}})"), key));
  // A matching id under any name but bash does not count.
  EXPECT_FALSE(call_refers_to_process(
      parse(R"({"name":"read","arguments":{"operation":"poll","process_id":"p1"}})"), key));
  // A call without arguments, or one that is not an object, refers to nothing.
  EXPECT_FALSE(call_refers_to_process(parse(R"({"name":"bash"})"), key));
  EXPECT_FALSE(call_refers_to_process(Json("bash"), key));
}

}  // namespace
}  // namespace nimb::tui::tool_cards
