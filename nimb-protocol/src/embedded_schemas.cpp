// The four embedded documents, each compiled on its first use and then shared.
#include <array>
#include <atomic>

#include "embedded_schema_texts.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {
namespace {

// Counts every compile_counted call across all four documents; it is only read back as a tally, so
// relaxed ordering is enough.
std::atomic<std::size_t> compilations{0};
// One flag per EmbeddedSchema value, indexed by that value cast to a number; with four slots,
// every value passed in must cast to 0 through 3.
std::array<std::atomic<bool>, 4> compiled_documents{};

CompiledSchema compile_counted(std::string_view text, detail::EmbeddedSchema document) {
  compilations.fetch_add(1, std::memory_order_relaxed);
  CompiledSchema compiled = compile_schema(text);
  // The flag is stored only after compile_schema returns, so if compile_schema leaves by an
  // exception, the count has already risen while the flag stays false; the release store pairs
  // with the acquire load in embedded_schema_compiled.
  compiled_documents[static_cast<std::size_t>(document)].store(true, std::memory_order_release);
  return compiled;
}

}  // namespace

// A function-local static is initialised once, and concurrent first callers wait for it.
const CompiledSchema& handshake_request_schema() {
  // The compile runs inside the static's initialiser, so once a call has succeeded, later calls
  // only return the same reference.
  static const CompiledSchema compiled =
      compile_counted(embedded::handshake_request_text(), detail::EmbeddedSchema::HandshakeRequest);
  return compiled;
}

const CompiledSchema& handshake_response_schema() {
  static const CompiledSchema compiled = compile_counted(embedded::handshake_response_text(),
                                                         detail::EmbeddedSchema::HandshakeResponse);
  return compiled;
}

const CompiledSchema& commands_schema() {
  static const CompiledSchema compiled =
      compile_counted(embedded::commands_text(), detail::EmbeddedSchema::Commands);
  return compiled;
}

const CompiledSchema& live_event_schema() {
  static const CompiledSchema compiled =
      compile_counted(embedded::live_event_text(), detail::EmbeddedSchema::LiveEvent);
  return compiled;
}

namespace detail {
std::size_t embedded_schema_compilations() { return compilations.load(std::memory_order_relaxed); }

bool embedded_schema_compiled(EmbeddedSchema document) {
  // The flag is set inside the static's initialiser, so it can read true while the first caller is
  // still returning the schema.
  return compiled_documents[static_cast<std::size_t>(document)].load(std::memory_order_acquire);
}
}  // namespace detail

}  // namespace nimb::protocol
