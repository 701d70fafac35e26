// Detail sources from call arguments: each variant, the limits at and one past their bounds, and
// the order in which they are checked.
#include "transcript/detail_source.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimb::tui::tool_detail {
namespace {

using protocol::Json;
using Source = ToolDetailSource;

// Builds a source that holds only the Unavailable alternative with this reason.
Source unavailable(DetailUnavailableReason reason) { return {Source::Unavailable{reason}}; }
const Source kMalformed = unavailable(DetailUnavailableReason::MalformedMetadata);
const Source kTooLarge = unavailable(DetailUnavailableReason::ExceedsRetainedLimits);

// One element of an edits list.
Json edit_of(std::string old_text, std::string new_text) {
  return Json{{"oldText", std::move(old_text)}, {"newText", std::move(new_text)}};
}

// Wraps an edits list with the path "f.rs".
Json edits(Json list) { return Json{{"path", "f.rs"}, {"edits", std::move(list)}}; }

// `count` lines of "x\n": 2 × count bytes, each line ending in a feed.
std::string lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "x\n";
  return out;
}

// Each reason has a fixed message, and only the previous-content reason speaks of a diff.
TEST(DetailSource, ReasonTexts) {
  EXPECT_EQ(reason_text(DetailUnavailableReason::MalformedMetadata),
            "structured detail unavailable: malformed tool metadata");
  EXPECT_EQ(reason_text(DetailUnavailableReason::ExceedsRetainedLimits),
            "structured detail unavailable: source exceeds retained limits");
  EXPECT_EQ(reason_text(DetailUnavailableReason::PreviousContentNotRetained),
            "structured diff unavailable: previous file contents were not retained");
  EXPECT_EQ(reason_text(DetailUnavailableReason::ConflictingLifecycleMetadata),
            "structured detail unavailable: conflicting lifecycle metadata");
  EXPECT_EQ(reason_text(DetailUnavailableReason::PendingRetentionLimit),
            "structured detail unavailable: pending detail retention limit reached");
}

// The checks run in this order. A missing, non-list or empty edits value is malformed. More than
// 256 edits are too large whatever their shape. Then each element must be an object with string
// oldText and newText. A missing path becomes "(unnamed file)", and CR LF or lone CR become LF.
TEST(DetailSource, EditLimitsInTheirOrder) {
  const Json one = edit_of("a", "b");
  const struct {
    const char* what;
    Json arguments;
    Source expected;
  } cases[] = {
      {"no edits", Json::object(), kMalformed},
      {"edits not a list", Json{{"edits", "x"}}, kMalformed},
      {"empty list", edits(Json::array()), kMalformed},
      {"257 edits", edits(Json(std::vector<Json>(257, one))), kTooLarge},
      {"257 edits, all malformed", edits(Json(std::vector<Json>(257, Json(1)))), kTooLarge},
      {"an edit without newText", edits(Json::array({one, Json{{"oldText", "a"}}})), kMalformed},
      {"an edit that is no object", edits(Json::array({Json("a")})), kMalformed},
      {"a numeric newText", edits(Json::array({Json{{"oldText", "a"}, {"newText", 1}}})),
       kMalformed},
      // Bytes are checked before a later element's shape.
      {"too many bytes, then malformed",
       edits(Json::array({edit_of(std::string(131072, 'a'), "b"), Json(1)})), kTooLarge},
      {"256 edits, path missing", Json{{"edits", std::vector<Json>(256, one)}},
       Source{Source::Edit{"(unnamed file)", std::vector<EditPair>(256, {"a", "b"})}}},
      {"CR LF normalized", edits(Json::array({edit_of("a\r\nb\r", "c")})),
       Source{Source::Edit{"f.rs", {{"a\nb\n", "c"}}}}},
  };
  // Each row runs through the edit tool and is labelled by its description.
  for (const auto& c : cases) EXPECT_EQ(from_arguments("edit", c.arguments), c.expected) << c.what;
}

