// Canonical validation: each invariant kind with its absent-counts-as-null rules, the choice of the
// record schema, the order of the checks, the report checks and their fixed texts.
#include "nimb/protocol/canonical.hpp"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace nimb::protocol {
namespace {

// One parameterised case: the invariant and the value as JSON text, and whether the check should
// pass.
struct InvariantCase {
  const char* invariant;
  const char* value;
  bool holds;
};

// Gives each case a readable name in test output: the invariant's kind, or "malformed" when it has
// no string kind.
void PrintTo(const InvariantCase& c, std::ostream* os) {
  const Json invariant = Json::parse(c.invariant);
  const bool named =
      invariant.is_object() && invariant.contains("kind") && invariant["kind"].is_string();
  *os << (named ? invariant["kind"].get<std::string>() : "malformed") << " on " << c.value;
}

class Invariants : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(Invariants, HoldOrFailWithTheFixedText) {
  const InvariantCase& c = GetParam();
  Json node;
  // The single invariant is wrapped in the list key on an otherwise empty node. Whatever kind
  // fails, the error kind and text are the same.
  node["x-nimb-cross-field-invariants"] = Json::array({Json::parse(c.invariant)});
  const auto result = check_cross_field_invariants(node, Json::parse(c.value));
  if (c.holds) {
    EXPECT_TRUE(result.has_value());
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProtocolErrorKind::Invariant);
    EXPECT_EQ(result.error().text, "RPC value violates a canonical cross-field invariant");
  }
}

// Cases below show that r must be an array whose items are all in s by exact wire equality. A
// missing r, or s null, fails.
constexpr const char* subset =
    R"({"kind":"array-subset","subset_property":"r","superset_property":"s"})";
// Two absent properties fail, and so do two nulls. A null beside an absent one holds, and so do 1
// beside 1.0 and "1" beside 1.
constexpr const char* not_equal =
    R"({"kind":"properties-not-equal","left_property":"l","right_property":"r"})";
// Every item of a must be an object with a string i, all distinct. A missing i, a number i, a
// non-object item or a missing a fails. An empty array holds.
constexpr const char* unique =
    R"({"kind":"array-item-property-unique","array_property":"a","item_property":"i"})";
// m must be a non-negative integer, not 2.0, and a must be an array. The check holds when the
// length of a is at most m.
constexpr const char* at_most =
    R"({"kind":"array-length-at-most-property","array_property":"a","maximum_property":"m"})";
// Both properties must be strings, and v must be exactly the prefix followed by s. An empty s
// needs v to be just "/".
constexpr const char* prefixed =
    R"({"kind":"value-equals-prefixed-property","prefix":"/","source_property":"s","value_property":"v"})";
// b must be a boolean, and must be true exactly when p and c differ. An absent property counts as
// null, and 1 differs from 1.0.
constexpr const char* change =
    R"({"kind":"boolean-reports-property-change","boolean_property":"b","previous_property":"p","current_property":"c"})";
// w false holds whatever else is there, while a missing w fails. With w true, a must be a
// non-empty array and v must equal i of its last item. A last item without i, or one that is not
// an object, matches an absent or null v.
constexpr const char* last_item =
    R"({"kind":"value-equals-last-array-item-property","when_property":"w","array_property":"a","item_property":"i","value_property":"v"})";

