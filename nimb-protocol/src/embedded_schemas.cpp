// The four embedded documents, each compiled on its first use and then shared.
#include <atomic>

#include "embedded_schema_texts.hpp"
#include "nimb/protocol/schema.hpp"

namespace nimb::protocol {
namespace {

std::atomic<std::size_t> compilations{0};

CompiledSchema compile_counted(std::string_view text) {
  compilations.fetch_add(1, std::memory_order_relaxed);
  return compile_schema(text);
}

}  // namespace

// A function-local static is initialised once, and concurrent first callers wait for it.
const CompiledSchema& handshake_request_schema() {
  static const CompiledSchema compiled = compile_counted(embedded::handshake_request_text());
  return compiled;
}

const CompiledSchema& handshake_response_schema() {
  static const CompiledSchema compiled = compile_counted(embedded::handshake_response_text());
  return compiled;
}

const CompiledSchema& commands_schema() {
  static const CompiledSchema compiled = compile_counted(embedded::commands_text());
  return compiled;
}

const CompiledSchema& live_event_schema() {
  static const CompiledSchema compiled = compile_counted(embedded::live_event_text());
  return compiled;
}

namespace detail {
std::size_t embedded_schema_compilations() { return compilations.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace nimb::protocol
