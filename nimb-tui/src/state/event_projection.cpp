// The projection of report events into client events, and the entry to every projection.
#include "state/event_projection.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "state/field_readers.hpp"
#include "state/stream_events.hpp"

namespace nimb::tui::event_projection {

namespace {

namespace events = protocol::events;

// Counts compact JSON bytes against a budget and keeps none of them.
class CountingJsonSink final : public protocol::JsonSink {
 public:
  // The budget is the number of compact JSON bytes still allowed; it only goes down as chunks are
  // accepted.
  explicit CountingJsonSink(std::uint64_t budget) : remaining_(budget) {}

  // A chunk is refused whole when it is longer than what remains, so the writer reports an error
  // and the caller learns the text did not fit. A chunk exactly as long as what remains passes and
  // leaves zero. Example: with a budget of 10, chunks of 6 and then 5 bytes leave 4 after the
  // first, and the second is refused because 5 > 4.
  std::expected<void, protocol::JsonWriteError> write(std::string_view bytes) override {
    if (bytes.size() > remaining_) {
      return std::unexpected(protocol::JsonWriteError{"discovery budget exhausted"});
    }
    // Safe from wrapping below zero, because the check above has already ruled out a chunk larger
    // than `remaining_`.
    remaining_ -= bytes.size();
    return {};
  }

 private:
  std::uint64_t remaining_;
};

// Byte limits for fields that would otherwise be kept at any size: a context estimate's provider
// and model, and a session's known cost text.
inline constexpr std::uint64_t kProviderBytes = 256;
inline constexpr std::uint64_t kModelBytes = 1024;
inline constexpr std::uint64_t kKnownUsdBytes = 128;

// The stats come from the protocol projection for this command id. An over-long session id or cost
// text refuses the whole event. The compaction reason is only display text, so it is shortened to
// the error-text limit instead of being refused.
Projected session_stats(const NimbCurrentLiveEventOutput& event, std::string_view type,
                        std::string command_id) {
  auto stats = protocol::SessionStats::from_event(event, command_id);
  if (!stats) return std::unexpected(EventProjectionError::invalid_field(type, "stats"));
  if (stats->session_id && stats->session_id->size() > kIdentifierBytes) {
    return std::unexpected(
        EventProjectionError::field_over_limit(type, "stats.session_id", kIdentifierBytes));
  }
  if (stats->compaction && stats->compaction->threshold_ineligible_reason) {
    auto& reason = *stats->compaction->threshold_ineligible_reason;
    reason = cut_text(reason, kErrorTextBytes);
  }
  if (stats->cost.known_usd.size() > kKnownUsdBytes) {
    return std::unexpected(
        EventProjectionError::field_over_limit(type, "stats.cost.known_usd", kKnownUsdBytes));
  }
  return ClientEvent::SessionStats{std::move(command_id), std::move(*stats)};
}

// The estimate comes from the protocol projection, but its provider is taken from the typed
// record. The model is also passed through the same limit checks. Every limited field records its
// outcome in `checks`, which then gives either the event or the refusal.
Projected context_estimated(NimbCurrentLiveEventOutput& event, std::string_view type) {
  auto estimate = protocol::ContextEstimated::from_event(event);
  if (!estimate) return std::unexpected(EventProjectionError::invalid_field(type, "budget"));
  return with_record<events::ContextEstimated>(event, type, [&](events::ContextEstimated& r) {
    FieldChecks checks(type);
    estimate->provider = checks.limited(std::move(r.provider), "provider", kProviderBytes);
    estimate->model = checks.limited(std::move(estimate->model), "model", kModelBytes);
    return std::move(checks).result(ClientEvent::ContextEstimated{std::move(*estimate)});
  });
}

// A compaction report; its session id is the record's, within its limit.
template <class Report, class Kind, class Record>
Projected compaction(NimbCurrentLiveEventOutput& event, std::string_view type) {
  // One template serves both compaction reports. The session id always comes from the typed record
  // and must fit the identifier limit.
  auto report = Report::from_event(event);
  if (!report) return std::unexpected(EventProjectionError::invalid_field(type, "compaction"));
  return with_record<Record>(event, type, [&](Record& r) {
    FieldChecks checks(type);
    report->session_id = checks.limited(std::move(r.session_id), "session_id", kIdentifierBytes);
    // This compiles only for report types that have an `error` member. For the others the block
    // drops out, so no error text is touched.
    if constexpr (requires { report->error; }) {
      if (report->error) report->error = cut_text(*report->error, kErrorTextBytes);
    }
    return std::move(checks).result(Kind{std::move(*report)});
  });
}

// Descriptors are sorted by `order` before their descriptions are shortened. The list is then held
// in an immutable shared vector, so later readers share it rather than copy it.
Projected commands(const NimbCurrentLiveEventOutput& event, std::string_view type,
                   std::string command_id) {
  auto list = protocol::CommandDescriptor::list_from_event(event, command_id);
  if (!list) return std::unexpected(EventProjectionError::invalid_field(type, "commands"));
  sort_commands_by_order(*list);
  for (auto& descriptor : *list)
    descriptor.description = cut_text(descriptor.description, kErrorTextBytes);
  return ClientEvent::Commands{
      std::move(command_id),
      std::make_shared<const std::vector<protocol::CommandDescriptor>>(std::move(*list))};
}

// A public projection that yields nothing is refused naming `field`.
template <class Kind, class Record>
Projected required_projection(std::optional<Record> record, std::string_view type,
                              std::string_view field, std::string command_id) {
  // An empty projection becomes an invalid-field refusal naming `field`, rather than an event with
  // missing data.
  if (!record) return std::unexpected(EventProjectionError::invalid_field(type, field));
  return Kind{std::move(command_id), std::move(*record)};
}

// The report types that carry no command id of their own.
bool reads_command_id(std::string_view type) {
  // For these five types the command id is never read, so it stays empty in
  // `project_report_record`.
  return type != "project_files.invalidated" && type != "context.estimated" &&
         type != "compaction.started" && type != "compaction.completed" &&
         type != "skill.catalog.updated";
}

// A linear search over the 16 report types. Any type not listed here is handed to the stream
// projection instead.
bool is_report(std::string_view type) {
  static constexpr std::string_view kReports[] = {"rpc.mcp",
                                                  "rpc.skills",
                                                  "skill.catalog.updated",
                                                  "rpc.permissions",
                                                  "rpc.project_files",
                                                  "project_files.invalidated",
                                                  "session.stats",
                                                  "context.estimated",
                                                  "compaction.started",
                                                  "compaction.completed",
                                                  "rpc.state",
                                                  "rpc.commands",
                                                  "rpc.model_catalog",
                                                  "rpc.connection_catalog",
                                                  "rpc.device_code",
                                                  "rpc.device_code.progress"};
  return std::find(std::begin(kReports), std::end(kReports), type) != std::end(kReports);
}

}  // namespace

// The JSON text is counted as it is written and never stored. The result is false exactly when the
// sink refused a chunk, that is, when the text exceeds `budget` bytes.
bool fits_discovery_budget(const Json& value, std::uint64_t budget) {
  CountingJsonSink sink(budget);
  return protocol::write_compact_json(value, sink).has_value();
}

void sort_commands_by_order(std::vector<protocol::CommandDescriptor>& commands) {
  // When two commands share both `order` and `name`, the stable sort keeps them in the order they
  // arrived.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const protocol::CommandDescriptor& a, const protocol::CommandDescriptor& b) {
                     if (a.order != b.order) return a.order < b.order;
                     return a.name < b.name;
                   });
}

