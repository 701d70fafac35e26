// The Draft 2020-12 validator on small documents: JSON Schema's numeric semantics, the keywords the
// embedded documents use, discriminated `oneOf`, and the documents it refuses to compile.
#include "nimb/protocol/schema_validator.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimb::protocol {
namespace {

// Each case compiles a new validator from its document text. A refusal is recorded with the
// compiler's error message.
SchemaValidator compiled(const char* document) {
  auto validator = SchemaValidator::compile(Json::parse(document));
  EXPECT_TRUE(validator.has_value()) << validator.error();
  return std::move(*validator);
}

// One verdict case: the schema as JSON text, the instance to validate, and whether it must
// validate.
struct Case {
  const char* schema;
  Json value;
  bool valid;
};

// Googletest calls this to print a failing parameter. The schema is re-dumped compactly and, when
// longer than 48 characters, cut to 45 characters plus "...", so the label is at most 48
// characters long.
void PrintTo(const Case& c, std::ostream* os) {
  std::string schema = Json::parse(c.schema).dump();
  if (schema.size() > 48) {
    schema = schema.substr(0, 45) + "...";
  }
  *os << schema << " <- " << c.value.dump();
}

class Verdicts : public ::testing::TestWithParam<Case> {};

TEST_P(Verdicts, Match) {
  const Case& c = GetParam();
  // Each case compiles its own schema, so no state is carried over between cases.
  EXPECT_EQ(compiled(c.schema).validate(c.value), c.valid);
}

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// Numbers compare by exact value whatever their type. For example, 9007199254740993 has no exact
// double, so converting the bound to a double would round it to 9007199254740992.0 and wrongly
// pass that value; the exact comparison fails it. Likewise, -9223372036854777856.0 is 2048 below
// the smallest i64, so it fails the minimum set at that i64. A NaN fails even `"minimum":0`.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Verdicts,
    ::testing::Values(
        // an integer is any whole number, whatever its representation
        Case{R"({"type":"integer"})", Json(3.0), true},
        Case{R"({"type":"integer"})", Json(3.5), false},
        Case{R"({"type":"integer"})", Json(-0.0), true},
        Case{R"({"type":"integer"})", Json(1e300), true},
        Case{R"({"type":"number"})", Json(std::uint64_t{7}), true},
        Case{R"({"type":"integer"})", Json("3"), false},
        // bounds compare exactly across unsigned, signed and double
        Case{R"({"maximum":18446744073709551615})", Json(u64_max), true},
        Case{R"({"maximum":18446744073709551615})", Json(18446744073709551616.0), false},
        Case{R"({"minimum":9007199254740993})", Json(9007199254740992.0), false},
        Case{R"({"maximum":9007199254740992.0})", Json(std::uint64_t{9007199254740993}), false},
        Case{R"({"minimum":-9223372036854775808})", Json(i64_min), true},
        Case{R"({"minimum":-9223372036854775808})", Json(-9223372036854777856.0), false},
        Case{R"({"maximum":-1})", Json(-1.0), true}, Case{R"({"maximum":-1})", Json(-0.5), false},
        Case{R"({"minimum":1})", Json(std::int64_t{1}), true},
        Case{R"({"minimum":1})", Json(0.999), false},
        Case{R"({"exclusiveMinimum":0})", Json(0.0), false},
        Case{R"({"exclusiveMinimum":0})", Json(-0.0), false},
        Case{R"({"exclusiveMinimum":0})", Json(1e-300), true},
        Case{R"({"exclusiveMinimum":0})", Json(std::uint64_t{1}), true},
        Case{R"({"exclusiveMaximum":1.5})", Json(std::uint64_t{1}), true},
        Case{R"({"exclusiveMaximum":1.5})", Json(std::uint64_t{2}), false},
        Case{R"({"minimum":1,"maximum":67108864})", Json(std::uint64_t{67108865}), false},
        Case{R"({"minimum":0})", Json(std::numeric_limits<double>::quiet_NaN()), false},
        // bounds apply to numbers only
        Case{R"({"minimum":1})", Json("0"), true},
        // const, enum and uniqueItems compare numbers by value
        Case{R"({"const":1})", Json(1.0), true}, Case{R"({"const":1})", Json(true), false},
        Case{R"({"const":{"a":[1,"x"]}})", Json::parse(R"({"a":[1.0,"x"]})"), true},
        Case{R"({"const":{"a":[1,"x"]}})", Json::parse(R"({"a":[1,"x"],"b":null})"), false},
        Case{R"({"enum":["a",2,null]})", Json(2.0), true},
        Case{R"({"enum":["a",2,null]})", Json("b"), false},
        Case{R"({"uniqueItems":true})", Json::parse("[1,1.0]"), false},
        Case{R"({"uniqueItems":true})", Json::parse(R"([{"a":1},{"a":1.0}])"), false},
        Case{R"({"uniqueItems":true})", Json::parse(R"([1,"1",[1],{"1":1},true,null])"), true}));

