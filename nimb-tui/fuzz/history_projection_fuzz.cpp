// Fuzz target for persisted history: any bytes that read strictly as JSON are projected as a page
// (an array is the page, any other value a page of one message), the page is installed twice so
// that stitching meets itself across a border, and the bytes are read as a process report and as
// an exact-detail reply. Nothing may fault, and what is accepted must hold its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "nimb/protocol/json_reader.hpp"
#include "transcript/call_identity.hpp"
#include "transcript/history.hpp"
#include "transcript/transcript.hpp"

namespace {

using nimb::protocol::Json;

void check(bool condition) {
  if (!condition) std::abort();
}

void project(const std::vector<Json>& messages) {
  auto projected = nimb::tui::history::project_messages(messages);
  if (!projected) {
    check(!projected.error().fmt().empty());
    return;
  }
  check(projected->entry_ids.size() == messages.size());
  const nimb::tui::Transcript& page = *projected->transcript;
  for (const nimb::tui::TranscriptEntry& entry : page.entries()) {
    check(entry.settle == nimb::tui::SettleState::Settled);
    check(entry.history_group.has_value());
    check(!entry.persisted_entry_ids.empty());
  }

  nimb::tui::Transcript live;
  live.push_user_prompt("live");
  check(live.append_history_entries(page));
  check(live.insert_history_entries(page, 0));
  for (const nimb::tui::TranscriptEntry& entry : live.entries()) {
    check(live.entry(entry.id) == &entry);
    live.can_request_exact_detail(entry.id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  nimb::tui::ToolResult report;
  report.output = std::string(bytes);
  nimb::tui::history::parse_process_text(report, nimb::tui::tool_cards::call_identity_key("p1"));
  check(report.stdout_bytes == (report.stdout_text ? report.stdout_text->size() : 0));
  check(report.stderr_bytes == (report.stderr_text ? report.stderr_text->size() : 0));

  auto value = nimb::protocol::read_strict_json(bytes);
  if (!value) return 0;
  std::vector<Json> messages;
  if (value->is_array()) {
    messages.assign(value->begin(), value->end());
  } else {
    messages.push_back(std::move(*value));
  }
  project(messages);
  (void)nimb::tui::history::exact_tool_result(messages, "e1");
  return 0;
}
