// The strict reader: every refusal with its exact text and position, the number classes, nesting,
// duplicate names and the end check.
#include "nimb/protocol/json_reader.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace nimb::protocol {
namespace {

// Drives read_strict_json and its helpers with a table of malformed inputs, each of which must
// give an exact message and line/column position. Valid inputs then check the nesting depth, which
// numeric type each number literal becomes, string decoding, member order, and where the read
// position stops. Columns count the characters read on the current line, so the position right
// after a newline is column 0. json_read_error is shown to turn a byte offset into the same text
// the reader itself produces.
struct ErrorCase {
  std::string input;
  std::string text;
};

// Prints a case as at most its first 24 input bytes, so failure output stays short for the
// 128-byte nesting inputs.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.input.substr(0, 24));
}

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, ReportsMessageAndPosition) {
  const ErrorCase& c = GetParam();
  auto result = read_strict_json(c.input);
  // A failing case here is one the reader accepted; the error is read only after this assertion
  // holds.
  ASSERT_FALSE(result.has_value()) << "accepted: " << c.input;
  EXPECT_EQ(result.error().text(), c.text) << "input: " << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"  ", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"\n", "EOF while parsing a value at line 2 column 0"},
        ErrorCase{"{\"a\":1}x", "trailing characters at line 1 column 8"},
        ErrorCase{"1 \n 2", "trailing characters at line 2 column 2"},
        ErrorCase{"{\"a\":1,\"a\":2}", "duplicate JSON object field: a at line 1 column 10"},
        ErrorCase{"{\"a\":1,\"\\u0061\":2}", "duplicate JSON object field: a at line 1 column 15"},
        ErrorCase{"{\"a\":{\"b\":1,\"b\":[]}}",
                  "duplicate JSON object field: b at line 1 column 15"},
        ErrorCase{"nul", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"nulx", "expected ident at line 1 column 4"},
        ErrorCase{"[tru e]", "expected ident at line 1 column 5"},
        ErrorCase{"]", "expected value at line 1 column 1"},
        ErrorCase{"+1", "expected value at line 1 column 1"},
        ErrorCase{".5", "expected value at line 1 column 1"},
        ErrorCase{"[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"[\n1,\n]", "trailing comma at line 3 column 1"},
        ErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        ErrorCase{"[", "EOF while parsing a list at line 1 column 1"},
        ErrorCase{"[\n", "EOF while parsing a list at line 2 column 0"},
        ErrorCase{"[1", "EOF while parsing a list at line 1 column 2"},
        ErrorCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ErrorCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        ErrorCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"\"a\\", "EOF while parsing a string at line 1 column 3"},
        ErrorCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"\"\\u12\"", "invalid escape at line 1 column 6"},
        ErrorCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        ErrorCase{
            "\"a\tb\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{
            "\"a\nb\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ErrorCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        ErrorCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"\"\xc3\x28\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
        ErrorCase{"01", "invalid number at line 1 column 2"},
        ErrorCase{"-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"[-", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"{\"a\":\n-", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{"-a", "invalid number at line 1 column 2"},
        ErrorCase{"[-]", "invalid number at line 1 column 3"},
        ErrorCase{"- 1", "invalid number at line 1 column 2"},
        ErrorCase{"1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1.x", "invalid number at line 1 column 3"},
        ErrorCase{"1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"[1e+]", "invalid number at line 1 column 5"},
        ErrorCase{"1e400", "number out of range at line 1 column 5"},
        ErrorCase{"[-1.5e309]", "number out of range at line 1 column 9"},
        ErrorCase{std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        ErrorCase{std::string(127, '[') + "{\"a\":1}",
                  "recursion limit exceeded at line 1 column 128"}));

TEST(StrictReader, ReadsNestingUpToTheLimit) {
  // 127 levels is the deepest accepted; one more level appears in the error table as a recursion
  // error.
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  auto value = read_strict_json(deepest);
  ASSERT_TRUE(value.has_value()) << value.error().text();
  int depth = 0;
  // Follows the first element down while it is an array. The innermost array is empty, so the loop
  // breaks there instead of stepping onto a null pointer.
  for (const Json* v = &*value; v->is_array(); v = v->empty() ? nullptr : &v->front()) {
    ++depth;
    if (v->empty()) {
      break;
    }
  }
  EXPECT_EQ(depth, 127);
}

TEST(StrictReader, KeepsTheRepresentationOfNumbers) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  // Non-negative integers that fit 64 bits stay unsigned, and negatives that fit stay signed. One
  // past either limit, any fraction or exponent, and -0 become doubles.
  const Case cases[] = {
      {"1", Json::value_t::number_unsigned},
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-1", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"-0", Json::value_t::number_float},
      {"1e-400", Json::value_t::number_float},
  };
  for (const Case& c : cases) {
    auto value = read_strict_json(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
  EXPECT_EQ(read_strict_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(read_strict_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(read_strict_json("1e2")->get<double>(), 100.0);
  EXPECT_TRUE(std::signbit(read_strict_json("-0")->get<double>()));
  // An exponent too small for a double reads as 0.0, while 1e400 in the error table is refused as
  // out of range.
  EXPECT_EQ(read_strict_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(read_strict_json("0.1")->get<double>(), 0.1);
  EXPECT_EQ(read_strict_json("-2.5E-3")->get<double>(), -2.5e-3);
  // The smallest subnormal must read back as exactly the same double.
  EXPECT_EQ(read_strict_json("4.9406564584124654e-324")->get<double>(), 4.9406564584124654e-324);
}

TEST(StrictReader, DecodesStrings) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4e2d")", "\xc3\xa9\xe4\xb8\xad"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xc3\xa9\xf0\x9f\x98\x80 raw\"", "\xc3\xa9\xf0\x9f\x98\x80 raw"},
      {"\"" + std::string(100, 'x') + "\\n" + std::string(40, 'y') + "\"",
       std::string(100, 'x') + "\n" + std::string(40, 'y')},
  };
  for (const auto& c : cases) {
    auto value = read_strict_json(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->get<std::string>(), c.decoded) << c.text;
  }
}

TEST(StrictReader, BuildsObjectsInNameOrder) {
  auto value = read_strict_json(R"({"b":[1,{"x":null}],"a":true,"\u00e9":"","z":false})");
  ASSERT_TRUE(value.has_value()) << value.error().text();
  std::string names;
  for (const auto& [name, member] : value->items()) {
    names += name + ",";
  }
  // Members come back sorted by name bytes, not in input order. The non-ASCII name sorts after z
  // because its first byte is above every ASCII byte.
  EXPECT_EQ(names, "a,b,z,\xc3\xa9,");
  // The same name in two different objects is fine.
  EXPECT_TRUE(read_strict_json(R"([{"a":1},{"a":{"a":2}}])").has_value());
}

TEST(StrictReader, LeavesThePositionAfterTheValue) {
  const std::string input = "  [1, 2]  \r\n";
  std::size_t position = 0;
  // Reads one value from position and advances position past the value only, leaving trailing
  // whitespace for check_json_end.
  auto value = read_strict_json_value(input, position);
  ASSERT_TRUE(value.has_value());
  // Two leading spaces plus the six bytes of [1, 2] give 8.
  EXPECT_EQ(position, 8u);
  EXPECT_TRUE(check_json_end(input, position).has_value());

  const std::string trailing = "{} \t\r\n ,";
  position = 0;
  ASSERT_TRUE(read_strict_json_value(trailing, position).has_value());
  auto end = check_json_end(trailing, position);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().text(), "trailing characters at line 2 column 2");
}

TEST(StrictReader, PlacesAnErrorOfAnotherReaderAsItsOwn) {
  const std::string input = "{\n  \"a\" 1}";
  auto own = read_strict_json(input);
  ASSERT_FALSE(own.has_value());
  const JsonReadError placed = json_read_error(input, "expected `:`", 9);
  EXPECT_EQ(placed.text(), own.error().text());
  EXPECT_EQ(json_read_error(input, "EOF while parsing an object", 99).text(),
            "EOF while parsing an object at line 2 column 8");
}

}  // namespace
}  // namespace nimb::protocol