// Length keywords count code points: "éé" is 4 bytes but 2 code points, so it meets maxLength 2,
// while one emoji is a single code point and fails minLength 2. In `$ref`, "~1" stands for "/" and
// "%20" for a space. For the if/then/else cases, 7 passes `if` but fails `then`; -1 fails `if` and
// then fails `else`; 2 fails `if` and passes `else`.
INSTANTIATE_TEST_SUITE_P(
    Keywords, Verdicts,
    ::testing::Values(
        // lengths count code points
        Case{R"({"maxLength":2})", Json("\u00e9\u00e9"), true},
        Case{R"({"maxLength":2})", Json("abc"), false},
        Case{R"({"minLength":2})", Json("\U0001F600"), false},
        Case{R"({"minLength":1})", Json(""), false},
        Case{R"({"maxLength":1})", Json("\U0001F600"), true},
        Case{R"({"pattern":"^a"})", Json("ba"), false},
        Case{R"({"pattern":"a"})", Json("ba"), true}, Case{R"({"pattern":"^a"})", Json(5), true},
        // format is an annotation only; unknown keywords do nothing
        Case{R"({"format":"date-time","type":"string"})", Json("not a time"), true},
        Case{R"({"x-nimb-cross-field-invariants":[{"kind":"nonsense"}],"discriminator":{}})",
             Json(1), true},
        Case{R"({"type":["string","null"]})", Json(nullptr), true},
        Case{R"({"type":["string","null"]})", Json(false), false},
        Case{R"({"minItems":1,"maxItems":2,"items":{"type":"string"}})", Json::parse(R"([])"),
             false},
        Case{R"({"minItems":1,"maxItems":2,"items":{"type":"string"}})", Json::parse(R"(["a",1])"),
             false},
        Case{R"({"minItems":1,"maxItems":2,"items":{"type":"string"}})",
             Json::parse(R"(["a","b","c"])"), false},
        Case{R"({"minItems":1,"maxItems":2,"items":{"type":"string"}})", Json::parse(R"(["a"])"),
             true},
        // properties, required and additionalProperties over interleaved names
        Case{R"({"properties":{"b":{"type":"string"},"d":{"type":"integer"}},"required":["d"],
                 "additionalProperties":false})",
             Json::parse(R"({"b":"x","d":1})"), true},
        Case{R"({"properties":{"b":{"type":"string"},"d":{"type":"integer"}},"required":["d"],
                 "additionalProperties":false})",
             Json::parse(R"({"b":"x"})"), false},
        Case{
            R"({"properties":{"b":{"type":"string"},"d":{"type":"integer"}},"additionalProperties":false})",
            Json::parse(R"({"a":1,"b":"x"})"), false},
        Case{
            R"({"properties":{"b":{"type":"string"},"d":{"type":"integer"}},"additionalProperties":false})",
            Json::parse(R"({"c":1})"), false},
        Case{
            R"({"properties":{"b":{"type":"string"},"d":{"type":"integer"}},"additionalProperties":false})",
            Json::parse(R"({"e":1})"), false},
        Case{R"({"properties":{"b":{"type":"string"}},"additionalProperties":{"type":"integer"}})",
             Json::parse(R"({"a":1,"b":"x","c":2})"), true},
        Case{R"({"properties":{"b":{"type":"string"}},"additionalProperties":{"type":"integer"}})",
             Json::parse(R"({"a":1,"b":2})"), false},
        Case{R"({"additionalProperties":true,"type":"object"})", Json::parse(R"({"a":[{}]})"),
             true},
        // applicators
        Case{R"({"allOf":[{"minimum":1},{"maximum":2}]})", Json(3), false},
        Case{R"({"anyOf":[{"type":"string"},{"type":"null"}]})", Json(nullptr), true},
        Case{R"({"anyOf":[{"type":"string"},{"type":"null"}]})", Json(1), false},
        Case{R"({"oneOf":[{"minimum":1},{"maximum":2}]})", Json(0), true},
        Case{R"({"oneOf":[{"minimum":1},{"maximum":2}]})", Json(1.5), false},
        Case{R"({"oneOf":[{"minimum":1},{"maximum":2}]})", Json(3), true},
        Case{R"({"not":{"type":"null"}})", Json(nullptr), false},
        Case{
            R"({"if":{"properties":{"a":{"const":false}},"required":["a"]},"then":{"not":{"required":["s"]}}})",
            Json::parse(R"({"a":false,"s":1})"), false},
        Case{
            R"({"if":{"properties":{"a":{"const":false}},"required":["a"]},"then":{"not":{"required":["s"]}}})",
            Json::parse(R"({"a":true,"s":1})"), true},
        Case{R"({"if":{"minimum":5},"then":{"maximum":6},"else":{"minimum":0}})", Json(7), false},
        Case{R"({"if":{"minimum":5},"then":{"maximum":6},"else":{"minimum":0}})", Json(-1), false},
        Case{R"({"if":{"minimum":5},"then":{"maximum":6},"else":{"minimum":0}})", Json(2), true},
        Case{R"({"then":{"type":"string"}})", Json(1), true}, Case{"false", Json(1), false},
        Case{"true", Json(nullptr), true},
        // references, with sibling keywords, escaped and percent-encoded pointers
        Case{R"({"$defs":{"a/b":{"type":"string"}},"$ref":"#/$defs/a~1b","minLength":2})",
             Json("x"), false},
        Case{R"({"$defs":{"a/b":{"type":"string"}},"$ref":"#/$defs/a~1b","minLength":2})",
             Json("xy"), true},
        Case{R"({"$defs":{"a b":{"const":1}},"$ref":"#/$defs/a%20b"})", Json(1), true},
        Case{
            R"({"$defs":{"list":{"type":"array","items":{"$ref":"#/$defs/list"}}},"$ref":"#/$defs/list"})",
            Json::parse("[[[]],[]]"), true},
        Case{
            R"({"$defs":{"list":{"type":"array","items":{"$ref":"#/$defs/list"}}},"$ref":"#/$defs/list"})",
            Json::parse("[[[1]]]"), false}));