namespace {

// The command id of a report, refused past its limit or when the report has none.
FieldResult<std::string> command_id_of(const NimbCurrentLiveEventOutput& event,
                                       std::string_view type) {
  // A report without a command id is refused naming `command_id`. A present id longer than
  // kCommandIdBytes is refused through the field checks.
  const auto id = protocol::command_id(event);
  if (!id) return std::unexpected(EventProjectionError::invalid_field(type, "command_id"));
  FieldChecks checks(type);
  std::string text = checks.limited(std::string(*id), "command_id", kCommandIdBytes);
  if (!checks.passed()) return std::unexpected(std::move(checks).refusal());
  return text;
}

// A discovery payload, one member of a report's record, as the budget counts it.
template <class Record, class Member>
Json payload_of(NimbCurrentLiveEventOutput& event, std::string_view type, Member Record::*member) {
  // The record member is written back as a JSON value, so the budget counts the member's own text
  // rather than the whole event.
  return with_record<Record>(event, type,
                             [&](Record& r) { return protocol::wire::write_value(r.*member); });
}

// A report of type `type`, read from its record and through the protocol's projections.
Projected project_report_record(NimbCurrentLiveEventOutput& event, std::string_view type) {
  // The id stays empty for the types `reads_command_id` excludes. It is read first so that a bad
  // id refuses the report before any payload is written or projected.
  std::string id;
  if (reads_command_id(type)) {
    auto read = command_id_of(event, type);
    if (!read) return std::unexpected(std::move(read.error()));
    id = std::move(*read);
  }

  // In each discovery branch the payload is checked against the budget first. The projection
  // lambda runs only if the payload fits; otherwise the result holds TooLarge.
  if (type == "rpc.mcp") {
    return ClientEvent::McpStatus{
        id, discovery_result<protocol::McpStatusSnapshot>(
                payload_of(event, type, &events::RpcMcpStatusReported::status),
                [&] { return protocol::McpStatusSnapshot::from_event(event, id); })};
  }
  if (type == "rpc.skills") {
    return ClientEvent::Skills{
        id, discovery_result<protocol::SkillCatalogSnapshot>(
                payload_of(event, type, &events::RpcSkillsReported::catalog),
                [&] { return protocol::SkillCatalogSnapshot::from_skills_event(event, id); })};
  }
  if (type == "skill.catalog.updated") {
    return ClientEvent::SkillCatalogUpdated{discovery_result<protocol::SkillCatalogSnapshot>(
        payload_of(event, type, &events::SkillCatalogUpdated::catalog),
        [&] { return protocol::SkillCatalogSnapshot::from_catalog_updated_event(event); })};
  }
  if (type == "rpc.permissions") {
    // The permissions payload is written once and used twice: the budget counts it, and the state
    // is deserialized from that same value.
    const Json permissions = payload_of(event, type, &events::RpcPermissionsReported::permissions);
    return ClientEvent::Permissions{
        id, discovery_result<protocol::PermissionState>(
                permissions, [&]() -> std::optional<protocol::PermissionState> {
                  auto state = protocol::PermissionState::deserialize_from_value(permissions);
                  if (!state) return std::nullopt;
                  return std::move(*state);
                })};
  }
  // Project files are budgeted on the whole event's value, not on one member.
  if (type == "rpc.project_files") {
    auto files = discovery_result<protocol::ProjectFileSnapshot>(
        protocol::live_event_to_value(event),
        [&] { return protocol::ProjectFileSnapshot::from_event(event, id); });
    const auto* snapshot = files.snapshot();
    // A too-large or undisplayable listing is not refused. It arrives as a null snapshot, which
    // the discovery state treats as a report that could not be shown.
    return ClientEvent::ProjectFiles{id, snapshot == nullptr ? nullptr : *snapshot};
  }
  if (type == "project_files.invalidated") {
    return with_record<events::ProjectFilesInvalidated>(
        event, type, [](events::ProjectFilesInvalidated& r) -> Projected {
          // Only the generation number is carried forward; the reducer compares it against the
          // snapshot it holds.
          return ClientEvent::ProjectFilesInvalidated{r.generation.value};
        });
  }
  if (type == "session.stats") return session_stats(event, type, std::move(id));
  if (type == "context.estimated") return context_estimated(event, type);
  if (type == "compaction.started") {
    return compaction<protocol::CompactionStarted, ClientEvent::CompactionStarted,
                      events::CompactionStarted>(event, type);
  }
  if (type == "compaction.completed") {
    return compaction<protocol::CompactionCompleted, ClientEvent::CompactionCompleted,
                      events::CompactionCompleted>(event, type);
  }
  if (type == "rpc.state") {
    auto mode = protocol::agent_mode_from_state_event(event, id);
    return required_projection<ClientEvent::AgentMode>(mode, type, "state.mode", std::move(id));
  }
  if (type == "rpc.commands") return commands(event, type, std::move(id));
  if (type == "rpc.model_catalog") {
    auto catalog = protocol::ModelCatalogSnapshot::from_event(event, id);
    return required_projection<ClientEvent::ModelCatalog>(std::move(catalog), type, "catalog",
                                                          std::move(id));
  }
  // A failed projection of these names the command id, the only field it can disagree on.
  if (type == "rpc.connection_catalog") {
    auto catalog = protocol::ConnectionCatalogSnapshot::from_event(event, id);
    return required_projection<ClientEvent::ConnectionCatalog>(std::move(catalog), type,
                                                               "command_id", std::move(id));
  }
  if (type == "rpc.device_code") {
    auto challenge = protocol::DeviceCodeChallenge::from_event(event, id);
    return required_projection<ClientEvent::DeviceCode>(std::move(challenge), type, "command_id",
                                                        std::move(id));
  }
  // This is reached only for `rpc.device_code.progress`. `project_report` calls here only for
  // types in `is_report`, and every other listed type returns above.
  auto progress = protocol::DeviceCodeProgress::from_event(event, id);
  return required_projection<ClientEvent::DeviceCodeProgress>(std::move(progress), type,
                                                              "command_id", std::move(id));
}

}  // namespace

std::expected<ClientEvent, EventProjectionError> project_report(
    NimbCurrentLiveEventOutput&& event, hydration_profile::StageTimer timer) {
  // The type decides the path. Reports go through their typed records here, and every other event
  // goes to the stream projection.
  const std::string_view type = protocol::event_type(event);
  if (is_report(type)) return project_report_record(event, type);
  // The stage timer is passed only on this path. The report projections never use it.
  return project_stream_event(event, type, timer);
}

}  // namespace nimb::tui::event_projection
