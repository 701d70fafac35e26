// Compact writing: exact bytes, escapes, double forms, sinks that fill up, and wire equality.
#include "nimb/protocol/json_writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "nimb/protocol/json_reader.hpp"

namespace nimb::protocol {
namespace {

// Checks the compact writer byte for byte. Object members come out in sorted name order with no
// spaces, and only quotes, backslashes and control characters are escaped. Doubles take their
// shortest form that still reads back as a double, and non-finite numbers are refused. A bounded
// sink shows that write_compact_json hands output over in buffered pieces and stops at the first
// failed write. compact_json_size is checked against the written length, and wire_equal is shown
// to tell integers from doubles.
TEST(CompactWriter, WritesExactBytes) {
  Json value = Json::object();
  value["type"] = "prompt";
  value["id"] = "prompt-1";
  value["prompt"] = "q\" b\\ t\t c\x01 s/ \xc3\xa9 del\x7f nl\n cr\r ff\f bs\b";
  value["\xc3\xa9"] = Json::array({json_integer(std::int64_t{3}), json_integer(std::int64_t{-4}),
                                   true, false, nullptr, Json::object(), Json::array()});
  // Slash, DEL and non-ASCII bytes pass through unescaped. Names come out sorted, so the non-ASCII
  // name is last.
  EXPECT_EQ(to_compact_json(value).value(),
            "{\"id\":\"prompt-1\",\"prompt\":\"q\\\" b\\\\ t\\t c\\u0001 s/ \xc3\xa9 del\x7f nl\\n "
            "cr\\r ff\\f "
            "bs\\b\",\"type\":\"prompt\",\"\xc3\xa9\":[3,-4,true,false,null,{},[]]}");
}

TEST(CompactWriter, EscapesEveryControlCharacter) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) {
    controls.push_back(static_cast<char>(c));
  }
  std::string out;
  append_json_string(out, controls);
  EXPECT_EQ(
      out,
      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u00"
      "0f"
      "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
      "\\u001d\\u001e\\u001f\"");
  // Long runs take the wide scan; the escape must land at the right byte wherever it is.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    text[at] = '"';
    // The escaped quote must sit at byte index at within the 40-byte run, with the rest unchanged
    // on both sides.
    std::string expected = "\"" + text.substr(0, at) + "\\\"" + text.substr(at + 1) + "\"";
    out.clear();
    append_json_string(out, text);
    EXPECT_EQ(out, expected) << at;
  }
}

TEST(CompactWriter, WritesDoublesShortestAndStillDouble) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-1.5e-7, "-1.5e-7"},
      {1e300, "1e300"},
      {1.2345678901234567e20, "1.2345678901234567e20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  // Plain notation covers 1e-5 through 1e15, while 1e16 and 1e-6 switch to an exponent with no
  // plus sign or leading zeros. Every text must read back as a float equal to the input, which is
  // why whole values keep a trailing .0.
  for (const auto& c : cases) {
    std::string out;
    append_json_double(out, c.value);
    EXPECT_EQ(out, c.text);
    auto back = read_strict_json(out);
    ASSERT_TRUE(back.has_value()) << out;
    EXPECT_TRUE(back->is_number_float()) << out;
    EXPECT_EQ(back->get<double>(), c.value) << out;
  }
}

TEST(CompactWriter, RefusesNonFiniteNumbers) {
  Json value = Json::array({1.0, std::numeric_limits<double>::infinity()});
  // Infinity fails the whole write; no text is returned.
  auto written = to_compact_json(value);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "non-finite JSON number");
}

// Holds at most `capacity` bytes; a write that does not fit keeps what fits and fails.
class BoundedSink final : public JsonSink {
 public:
  explicit BoundedSink(std::size_t capacity) : capacity_(capacity) {}
  std::expected<void, JsonWriteError> write(std::string_view bytes) override {
    ++writes;
    offered += bytes.size();
    // This cannot underflow because held never grows past capacity_. The part that fits is kept
    // even when the write fails.
    const std::size_t room = capacity_ - held.size();
    held.append(bytes.substr(0, room));
    if (bytes.size() > room) {
      return std::unexpected(JsonWriteError{"full"});
    }
    return {};
  }
  // held, writes and offered are public so the tests can inspect what was offered and in how many
  // calls.
  std::string held;
  int writes = 0;
  std::size_t offered = 0;

 private:
  std::size_t capacity_;
};

TEST(CompactWriter, StopsAtTheSinksFirstFailure) {
  Json big = Json::array();
  for (int i = 0; i < 20000; ++i) {
    big.push_back("item-" + std::to_string(i));
  }
  const std::string whole = to_compact_json(big).value();

  BoundedSink roomy(whole.size());
  ASSERT_TRUE(write_compact_json(big, roomy).has_value());
  EXPECT_EQ(roomy.held, whole);

  BoundedSink small(1024);
  auto written = write_compact_json(big, small);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "full");
  EXPECT_EQ(small.held, whole.substr(0, 1024));
  // The single write of more than 1024 bytes shows the writer buffers before handing output over.
  // writes staying at 1 shows nothing more is offered after the first failure.
  EXPECT_EQ(small.writes, 1);
}