// A discriminated union with a branch that does not require its constant and a branch without one:
// the branch selection must give the verdicts of plain `oneOf`.
constexpr const char* union_document = R"({
  "$defs": {
    "A": {"type": "object", "properties": {"type": {"const": "a"}, "n": {"type": "integer"}},
          "required": ["type", "n"], "additionalProperties": false},
    "B": {"type": "object", "properties": {"type": {"const": "b"}, "s": {"type": "string"}},
          "required": ["s"]},
    "C": {"type": "object", "properties": {"c": {"type": "boolean"}}, "required": ["c"]}
  },
  "discriminator": {"propertyName": "type"},
  "oneOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/B"}, {"$ref": "#/$defs/C"}]
})";

// The branch is picked by "type", but B does not require it and C has no constant, so plain
// `oneOf` counting must still hold. {"s":"x"} matches only B. {"type":"z","c":true} matches only
// C. {"type":"b","s":"x","c":true} matches both B and C, so it fails. {"type":"a","n":1,"c":true}
// fails A, whose additionalProperties is false, and fails B, which needs "s", so C alone makes it
// pass.
INSTANTIATE_TEST_SUITE_P(
    DiscriminatedUnion, Verdicts,
    ::testing::Values(Case{union_document, Json::parse(R"({"type":"a","n":1})"), true},
                      Case{union_document, Json::parse(R"({"type":"a","n":"x"})"), false},
                      Case{union_document, Json::parse(R"({"type":"b","n":1})"), false},
                      Case{union_document, Json::parse(R"({"type":"z","n":1})"), false},
                      Case{union_document, Json::parse(R"({"type":1,"s":"x"})"), false},
                      Case{union_document, Json::parse(R"({"s":"x"})"), true},
                      Case{union_document, Json::parse(R"({"n":1})"), false},
                      Case{union_document, Json::parse(R"({"type":"z","c":true})"), true},
                      Case{union_document, Json::parse(R"({"type":"b","s":"x","c":true})"), false},
                      Case{union_document, Json::parse(R"({"s":"x","c":true})"), false},
                      Case{union_document, Json::parse(R"({"type":"a","n":1,"c":true})"), true},
                      Case{union_document, Json::parse("[]"), false}));