TEST(DetailSource, EditTotalsAtAndPastTheirBounds) {
  // 500 + 500 lines and 998 + n + 999 = 131072 bytes: exactly at both bounds.
  const std::size_t n = 131072 - 998 - 999;
  const auto one_edit = [](std::string old_text, std::string new_text) {
    return from_arguments("edit",
                          edits(Json::array({edit_of(std::move(old_text), std::move(new_text))})));
  };
  // The old text is 998 + n bytes and the new text 999, which totals exactly 131072 bytes and 1000
  // lines and is accepted.
  const Source at_bounds = one_edit(lines(499) + std::string(n, 'y'), lines(499) + "z");
  ASSERT_TRUE(std::holds_alternative<Source::Edit>(at_bounds.value));
  EXPECT_EQ(std::get<Source::Edit>(at_bounds.value).edits.size(), 1u);

  // One more byte, 131073, is rejected.
  EXPECT_EQ(one_edit(lines(499) + std::string(n, 'y'), lines(499) + "zz"), kTooLarge);
  // The bytes are still 131072, but 500 full lines plus "z" make 501 new lines, 1001 in all.
  EXPECT_EQ(one_edit(lines(499) + std::string(n - 2, 'y'), lines(500) + "z"), kTooLarge);
  // Lines are counted after normalization: a lone CR ends a line.
  EXPECT_EQ(one_edit(lines(499) + std::string(n - 2, 'y'), lines(499) + "z\rz"), kTooLarge);
}

// Content is normalized before it is kept. The counts are its 4 bytes and 2 lines after
// normalization, not the 6 bytes given.
TEST(DetailSource, WriteContent) {
  const Source crlf = from_arguments("write", Json{{"path", "a"}, {"content", "x\r\ny\r\n"}});
  EXPECT_EQ(crlf, (Source{Source::Write{"a", "x\ny\n", 4, 2}}));

  // 65536 bytes and 500 lines are accepted, one past either is too large, and a missing path
  // becomes "(unnamed file)".
  const struct {
    const char* what;
    Json arguments;
    Source expected;
  } cases[] = {
      {"no content", Json{{"path", "a"}}, kMalformed},
      {"numeric content", Json{{"content", 3}}, kMalformed},
      {"65536 bytes", Json{{"content", std::string(65536, 'x')}},
       Source{Source::Write{"(unnamed file)", std::string(65536, 'x'), 65536, 1}}},
      {"65537 bytes", Json{{"content", std::string(65537, 'x')}}, kTooLarge},
      // Checked before normalization too: CR LF that would fit afterwards is still too much.
      {"65538 bytes that normalize to 65537", Json{{"content", std::string(65536, 'x') + "\r\n"}},
       kTooLarge},
      {"500 lines", Json{{"content", lines(500)}},
       Source{Source::Write{"(unnamed file)", lines(500), 1000, 500}}},
      {"501 lines", Json{{"content", lines(500) + "x"}}, kTooLarge},
  };
  // Every row runs through the write tool.
  for (const auto& c : cases) EXPECT_EQ(from_arguments("write", c.arguments), c.expected) << c.what;
}

