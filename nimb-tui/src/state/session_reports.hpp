// Projection of the session, session-tree and queue reports, and the readers they share. The
// relations between fields that the reducers rely on are checked again here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/hydration_profile.hpp"
#include "state/client_event.hpp"
#include "state/field_readers.hpp"

namespace nimb::tui::event_projection {

// Entry and node counts are kept up to this value.
inline constexpr std::uint32_t kMaxEntryCount = 1000000000;
inline constexpr std::uint64_t kNameBytes = 512;

// The wire keys of one session reference; `name` empty when the report has none.
struct SessionKeys {
  std::string_view id;
  std::string_view path;
  std::string_view name;
};

FieldResult<SessionRef> session_ref(const Json& object, std::string_view type, SessionKeys keys);
// None when both the id and the path are absent or null; refused naming the id key unless both are
// strings.
FieldResult<std::optional<SessionRef>> optional_session_ref(const Json& object,
                                                            std::string_view type,
                                                            SessionKeys keys);
// `entry_count`, capped at kMaxEntryCount.
FieldResult<std::uint32_t> entry_count(const Json& object, std::string_view type);
// The texts of an array already found to hold only strings.
std::vector<std::string> string_list(const Json::array_t& items);
// Both lists hold only strings, at most 100 items together and 8388608 bytes.
FieldResult<void> queue_lists(const Json::array_t& steering, const Json::array_t& follow_up,
                              std::string_view type);
FieldResult<QueueMode> queue_mode(const Json& object, std::string_view type, std::string_view key);
FieldResult<QueueKind> queue_kind(const Json& object, std::string_view type);
FieldResult<std::optional<QueueKind>> optional_queue_kind(const Json& object,
                                                          std::string_view type);
FieldResult<QueueOperation> queue_operation(const Json& object, std::string_view type);

// The projection of a session, tree or queue report of `type`; none for any other type. A history
// page's stages run on `timer`.
std::optional<FieldResult<ClientEvent>> project_session_report(const Json& value,
                                                               std::string_view type,
                                                               hydration_profile::StageTimer timer);

}  // namespace nimb::tui::event_projection