TEST(SchemaValidator, UniqueItemsOnLongArrays) {
  Json items = Json::array();
  // 40 distinct strings plus the unsigned 1 give 41 unique items.
  for (int i = 0; i < 40; ++i) {
    items.push_back("item-" + std::to_string(i));
  }
  items.push_back(Json(std::uint64_t{1}));
  const SchemaValidator validator = compiled(R"({"uniqueItems":true})");
  EXPECT_TRUE(validator.validate(items));
  // 1.0 equals the unsigned 1 by value, so the array now holds a duplicate.
  items.push_back(Json(1.0));
  EXPECT_FALSE(validator.validate(items));
  // Replacing the last item with a copy of an earlier string is also a duplicate, even though 1
  // and 1.0 are no longer both present.
  items.back() = "item-17";
  EXPECT_FALSE(validator.validate(items));
}

TEST(SchemaValidator, RefusesDocumentsItCannotHonour) {
  // The refused documents cover a root that is not a schema, bad keyword values, unknown or
  // repeated type names, repeated required names, an empty oneOf, references that are missing,
  // external, anchor-only or to the root, and a reference cycle through allOf. They also cover
  // unsupported keywords such as patternProperties, multipleOf and $id, and invalid or unsupported
  // patterns, including one in a definition nothing refers to.
  for (const char* document : {
           R"([])",
           R"({"minLength":-1})",
           R"({"minLength":1.5})",
           R"({"type":"str"})",
           R"({"type":[]})",
           R"({"type":["string","string"]})",
           R"({"required":["a","a"]})",
           R"({"oneOf":[]})",
           R"({"properties":{"a":3}})",
           R"({"uniqueItems":"yes"})",
           R"({"$defs":{"x":{"maximum":"1"}}})",
           R"({"$ref":"#/$defs/missing"})",
           R"({"$ref":"other.json#/a"})",
           R"({"$ref":"#anchor"})",
           R"({"$ref":"#"})",
           R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"allOf":[{"$ref":"#/$defs/a"}]}}})",
           R"({"patternProperties":{"a":{}}})",
           R"({"multipleOf":2})",
           R"({"properties":{"a":{"$id":"x"}}})",
           R"({"pattern":"a{"})",
           R"({"$defs":{"unused":{"pattern":"(?<=a+)b"}}})",
       }) {
    EXPECT_FALSE(SchemaValidator::compile(Json::parse(document)).has_value()) << document;
  }
}

TEST(SchemaValidator, ErrorNamesTheFaultAndItsPlace) {
  // The error must carry the JSON Pointer of the faulty keyword, here inside `$defs`.
  auto refused = SchemaValidator::compile(Json::parse(R"({"$defs":{"x":{"maxItems":-2}}})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("/$defs/x/maxItems"), std::string::npos) << refused.error();
  // For a refused pattern, the error must quote the pattern text itself.
  refused = SchemaValidator::compile(Json::parse(R"({"properties":{"p":{"pattern":"\\A"}}})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("\\A"), std::string::npos) << refused.error();
}

TEST(SchemaCompare, OrdersKindsAndNumbersExactly) {
  // Equality is by value, so an unsigned 1 equals 1.0 and a signed -3 equals -3.0.
  EXPECT_TRUE(schema_equal(Json(std::uint64_t{1}), Json(1.0)));
  EXPECT_TRUE(schema_equal(Json(std::int64_t{-3}), Json(-3.0)));
  // 9007199254740993 lies strictly between the doubles 9007199254740992 and 9007199254740994, so
  // an exact comparison puts it below one and above the other.
  EXPECT_TRUE(schema_compare(Json(std::uint64_t{9007199254740993}), Json(9007199254740994.0)) < 0);
  EXPECT_TRUE(schema_compare(Json(std::uint64_t{9007199254740993}), Json(9007199254740992.0)) > 0);
  EXPECT_TRUE(schema_compare(Json(i64_min), Json(std::uint64_t{0})) < 0);
  // Values of different kinds are ordered by kind: null sorts before a boolean, and even a large
  // number sorts before any string.
  EXPECT_TRUE(schema_compare(Json(nullptr), Json(false)) < 0);
  EXPECT_TRUE(schema_compare(Json(1e308), Json("")) < 0);
  // The UTF-8 lead byte of "é" is above 0x7F, so unsigned byte comparison puts it after "a".
  EXPECT_TRUE(schema_compare(Json("a"), Json("\u00e9")) < 0);  // bytes compare unsigned
}

}  // namespace
}  // namespace nimb::protocol
