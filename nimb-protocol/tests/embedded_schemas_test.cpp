// The embedded documents: compiled once under concurrent first use, the labelled corpus replayed
// through the validator, and the fatal stops of a document that does not parse or compile.
#include "nimb/protocol/schema.hpp"

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nimb::protocol {
namespace {

// Checks the four embedded protocol schemas through their accessor functions. Eight threads race
// on first use and must each get the same object per document, with exactly four compilations
// counted. Each document's title must match its table entry. Each schema, and a copy with its
// custom keywords scrambled, must give every line of its labelled corpus file the expected
// verdict. The death tests feed compile_schema text that is not JSON or not a compilable schema,
// and match the start of the message it stops with.
struct Document {
  const char* name;
  const CompiledSchema& (*accessor)();
  const char* title;
};

// Order matters: the concurrent test picks entries by position modulo 4, and name selects the
// corpus file corpus/<name>.jsonl.
const Document documents[] = {
    {"handshake_request", handshake_request_schema, "RPC handshake request"},
    {"handshake_response", handshake_response_schema, "RPC handshake response"},
    {"commands", commands_schema, "Nimb typed-client RPC commands"},
    {"live_event", live_event_schema, "Nimb current live event output"},
};

TEST(EmbeddedSchemas, ConcurrentFirstUseCompilesEachDocumentOnce) {
  constexpr std::size_t thread_count = 8;
  // One vector per thread, so no thread appends to a vector another thread touches.
  std::vector<std::vector<const CompiledSchema*>> seen(thread_count);
  {
    // The jthreads join when this block ends, so every seen vector is complete before the checks
    // below read it.
    std::vector<std::jthread> threads;
    threads.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        // Each thread starts from a different document so that first uses overlap.
        for (std::size_t i = 0; i < 4; ++i) {
          // Thread t visits the documents starting at t%4 and wrapping; for example, thread 5
          // reads 1, 2, 3, 0.
          seen[t].push_back(&documents[(t + i) % 4].accessor());
        }
      });
    }
  }
  for (std::size_t t = 0; t < thread_count; ++t) {
    for (std::size_t i = 0; i < 4; ++i) {
      // Compares addresses: a later call must return the very object each thread saw, not an equal
      // copy.
      EXPECT_EQ(seen[t][i], &documents[(t + i) % 4].accessor());
    }
  }
  // The count stays at one compilation per document however many threads raced on first use.
  EXPECT_EQ(detail::embedded_schema_compilations(), 4u);
}

TEST(EmbeddedSchemas, EachDocumentIsTheOneItNames) {
  for (const Document& d : documents) {
    // Catches an accessor wired to the wrong document; a missing title reads as empty and fails
    // the comparison.
    EXPECT_EQ(d.accessor().schema.value("title", ""), d.title);
  }
}

struct CorpusCase {
  std::string label;
  bool valid;
  Json value;
};

// Reads one JSON object per non-blank line, with label, valid and value members. A file that
// cannot be opened, or that holds no cases, is reported through the two EXPECTs without stopping
// the test.
std::vector<CorpusCase> read_corpus(const std::string& name) {
  std::ifstream in(std::string(NIMB_PROTOCOL_TEST_DIR) + "/corpus/" + name + ".jsonl");
  EXPECT_TRUE(in.good()) << name;
  std::vector<CorpusCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      continue;
    }
    Json entry = Json::parse(line);
    cases.push_back({entry.at("label").get<std::string>(), entry.at("valid").get<bool>(),
                     std::move(entry.at("value"))});
  }
  EXPECT_FALSE(cases.empty()) << name;
  return cases;
}

// The custom keywords have no say in validation: a document whose fixtures and invariants are
// replaced by nonsense must give every corpus frame the same verdict.
Json with_custom_keywords_scrambled(Json document) {
  // Held in a std::function so the lambda can call itself on nested members.
  std::function<void(Json&)> scramble = [&](Json& node) {
    if (node.is_object()) {
      for (auto& [name, member] : node.items()) {
        // Replaced at any depth; every other member is descended into unchanged.
        if (name == "x-nimb-cross-field-invariants") {
          member = Json::parse(R"([{"kind":"no-such-kind"},{"type":"integer"}])");
        } else {
          scramble(member);
        }
      }
    } else if (node.is_array()) {
      for (Json& item : node) {
        scramble(item);
      }
    }
  };
  scramble(document);
  // Fixtures are replaced only at the top level, with a schema-shaped value that is itself
  // invalid.
  document["x-nimb-conformance-fixtures"] =
      Json::parse(R"({"x":{"type":"object","minimum":"no"}})");
  return document;
}

TEST(EmbeddedSchemas, CorpusFramesGetTheirLabelledVerdicts) {
  for (const Document& d : documents) {
    const CompiledSchema& schema = d.accessor();
    auto scrambled = SchemaValidator::compile(with_custom_keywords_scrambled(schema.schema));
    ASSERT_TRUE(scrambled.has_value()) << scrambled.error();
    std::size_t valid = 0;
    std::size_t invalid = 0;
    for (const CorpusCase& c : read_corpus(d.name)) {
      // Both the embedded validator and the scrambled one must agree with the label.
      EXPECT_EQ(schema.validator.validate(c.value), c.valid) << d.name << ": " << c.label;
      EXPECT_EQ(scrambled->validate(c.value), c.valid) << d.name << " (scrambled): " << c.label;
      ++(c.valid ? valid : invalid);
    }
    // Each corpus must hold at least one valid and one invalid frame, so a validator that accepts
    // or rejects everything cannot pass.
    EXPECT_GT(valid, 0u) << d.name;
    EXPECT_GT(invalid, 0u) << d.name;
  }
}

TEST(EmbeddedSchemas, FormatIsNotAsserted) {
  Json event = live_event_schema().schema.at("x-nimb-conformance-fixtures").at("agent.started");
  // The fixture must pass before the change, so the pass afterwards shows that the malformed
  // timestamp is ignored.
  ASSERT_TRUE(live_event_schema().validator.validate(event));
  event["timestamp"] = "not a date-time";
  EXPECT_TRUE(live_event_schema().validator.validate(event));
}

TEST(EmbeddedSchemasDeathTest, DocumentThatIsNotJsonStopsTheProgram) {
  // Threadsafe style re-executes the test binary for each death check, since earlier tests in this
  // process have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Trailing text after a complete value counts as not JSON, as does empty input.
  EXPECT_DEATH(compile_schema("{\"type\": \"object\"} x"), "^embedded RPC schema must be JSON: ");
  EXPECT_DEATH(compile_schema(""), "^embedded RPC schema must be JSON: ");
}

TEST(EmbeddedSchemasDeathTest, DocumentThatDoesNotCompileStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each text is valid JSON but not a usable schema: a negative length, a reference to an absent
  // definition, and a pattern the compiler refuses.
  for (const std::string document :
       {R"({"minLength": -1})", R"({"$ref": "#/$defs/missing"})", R"x({"pattern": "(?<=a+)"})x"}) {
    EXPECT_DEATH(compile_schema(document), "^embedded RPC schema must be valid Draft 2020-12: ")
        << document;
  }
}

}  // namespace
}  // namespace nimb::protocol
