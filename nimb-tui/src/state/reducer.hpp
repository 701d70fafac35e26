// The reducer: the one entry through which every action changes the state, and the event reducer
// that applies what the backend reports. Pure: it changes the state and the transcript and returns
// effects; it never sends, draws, waits or reads a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/hydration_profile.hpp"
#include "state/action.hpp"
#include "state/app_state.hpp"
#include "state/client_event.hpp"
#include "state/effect.hpp"
#include "state/reducer_error.hpp"

namespace nimb::tui::reducer {

// Reasons open tool calls end with when their command or the stream ends.
inline constexpr std::string_view kToolResultMissing = "tool result missing";
inline constexpr std::string_view kPromptCancelled = "prompt cancelled";
inline constexpr std::string_view kCommandFailed = "command failed";
inline constexpr std::string_view kEventStreamClosed = "event stream closed";

// A failed finish whose error begins with this was cancelled.
inline constexpr std::string_view kCancelledErrorPrefix = "RPC command cancelled:";

inline constexpr std::string_view kPromptFailedText = "The prompt failed.";
inline constexpr std::string_view kCompactionFinishedText = "Compaction finished.";
inline constexpr std::string_view kInitFailurePrefix = "Project initialization failed: ";
inline constexpr std::string_view kUnknownBackendError = "unknown backend error";
inline constexpr std::string_view kCancellingApprovalReason = "Denied from TUI: cancelling";
inline constexpr std::string_view kCancellingTrustReason = "Trust prompt cancelled";

// Applies one action: its handler's effects, or the refusal that ends the run. State changes a
// handler made stay when it refuses. `counter` is the App's command-id counter; the stages of
// history loading run on `timer`.
std::expected<Effects, ReducerError> reduce(AppState& state, Action action, std::uint64_t& counter,
                                            hydration_profile::StageTimer timer = {});

// Applies one backend event: first offered to the sub-reducers that own replies to requests, then
// handled here. A refusal is the text of a command builder.
std::expected<Effects, std::string> apply_event(AppState& state, ClientEvent event,
                                                std::uint64_t& counter,
                                                hydration_profile::StageTimer timer);

// The answer of one sub-reducer to an event: not its reply, taken with effects (possibly none), or
// refused with a builder's text.
struct SubReply {
  enum class Kind : std::uint8_t { NotMine, Taken, Refused };

  Kind kind = Kind::NotMine;
  Effects effects;
  std::string error;

  static SubReply not_mine() { return {}; }
  static SubReply taken(Effects effects) { return {Kind::Taken, std::move(effects), {}}; }
  static SubReply refused(std::string error) { return {Kind::Refused, {}, std::move(error)}; }
};

// Whether a finish with this id and type is the active command's own.
bool active_command_matches(std::string_view command_id, std::string_view command_type,
                            const std::optional<ActiveCommand>& active) noexcept;

// "Project initialization failed: " and the error, or "unknown backend error", in status bounds.
std::string init_failure_text(const std::optional<std::string>& error);

// Whether the applied project configuration names another provider or model than the state holds.
// The effort is not compared.
bool model_configuration_changed(const AppState& state,
                                 const ClientEvent::ProjectConfigApplied& applied) noexcept;

}  // namespace nimb::tui::reducer
