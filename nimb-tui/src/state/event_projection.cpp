// The projection of report events into client events.
#include "state/event_projection.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "nimb/protocol/codec.hpp"
#include "nimb/protocol/json_writer.hpp"
#include "state/field_readers.hpp"
#include "state/stream_events.hpp"

namespace nimb::tui::event_projection {

namespace {

using protocol::NimbCurrentLiveEventOutput;

// Counts compact JSON bytes against a budget and keeps none of them.
class CountingJsonSink final : public protocol::JsonSink {
 public:
  explicit CountingJsonSink(std::uint64_t budget) : remaining_(budget) {}

  std::expected<void, protocol::JsonWriteError> write(std::string_view bytes) override {
    if (bytes.size() > remaining_) {
      return std::unexpected(protocol::JsonWriteError{"discovery budget exhausted"});
    }
    remaining_ -= bytes.size();
    return {};
  }

 private:
  std::uint64_t remaining_;
};

const Json& member_or_null(const Json& value, std::string_view field) {
  static const Json kNull;
  const Json* member = find_field(value, field);
  return member == nullptr ? kNull : *member;
}

inline constexpr std::uint64_t kProviderBytes = 256;
inline constexpr std::uint64_t kModelBytes = 1024;
inline constexpr std::uint64_t kKnownUsdBytes = 128;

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

Projected context_estimated(const NimbCurrentLiveEventOutput& event, const Json& value,
                            std::string_view type) {
  auto estimate = protocol::ContextEstimated::from_event(event);
  if (!estimate) return std::unexpected(EventProjectionError::invalid_field(type, "budget"));
  auto provider = required_string(value, type, "provider", kProviderBytes);
  if (!provider) return std::unexpected(std::move(provider.error()));
  estimate->provider = std::move(*provider);
  if (estimate->model && estimate->model->size() > kModelBytes) {
    return std::unexpected(EventProjectionError::field_over_limit(type, "model", kModelBytes));
  }
  return ClientEvent::ContextEstimated{std::move(*estimate)};
}

template <class Record>
std::expected<Record, EventProjectionError> compaction(const NimbCurrentLiveEventOutput& event,
                                                       const Json& value, std::string_view type) {
  auto record = Record::from_event(event);
  if (!record) return std::unexpected(EventProjectionError::invalid_field(type, "compaction"));
  auto session_id = required_string(value, type, "session_id", kIdentifierBytes);
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  record->session_id = std::move(*session_id);
  return std::move(*record);
}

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
  if (!record) return std::unexpected(EventProjectionError::invalid_field(type, field));
  return Kind{std::move(command_id), std::move(*record)};
}

// The report types that carry no command id of their own.
bool reads_command_id(std::string_view type) {
  return type != "project_files.invalidated" && type != "context.estimated" &&
         type != "compaction.started" && type != "compaction.completed" &&
         type != "skill.catalog.updated";
}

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

bool fits_discovery_budget(const Json& value, std::uint64_t budget) {
  CountingJsonSink sink(budget);
  return protocol::write_compact_json(value, sink).has_value();
}

void sort_commands_by_order(std::vector<protocol::CommandDescriptor>& commands) {
  std::stable_sort(commands.begin(), commands.end(),
                   [](const protocol::CommandDescriptor& a, const protocol::CommandDescriptor& b) {
                     if (a.order != b.order) return a.order < b.order;
                     return a.name < b.name;
                   });
}

namespace {

// A text taken out of a decoded record, to be put back into the record's JSON value.
struct Detached {
  std::string_view field;
  std::string text;
};

// The texts of one record that are moved rather than copied: at most a tool's output, stdout,
// stderr and before text.
struct DetachedTexts {
  std::array<Detached, 4> texts;
  std::size_t count = 0;