INSTANTIATE_TEST_SUITE_P(
    Kinds, Invariants,
    ::testing::Values(
        InvariantCase{subset, R"({"r":[],"s":[]})", true},
        InvariantCase{subset, R"({"r":["a"],"s":["b","a"]})", true},
        InvariantCase{subset, R"({"r":["a"],"s":["b"]})", false},
        InvariantCase{subset, R"({"r":[1],"s":[1.0]})", false},  // wire equality: 1 and 1.0 differ
        InvariantCase{subset, R"({"s":[]})", false},
        InvariantCase{subset, R"({"r":[],"s":null})", false},

        InvariantCase{not_equal, R"({"l":"a","r":"b"})", true},
        InvariantCase{not_equal, R"({"l":"a","r":"a"})", false},
        InvariantCase{not_equal, R"({"l":"a"})", true},
        InvariantCase{not_equal, R"({"l":null})", true}, InvariantCase{not_equal, R"({})", false},
        InvariantCase{not_equal, R"({"l":null,"r":null})", false},
        InvariantCase{not_equal, R"({"l":1,"r":1.0})", true},
        InvariantCase{not_equal, R"({"l":"1","r":1})", true},
        InvariantCase{not_equal, R"({"l":{"x":[1]},"r":{"x":[1]}})", false},

        InvariantCase{unique, R"({"a":[]})", true},
        InvariantCase{unique, R"({"a":[{"i":"x"},{"i":"y"}]})", true},
        InvariantCase{unique, R"({"a":[{"i":"x"},{"i":"y"},{"i":"x"}]})", false},
        InvariantCase{unique, R"({"a":[{"i":"x"},{}]})", false},
        InvariantCase{unique, R"({"a":[{"i":1}]})", false},
        InvariantCase{unique, R"({"a":["x"]})", false}, InvariantCase{unique, R"({})", false},

        InvariantCase{at_most, R"({"a":[1,2],"m":2})", true},
        InvariantCase{at_most, R"({"a":[1,2],"m":1})", false},
        InvariantCase{at_most, R"({"a":[],"m":0})", true},
        InvariantCase{at_most, R"({"a":[],"m":-1})", false},
        InvariantCase{at_most, R"({"a":[],"m":2.0})", false},
        InvariantCase{at_most, R"({"a":[]})", false},
        InvariantCase{at_most, R"({"a":{},"m":1})", false},

        InvariantCase{prefixed, R"({"s":"x","v":"/x"})", true},
        InvariantCase{prefixed, R"({"s":"","v":"/"})", true},
        InvariantCase{prefixed, R"({"s":"x","v":"x"})", false},
        InvariantCase{prefixed, R"({"s":"x","v":"//x"})", false},
        InvariantCase{prefixed, R"({"s":"x"})", false},
        InvariantCase{prefixed, R"({"s":1,"v":"/1"})", false},

        InvariantCase{change, R"({"b":true,"p":"x","c":"y"})", true},
        InvariantCase{change, R"({"b":true,"p":"x","c":"x"})", false},
        InvariantCase{change, R"({"b":false,"p":"x","c":"x"})", true},
        InvariantCase{change, R"({"b":false,"p":"x","c":"y"})", false},
        InvariantCase{change, R"({"b":true,"c":"x"})", true},
        InvariantCase{change, R"({"b":false,"p":null})", true},  // absent counts as null
        InvariantCase{change, R"({"b":true,"p":null})", false},
        InvariantCase{change, R"({"b":true,"p":1,"c":1.0})", true},
        InvariantCase{change, R"({"p":"x","c":"y"})", false},
        InvariantCase{change, R"({"b":"true","p":"x","c":"y"})", false},

        InvariantCase{last_item, R"({"w":false,"v":"anything"})", true},
        InvariantCase{last_item, R"({"w":true,"a":[],"v":null})", false},
        InvariantCase{last_item, R"({"w":true,"a":[{"i":"x"},{"i":"y"}],"v":"y"})", true},
        InvariantCase{last_item, R"({"w":true,"a":[{"i":"x"},{"i":"y"}],"v":"x"})", false},
        InvariantCase{last_item, R"({"w":true,"a":[{"i":"x"}]})", false},
        InvariantCase{last_item, R"({"w":true,"a":[{}]})", true},
        InvariantCase{last_item, R"({"w":true,"a":["x"],"v":null})", true},
        InvariantCase{last_item, R"({"w":true,"v":"x"})", false},
        InvariantCase{last_item, R"({"a":[{"i":"x"}],"v":"x"})", false}));

// A malformed invariant fails every value, including ones that would satisfy any kind.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Invariants,
    ::testing::Values(
        InvariantCase{"5", R"({})", false},
        InvariantCase{R"({"subset_property":"r","superset_property":"s"})", R"({"r":[],"s":[]})",
                      false},
        InvariantCase{R"({"kind":"no-such-kind"})", R"({})", false},
        InvariantCase{R"({"kind":"array-subset","subset_property":"r"})", R"({"r":[],"s":[]})",
                      false},
        InvariantCase{R"({"kind":"array-subset","subset_property":"r","superset_property":1})",
                      R"({"r":[],"s":[]})", false},
        InvariantCase{
            R"({"kind":"properties-not-equal","left_property":"l","right_property":null})",
            R"({"l":1})", false}));