TEST(CompactWriter, HandsALongStringOnInPieces) {
  // Escapes fall on both sides of the piece edges; the member name is as long as the value.
  std::string text;
  // Builds at least 1 MiB from a repeating unit holding a quote, a backslash, a newline and
  // multi-byte characters.
  while (text.size() < (1u << 20)) {
    text += "ab\"cd\\\n\u00e9\u65e5";
  }
  // One object member whose name and value are both the long text.
  const Json value = {{text, text}};
  const std::string whole = to_compact_json(value).value();

  BoundedSink roomy(whole.size());
  ASSERT_TRUE(write_compact_json(value, roomy).has_value());
  EXPECT_EQ(roomy.held, whole);
  // Over 100 writes shows the long string is passed on in pieces rather than built whole first.
  EXPECT_GT(roomy.writes, 100);

  BoundedSink small(1024);
  ASSERT_FALSE(write_compact_json(value, small).has_value());
  EXPECT_EQ(small.held, whole.substr(0, 1024));
  EXPECT_EQ(small.writes, 1);
  EXPECT_LT(small.offered, 16u * 1024);  // not the megabytes of the whole string
}

TEST(CompactWriter, RoundTripsThroughTheReader) {
  const std::string text =
      R"({"a":[1,-2,3.5,"x\"y",{"b":null}],"c":true,"d":"\u0001\u00e9","e":18446744073709551615})";
  auto value = read_strict_json(text);
  ASSERT_TRUE(value.has_value());
  auto written = to_compact_json(*value);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written,
            "{\"a\":[1,-2,3.5,\"x\\\"y\",{\"b\":null}],\"c\":true,\"d\":\"\\u0001\xc3\xa9\","
            "\"e\":18446744073709551615}");
  auto again = read_strict_json(*written);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(wire_equal(*value, *again));
}

// The size sets a buffer's capacity up front: one byte short and the writer would reallocate.
TEST(CompactWriter, SizeMatchesTheWrittenText) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) {
    controls.push_back(static_cast<char>(c));
  }
  Json nested = Json::object();
  nested["q\"uote"] = Json::array({Json::array(), Json::object(), Json::array({nullptr})});
  nested["\xc3\xa9"] = controls + "\"\\/" + std::string(40, 'a');
  // The cases cover every value kind, both integer extremes, and strings whose escapes make them
  // longer than their byte count.
  const Json cases[] = {
      nullptr,
      true,
      false,
      json_integer(std::int64_t{-9223372036854775807 - 1}),
      Json(std::uint64_t{18446744073709551615u}),
      Json(std::uint64_t{0}),
      -1.5e-7,
      0.1,
      Json::array(),
      Json::object(),
      json_string_value(""),
      json_string_value(controls),
      nested,
  };
  for (const Json& value : cases) {
    const std::string text = to_compact_json(value).value();
    EXPECT_EQ(compact_json_size(value), text.size()) << text;
  }
  // Size computation fails with the same message as writing when a NaN is present.
  const auto refused =
      compact_json_size(Json::array({1.0, std::numeric_limits<double>::quiet_NaN()}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "non-finite JSON number");
}

TEST(WireEquality, DistinguishesRepresentations) {
  const auto r = [](const char* text) { return read_strict_json(text).value(); };
  // Integer and double forms of the same number differ on the wire, whether at top level or
  // nested.
  EXPECT_FALSE(wire_equal(r("1"), r("1.0")));
  EXPECT_FALSE(wire_equal(r("-1"), r("-1.0")));
  EXPECT_FALSE(wire_equal(r("[1]"), r("[1.0]")));
  EXPECT_FALSE(wire_equal(r(R"({"a":1})"), r(R"({"a":1.0})")));
  EXPECT_FALSE(wire_equal(r(R"({"a":1})"), r(R"({"b":1})")));
  EXPECT_FALSE(wire_equal(r("null"), r("false")));
  EXPECT_TRUE(wire_equal(r(R"({"a":[1,-1,1.5,"x",null]})"), r(R"({"a":[1,-1,1.5,"x",null]})")));
  // A non-negative integer built signed is the same wire number as one read.
  EXPECT_TRUE(wire_equal(Json(std::int64_t{5}), r("5")));
  EXPECT_TRUE(wire_equal(json_integer(std::int64_t{5}), r("5")));
  // json_integer stores a non-negative value as unsigned and a negative one as signed.
  EXPECT_TRUE(json_integer(std::int64_t{5}).is_number_unsigned());
  EXPECT_TRUE(json_integer(std::int64_t{-5}).is_number_integer());
}

}  // namespace
}  // namespace nimb::protocol