  void take(std::string_view field, std::string& text) {
    texts[count++] = {field, std::exchange(text, {})};
  }
  void take(std::string_view field, std::optional<std::string>& text) {
    if (text) take(field, *text);
  }
};

// A message's text and a tool's output and streams, megabytes at most, taken out of the records
// that carry them; the record keeps empty texts in their place.
template <class Record>
DetachedTexts detach_texts(Record& record) {
  DetachedTexts detached;
  if constexpr (requires {
                  { record.output } -> std::same_as<std::string&>;
                }) {
    detached.take("output", record.output);
  }
  if constexpr (requires {
                  { record.stdout } -> std::same_as<std::optional<std::string>&>;
                  { record.stderr } -> std::same_as<std::optional<std::string>&>;
                  { record.before_text } -> std::same_as<std::optional<std::string>&>;
                }) {
    detached.take("stdout", record.stdout);
    detached.take("stderr", record.stderr);
    detached.take("before_text", record.before_text);
  }
  if constexpr (requires {
                  { record.delta } -> std::same_as<std::string&>;
                }) {
    detached.take("delta", record.delta);
  }
  if constexpr (requires {
                  { record.content } -> std::same_as<std::string&>;
                }) {
    detached.take("content", record.content);
  }
  return detached;
}

// The JSON value of a decoded event the caller gives up: its large texts are moved into the value
// rather than written out a second time.
Json take_value(NimbCurrentLiveEventOutput& event) {
  auto detached = std::visit([](auto& record) { return detach_texts(record); }, event.value);
  Json value = protocol::live_event_to_value(event);
  for (std::size_t i = 0; i < detached.count; ++i) {
    auto& [field, text] = detached.texts[i];
    const auto member = value.find(field);
    if (member != value.end() && member->is_string()) {
      member->get_ref<std::string&>() = std::move(text);
    }
  }
  return value;
}

// A report of type `type`, read from `event` and from `value`, the event written as JSON.
std::expected<ClientEvent, EventProjectionError> project_report_value(
    const NimbCurrentLiveEventOutput& event, const Json& value, std::string_view type) {
  std::string id;
  if (reads_command_id(type)) {
    auto read = required_string(value, type, "command_id", kCommandIdBytes);
    if (!read) return std::unexpected(std::move(read.error()));
    id = std::move(*read);
  }

  if (type == "rpc.mcp") {
    return ClientEvent::McpStatus{
        id, discovery_result<protocol::McpStatusSnapshot>(member_or_null(value, "status"), [&] {
          return protocol::McpStatusSnapshot::from_event(event, id);
        })};
  }
  if (type == "rpc.skills") {
    return ClientEvent::Skills{
        id, discovery_result<protocol::SkillCatalogSnapshot>(member_or_null(value, "catalog"), [&] {
          return protocol::SkillCatalogSnapshot::from_skills_event(event, id);
        })};
  }
  if (type == "skill.catalog.updated") {
    return ClientEvent::SkillCatalogUpdated{discovery_result<protocol::SkillCatalogSnapshot>(
        member_or_null(value, "catalog"),
        [&] { return protocol::SkillCatalogSnapshot::from_catalog_updated_event(event); })};
  }
  if (type == "rpc.permissions") {
    const Json& permissions = member_or_null(value, "permissions");
    return ClientEvent::Permissions{
        id, discovery_result<protocol::PermissionState>(
                permissions, [&]() -> std::optional<protocol::PermissionState> {
                  auto state = protocol::PermissionState::deserialize_from_value(permissions);
                  if (!state) return std::nullopt;
                  return std::move(*state);
                })};
  }
  if (type == "rpc.project_files") {
    auto files = discovery_result<protocol::ProjectFileSnapshot>(
        value, [&] { return protocol::ProjectFileSnapshot::from_event(event, id); });
    const auto* snapshot = files.snapshot();
    return ClientEvent::ProjectFiles{id, snapshot == nullptr ? nullptr : *snapshot};
  }
  if (type == "project_files.invalidated") {
    auto generation = required_count(value, type, "generation");
    if (!generation) return std::unexpected(std::move(generation.error()));
    return ClientEvent::ProjectFilesInvalidated{*generation};
  }
  if (type == "session.stats") return session_stats(event, type, std::move(id));
  if (type == "context.estimated") return context_estimated(event, value, type);
  if (type == "compaction.started") {
    auto started = compaction<protocol::CompactionStarted>(event, value, type);
    if (!started) return std::unexpected(std::move(started.error()));
    return ClientEvent::CompactionStarted{std::move(*started)};
  }
  if (type == "compaction.completed") {
    auto completed = compaction<protocol::CompactionCompleted>(event, value, type);
    if (!completed) return std::unexpected(std::move(completed.error()));
    if (completed->error) completed->error = cut_text(*completed->error, kErrorTextBytes);
    return ClientEvent::CompactionCompleted{std::move(*completed)};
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
  auto progress = protocol::DeviceCodeProgress::from_event(event, id);
  return required_projection<ClientEvent::DeviceCodeProgress>(std::move(progress), type,
                                                              "command_id", std::move(id));
}

// Drops an event's value. The value's own destructor first moves every member of an object onto a
// stack it allocates, which keeps deeply nested values off the call stack; an event's members sit
// one level down, so clearing them first spares a flat event that detour.
void drop_value(Json& value) {
  if (value.is_object()) value.get_ref<Json::object_t&>().clear();
}

// The reports read `event`; everything else reads `value`, the event written as JSON, which the
// projection may take texts out of when `Value` is not const.
template <class Value>
std::expected<ClientEvent, EventProjectionError> project_value(
    const NimbCurrentLiveEventOutput& event, Value& value, hydration_profile::StageTimer timer) {
  auto type = required_string_view(value, kUnknownEventName, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  if (!is_report(*type)) {
    if constexpr (std::is_const_v<Value>) {
      return project_typed_event(value, *type, timer);
    } else {
      return project_typed_event(std::move(value), *type, timer);
    }
  }
  return project_report_value(event, value, *type);
}

}  // namespace

std::expected<ClientEvent, EventProjectionError> project_report(
    const NimbCurrentLiveEventOutput& event, hydration_profile::StageTimer timer) {
  const Json value = protocol::live_event_to_value(event);
  return project_value(event, value, timer);
}

std::expected<ClientEvent, EventProjectionError> project_report(
    NimbCurrentLiveEventOutput&& event, hydration_profile::StageTimer timer) {
  // The most frequent event of a stream goes without writing its record out as JSON.
  if (auto* delta = std::get_if<protocol::MessageDelta>(&event.value);
      delta != nullptr && delta->type == "message.delta") {
    return project_message_delta(*delta);
  }
  Json value = take_value(event);
  auto projected = project_value(event, value, timer);
  drop_value(value);
  return projected;
}

}  // namespace nimb::tui::event_projection