TEST(DetailSource, ReadGrepFindAndOthers) {
  // Parsed from text so that it holds the largest unsigned 64-bit value, which read keeps as its
  // offset.
  const Json large = Json::parse("18446744073709551615");
  // A positive integer offset is kept. Zero, negative or fractional offsets give 1. The path must
  // be a nonempty string inside an object. Grep defaults to ".", an empty pattern and false even
  // for null arguments, and only a boolean sets literal. Tools without detail, and the name
  // "Write", give an empty source.
  const struct {
    const char* what;
    std::string tool;
    Json arguments;
    Source expected;
  } cases[] = {
      {"read offset 7", "read", Json::parse(R"({"path":"f","offset":7})"),
       Source{Source::Read{"f", 7}}},
      {"read offset 0", "read", Json::parse(R"({"path":"f","offset":0})"),
       Source{Source::Read{"f", 1}}},
      {"read offset -2", "read", Json::parse(R"({"path":"f","offset":-2})"),
       Source{Source::Read{"f", 1}}},
      {"read offset 10.0", "read", Json::parse(R"({"path":"f","offset":10.0})"),
       Source{Source::Read{"f", 1}}},
      {"read offset 2.5", "read", Json::parse(R"({"path":"f","offset":2.5})"),
       Source{Source::Read{"f", 1}}},
      {"read largest offset", "read", Json{{"path", "f"}, {"offset", large}},
       Source{Source::Read{"f", 18446744073709551615u}}},
      {"read without path", "read", Json::object(), kMalformed},
      {"read empty path", "read", Json{{"path", ""}}, kMalformed},
      {"read numeric path", "read", Json{{"path", 1}}, kMalformed},
      {"read of arguments that are no object", "read", Json::array(), kMalformed},
      {"grep without arguments", "grep", Json(), Source{Source::Grep{".", "", false}}},
      {"grep literal", "grep", Json::parse(R"({"path":"src","pattern":"a  b","literal":true})"),
       Source{Source::Grep{"src", "a b", true}}},
      {"grep literal as text", "grep", Json::parse(R"({"literal":"true"})"),
       Source{Source::Grep{".", "", false}}},
      {"find", "find", Json::object(), Source{Source::Find{}}},
      {"bash", "bash", Json{{"command", "ls"}}, Source{}},
      {"ls", "ls", Json::object(), Source{}},
      {"Write is not write", "Write", Json{{"content", "x"}}, Source{}},
  };
  // A failure names the row.
  for (const auto& c : cases) EXPECT_EQ(from_arguments(c.tool, c.arguments), c.expected) << c.what;
}

TEST(DetailSource, LabelsAreCutThenCollapsed) {
  // 600 characters are cut to 512, which is 511 plus the ellipsis.
  std::string path(600, 'p');
  const Source cut = from_arguments("read", Json{{"path", path}});
  EXPECT_EQ(cut, (Source{Source::Read{std::string(511, 'p') + "…", 1}}));
  // Line breaks and runs of spaces fold to single spaces, and trailing CR LF is trimmed.
  const Source folded = from_arguments("read", Json{{"path", "a\nb  c\r\n"}});
  EXPECT_EQ(folded, (Source{Source::Read{"a b c", 1}}));
}

// Equality compares the alternative and its contents, so the order of edits matters.
TEST(DetailSource, Equality) {
  EXPECT_EQ(Source{}, Source{});
  EXPECT_EQ(Source{Source::Find{}}, Source{Source::Find{}});
  EXPECT_NE(Source{}, Source{Source::Find{}});
  const Source ab{Source::Edit{"f", {{"a", "b"}, {"c", "d"}}}};
  const Source ba{Source::Edit{"f", {{"c", "d"}, {"a", "b"}}}};
  EXPECT_EQ(ab, Source{ab});
  EXPECT_NE(ab, ba);
  EXPECT_NE(kMalformed, kTooLarge);
}

// Content is retained only for "write" with content present. It is normalized, and over 65536
// bytes or 500 lines it gives ExceedsRetainedLimits instead.
TEST(DetailSource, RetainedWriteContent) {
  const std::optional<std::string> crlf("a\r\nb");
  EXPECT_EQ(retained_write_content("edit", crlf), RetainedWriteContent{});
  EXPECT_EQ(retained_write_content("write", std::nullopt), RetainedWriteContent{});
  EXPECT_EQ(retained_write_content("write", crlf), RetainedWriteContent{std::string("a\nb")});
  EXPECT_EQ(retained_write_content("write", std::string(65537, 'x')),
            RetainedWriteContent{DetailUnavailableReason::ExceedsRetainedLimits});
  EXPECT_EQ(retained_write_content("write", lines(501)),
            RetainedWriteContent{DetailUnavailableReason::ExceedsRetainedLimits});
}

}  // namespace
}  // namespace nimb::tui::tool_detail
