// What of each event's report projections the recorded-stream test writes into its expected text.
#pragma once

#include <string>
#include <string_view>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/reports.hpp"

namespace nimb::protocol {

namespace stream_detail {

// An absent optional prints as "-", so each projection line has the same number of fields whether
// or not the value is present.
inline std::string opt(const std::optional<std::string>& text) { return text ? *text : "-"; }
inline std::string num(std::uint64_t n) { return std::to_string(n); }

// Prints a budget as estimate/window/method. For example, 1200 estimated tokens and a 200000-token
// window give "1200/200000/" followed by the method's wire text; an unknown window prints "-" in
// its place.
inline std::string budget(const ContextBudget& b) {
  return num(b.estimate.total_tokens) + "/" + (b.context_window ? num(*b.context_window) : "-") +
         "/" + std::string(wire::wire_text(b.accounting_method));
}

}  // namespace stream_detail

// One line per projection that matches the event, with the values the client reads from it.
inline std::string project_for_stream(const NimbCurrentLiveEventOutput& event) {
  using namespace stream_detail;
  // An event with no command id falls back to an empty view, which every id-taking reader below
  // receives.
  const std::string_view id = command_id(event).value_or("");
  std::string out;
  // Each reader is tried independently, so one event can add several lines or none. The order of
  // these checks fixes the line order in the expected text.
  if (auto r = ModelCatalogSnapshot::from_event(event, id)) {
    // Sums models across all providers: two providers with 3 and 2 models print "models 2 5".
    std::size_t models = 0;
    for (const auto& p : r->providers) {
      models += p.models.size();
    }
    out += "models " + num(r->providers.size()) + " " + num(models) + " " + r->selection.provider +
           " " + opt(r->selection.model) + "\n";
  }
  if (auto r = agent_mode_from_state_event(event, id)) {
    out += "mode " + std::string(wire::wire_text(*r)) + "\n";
  }
  if (auto r = ConnectionCatalogSnapshot::from_event(event, id)) {
    // Only the first provider's method count is printed, and an empty catalog prints "-".
    out += "connections " + num(r->providers.size()) + " " +
           (r->providers.empty() ? "-" : num(r->providers[0].methods.size())) + "\n";
  }
  if (auto r = DeviceCodeChallenge::from_event(event, id)) {
    out += "device " + r->provider + " " + r->user_code + " " + r->verification_uri + "\n";
  }
  if (auto r = DeviceCodeProgress::from_event(event, id)) {
    out += "device-progress " + r->provider + " " + num(r->attempt) + "\n";
  }
  if (auto r = SkillCatalogSnapshot::from_skills_event(event, id)) {
    out += "skills " + num(r->entries.size()) + " " + num(r->diagnostics.size()) + "\n";
  }
  // This reader and the context and compaction readers below take no command id.
  if (auto r = SkillCatalogSnapshot::from_catalog_updated_event(event)) {
    out += "skills-updated " + num(r->entries.size()) + " " + num(r->diagnostics.size()) + "\n";
  }
  if (auto r = McpStatusSnapshot::from_event(event, id)) {
    out += "mcp " + num(r->servers.size()) + "\n";
  }
  if (auto r = ProjectFileSnapshot::from_event(event, id)) {
    // " truncated" is appended only when the flag is set, so a complete listing ends at the entry
    // count.
    out += "files " + num(r->generation) + " " + num(r->entries.size()) +
           (r->truncated ? " truncated" : "") + "\n";
  }
  if (auto r = CommandDescriptor::list_from_event(event, id)) {
    out += "commands " + num(r->size()) + (r->empty() ? "" : " " + r->front().slash_command) + "\n";
  }
  if (auto r = SessionStats::from_event(event, id)) {
    out += "stats " + opt(r->session_id) + " " + num(r->usage.total_tokens) + " " +
           budget(r->context) + " " + r->cost.known_usd + "\n";
  }
  if (auto r = ContextEstimated::from_event(event)) {
    out += "context " + r->provider + " " + budget(r->budget) + "\n";
  }
  if (auto r = CompactionStarted::from_event(event)) {
    out += "compaction-started " + r->session_id + " " + std::string(wire::wire_text(r->reason)) +
           "\n";
  }
  if (auto r = CompactionCompleted::from_event(event)) {
    out += "compaction-completed " + r->session_id + " " +
           std::string(wire::wire_text(r->outcome)) + " " + num(r->replaced_entry_count) + " " +
           num(r->retained_entry_count) + "\n";
  }
  // An empty result means no projection matched; the stream test counts the events whose result is
  // not empty.
  return out;
}

}  // namespace nimb::protocol