// The list applies only when it is an array. A null or array node, an object without the key, an
// empty list, or a list given as an object all accept.
TEST(Invariants, NodesWithoutAListAcceptEverything) {
  for (const char* node : {"null", "{}", R"({"x-nimb-cross-field-invariants":[]})",
                           R"({"x-nimb-cross-field-invariants":{"kind":"no-such-kind"}})", "[]"}) {
    EXPECT_TRUE(check_cross_field_invariants(Json::parse(node), Json::parse("{}")).has_value())
        << node;
  }
}

// ---- canonical_validate over the embedded documents ------------------------------------------

Json fixture(const char* type) {
  // Sample value for one message type, taken from the live event schema's conformance fixtures. at
  // throws if the type has none.
  return live_event_schema().schema.at("x-nimb-conformance-fixtures").at(type);
}

// The schema and value are functions called inside the test body, so compiling a schema or
// building a fixture happens when the case runs.
struct CanonicalCase {
  const char* name;
  std::function<const CompiledSchema&()> schema;
  std::function<Json()> value;
  std::optional<ProtocolError> error;  // none: accepted
};

void PrintTo(const CanonicalCase& c, std::ostream* os) { *os << c.name; }

class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(Canonical, GivesTheFirstFailureOrSuccess) {
  const CanonicalCase& c = GetParam();
  // The test also checks that validation leaves the value equal to a copy taken before it.
  const Json value = c.value();
  // A snapshot to compare the value with afterwards.
  const Json before = value;  // NOLINT(performance-unnecessary-copy-initialization)
  const auto result = canonical_validate(c.schema(), value);
  if (!c.error) {
    EXPECT_TRUE(result.has_value()) << result.error().text;
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.error->kind);
    EXPECT_EQ(result.error().text, c.error->text);
  }
  EXPECT_EQ(value, before);
}

// The four fixed errors the cases expect, each a kind with its exact text.
const ProtocolError schema_text(ProtocolErrorKind::Schema,
                                "RPC value violates the canonical schema");
const ProtocolError invariant_text(ProtocolErrorKind::Invariant,
                                   "RPC value violates a canonical cross-field invariant");
const ProtocolError limit_text(ProtocolErrorKind::ReportCheck,
                               "RPC model catalog exceeds the total model limit");
const ProtocolError no_descriptors_text(ProtocolErrorKind::ReportCheck,
                                        "RPC command report has no descriptor array");

// The cases show that every required capability must also appear among the supported ones.
Json handshake_request(Json required, Json supported) {
  return Json{{"frontend_name", "nimb-zarn-tui"},
              {"frontend_version", "0.2.0-rc.7"},
              {"required_capabilities", std::move(required)},
              {"supported_capabilities", std::move(supported)},
              {"type", "rpc.handshake.request"}};
}

// Copy of a fixture after one edit, so each case changes a single thing in an otherwise valid
// value.
Json with(const char* type, const std::function<void(Json&)>& edit) {
  Json v = fixture(type);
  edit(v);
  return v;
}

// The total is providers*models_each + extra_models, with the extra models going to the first
// provider. 8*512 = 4096 is accepted, and 9*455+2 = 4097 exceeds the limit.
Json model_catalog(std::size_t providers, std::size_t models_each, std::size_t extra_models) {
  Json v = fixture("rpc.model_catalog");
  // Copies are taken before the providers array is replaced, since that replacement destroys the
  // originals.
  const Json provider = v["catalog"]["providers"][0];
  const Json model = provider["models"][0];
  v["catalog"]["providers"] = Json::array();
  for (std::size_t p = 0; p < providers; ++p) {
    v["catalog"]["providers"].push_back(provider);
    v["catalog"]["providers"].back()["models"] = Json::array();
    const std::size_t count = p == 0 ? models_each + extra_models : models_each;
    for (std::size_t m = 0; m < count; ++m) {
      v["catalog"]["providers"].back()["models"].push_back(model);
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Canonical,
    ::testing::Values(
        CanonicalCase{"request_with_both_lists_empty", handshake_request_schema,
                      [] { return handshake_request(Json::array(), Json::array()); }, std::nullopt},
        CanonicalCase{"request_requiring_an_unsupported_capability", handshake_request_schema,
                      [] { return handshake_request({"b"}, {"a"}); }, invariant_text},
        CanonicalCase{"request_requiring_a_supported_capability", handshake_request_schema,
                      [] {
                        // The required capability is now supported, so the case is accepted,
                        // unlike the one before it.
                        return handshake_request({"b"}, {"a", "b"});
                      },
                      std::nullopt},
        CanonicalCase{"cloned_fixture", live_event_schema,
                      [] { return fixture("rpc.session.cloned"); }, std::nullopt},
        CanonicalCase{"cloned_onto_itself", live_event_schema,
                      [] {
                        // Making the session equal to its source breaks an invariant.
                        return with("rpc.session.cloned",
                                    [](Json& v) { v["session_id"] = v["source_session_id"]; });
                      },
                      invariant_text},
        CanonicalCase{"forked_onto_itself", live_event_schema,
                      [] {
                        return with("rpc.session.forked",
                                    [](Json& v) { v["session_id"] = v["source_session_id"]; });
                      },
                      invariant_text},
        CanonicalCase{"unreverted_to_the_same_leaf", live_event_schema,
                      [] {
                        // The previous active leaf equal to the current one is expected to break
                        // an invariant.
                        return with("rpc.session.tree.unreverted", [](Json& v) {
                          v["previous_active_leaf_id"] = v["active_leaf_id"];
                        });
                      },
                      invariant_text},
        CanonicalCase{"navigated_changed_without_change", live_event_schema,
                      [] {
                        // Keeps the fixture's changed flag while making the previous and current
                        // leaf equal, which the test expects to fail.
                        return with("rpc.session.tree.navigated", [](Json& v) {
                          v["previous_active_leaf_id"] = v["active_leaf_id"];
                        });
                      },
                      invariant_text},
        CanonicalCase{"navigated_from_no_leaf_unchanged", live_event_schema,
                      [] {
                        // A null previous leaf counts as different from the current one, so
                        // reporting no change fails.
                        return with("rpc.session.tree.navigated", [](Json& v) {
                          v["previous_active_leaf_id"] = nullptr;
                          v["changed"] = false;
                        });
                      },
                      invariant_text},
        CanonicalCase{"navigated_from_no_leaf_changed", live_event_schema,
                      [] {
                        // The same null previous leaf with the fixture's changed flag is accepted.
                        return with("rpc.session.tree.navigated",
                                    [](Json& v) { v["previous_active_leaf_id"] = nullptr; });
                      },
                      std::nullopt},
        CanonicalCase{"tree_not_truncated", live_event_schema,
                      [] {
                        // An untruncated tree with a null cursor is accepted.
                        return with("rpc.session.tree", [](Json& v) {
                          v["truncated"] = false;
                          v["next_after_entry_id"] = nullptr;
                        });
                      },
                      std::nullopt},
        // The document's own conditional rule refuses this before the invariant would.
        CanonicalCase{
            "tree_truncated_without_nodes", live_event_schema,
            [] { return with("rpc.session.tree", [](Json& v) { v["nodes"] = Json::array(); }); },
            schema_text},
        CanonicalCase{"tree_truncated_cursor_not_last", live_event_schema,
                      [] {
                        // A cursor naming an entry other than the last node's fails.
                        return with("rpc.session.tree",
                                    [](Json& v) { v["next_after_entry_id"] = "e-1"; });
                      },
                      invariant_text},
        CanonicalCase{"tree_with_a_repeated_entry", live_event_schema,
                      [] {
                        // Gives the first node an entry id the case expects to repeat another
                        // node's, breaking uniqueness.
                        return with("rpc.session.tree",
                                    [](Json& v) { v["nodes"][0]["entry_id"] = "e-2"; });
                      },
                      invariant_text},
        CanonicalCase{
            "tree_with_more_nodes_than_its_count", live_event_schema,
            [] { return with("rpc.session.tree", [](Json& v) { v["total_node_count"] = 1; }); },
            invariant_text},
        // 3.0 is an integer to the schema but not a count to the invariant
        CanonicalCase{
            "tree_count_written_as_a_double", live_event_schema,
            [] { return with("rpc.session.tree", [](Json& v) { v["total_node_count"] = 3.0; }); },
            invariant_text},
        CanonicalCase{"commands_fixture", live_event_schema, [] { return fixture("rpc.commands"); },
                      std::nullopt},
        CanonicalCase{"commands_with_a_wrong_slash_command", live_event_schema,
                      [] {
                        // Copies the first command and gives the copy a slash command the test
                        // expects not to equal "/" followed by its name.
                        return with("rpc.commands", [](Json& v) {
                          v["commands"].push_back(v["commands"][0]);
                          v["commands"][1]["slash_command"] = "/stat";
                        });
                      },
                      invariant_text},
        CanonicalCase{"model_catalog_of_4096", live_event_schema,
                      [] { return model_catalog(8, 512, 0); }, std::nullopt},
        CanonicalCase{"model_catalog_of_4097", live_event_schema,
                      [] { return model_catalog(9, 455, 2); }, limit_text},
        CanonicalCase{"schema_failure_comes_before_invariants", live_event_schema,
                      [] {
                        // The value breaks both an invariant and the schema, and the schema error
                        // is reported.
                        return with("rpc.session.cloned", [](Json& v) {
                          v["session_id"] = v["source_session_id"];
                          v["unexpected"] = 1;
                        });
                      },
                      schema_text},
        CanonicalCase{"schema_failure_comes_before_the_model_limit", live_event_schema,
                      [] {
                        // Over the model limit and carrying an unexpected property: the schema
                        // error wins over the limit.
                        Json v = model_catalog(9, 455, 2);
                        v["command_id"] = 1;
                        return v;
                      },
                      schema_text}));

// A document that accepts anything, so that the report checks and the record choice are reached
// with values the embedded documents would refuse first.
const CompiledSchema& open_document() {
  // Compiled on first use and shared by every case. The root requires r to be a subset of s. type
  // "rec" selects Rec, whose a must differ from b. "bare" (not a "#/$defs/" reference) and "gone"
  // (a missing definition) fall back to the root. RpcCommandDescriptor is checked on each item of
  // commands.
  static const CompiledSchema compiled = compile_schema(R"({
    "$defs": {
      "RpcCommandDescriptor": {"x-nimb-cross-field-invariants": [
        {"kind": "value-equals-prefixed-property", "prefix": "/", "source_property": "name",
         "value_property": "slash_command"}]},
      "Rec": {"x-nimb-cross-field-invariants": [
        {"kind": "properties-not-equal", "left_property": "a", "right_property": "b"}]}
    },
    "discriminator": {"propertyName": "type", "mapping": {
      "rec": "#/$defs/Rec", "bare": "Rec", "gone": "#/$defs/Missing"}},
    "x-nimb-cross-field-invariants": [
      {"kind": "array-subset", "subset_property": "r", "superset_property": "s"}]
  })");
  return compiled;
}

const CompiledSchema& document_without_descriptor() {
  // Has no descriptor definition, so command items go unchecked and [5] is accepted.
  static const CompiledSchema compiled = compile_schema("{}");
  return compiled;
}

Json parsed(const char* text) { return Json::parse(text); }

// Cases below show that a mapped record replaces the root checks entirely, and that a non-string
// type uses the root. An rpc.commands value needs commands to be an array, though an empty one is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    OpenDocument, Canonical,
    ::testing::Values(
        CanonicalCase{"mapped_record_is_checked", open_document,
                      [] { return parsed(R"({"type":"rec","a":1,"b":1})"); }, invariant_text},
        CanonicalCase{"mapped_record_replaces_the_root", open_document,
                      [] { return parsed(R"({"type":"rec","a":1,"b":2})"); }, std::nullopt},
        CanonicalCase{"unmapped_type_uses_the_root", open_document,
                      [] { return parsed(R"({"type":"other","a":1,"b":2})"); }, invariant_text},
        CanonicalCase{"target_of_another_form_uses_the_root", open_document,
                      [] { return parsed(R"({"type":"bare","a":1,"b":2})"); }, invariant_text},
        CanonicalCase{"missing_definition_uses_the_root", open_document,
                      [] { return parsed(R"({"type":"gone","a":1,"b":2})"); }, invariant_text},
        CanonicalCase{"type_not_a_string_uses_the_root", open_document,
                      [] { return parsed(R"({"type":["rec"],"r":[],"s":[]})"); }, std::nullopt},
        CanonicalCase{"commands_report_without_array", open_document,
                      [] { return parsed(R"({"type":"rpc.commands","r":[],"s":[]})"); },
                      no_descriptors_text},
        CanonicalCase{
            "commands_report_with_an_object", open_document,
            [] { return parsed(R"({"type":"rpc.commands","commands":{},"r":[],"s":[]})"); },
            no_descriptors_text},
        CanonicalCase{
            "commands_report_empty", open_document,
            [] { return parsed(R"({"type":"rpc.commands","commands":[],"r":[],"s":[]})"); },
            std::nullopt},
        CanonicalCase{"commands_report_second_descriptor_wrong", open_document,
                      [] {
                        // The first descriptor carries the prefix and the second lacks it, so
                        // checking continues past the first item.
                        return parsed(R"({"type":"rpc.commands","r":[],"s":[],"commands":[
                          {"name":"a","slash_command":"/a"},{"name":"b","slash_command":"b"}]})");
                      },
                      invariant_text},
        CanonicalCase{"commands_report_without_descriptor_definition", document_without_descriptor,
                      [] { return parsed(R"({"type":"rpc.commands","commands":[5]})"); },
                      std::nullopt},
        CanonicalCase{"catalog_counts_only_model_arrays", open_document,
                      [] {
                        // Non-object providers and models that are not arrays add nothing, so only
                        // the pushed 4096 models count, exactly the limit.
                        Json v = parsed(
                            R"({"type":"rpc.model_catalog","r":[],"s":[],"catalog":{"providers":[
                          "junk",{"models":"x"},{"models":{"a":1}},{}]}})");
                        v["catalog"]["providers"].push_back(
                            Json{{"models", Json(std::vector<int>(4096, 0))}});
                        return v;
                      },
                      std::nullopt},
        CanonicalCase{
            "catalog_total_over_providers", open_document,
            [] {
              // The limit applies to the total over all providers: 4000 + 97 = 4097.
              Json v = parsed(
                  R"({"type":"rpc.model_catalog","r":[],"s":[],"catalog":{"providers":[]}})");
              v["catalog"]["providers"].push_back(
                  Json{{"models", Json(std::vector<int>(4000, 0))}});
              v["catalog"]["providers"].push_back(Json{{"models", Json(std::vector<int>(97, 0))}});
              return v;
            },
            limit_text},
        CanonicalCase{
            "catalog_without_providers", open_document,
            [] {
              // Providers given as an object are not counted, and a missing catalog is accepted in
              // the next case.
              return parsed(
                  R"({"type":"rpc.model_catalog","r":[],"s":[],"catalog":{"providers":{}}})");
            },
            std::nullopt},
        CanonicalCase{"catalog_absent", open_document,
                      [] { return parsed(R"({"type":"rpc.model_catalog","r":[],"s":[]})"); },
                      std::nullopt}));

}  // namespace
}  // namespace nimb::protocol
