// Keys on an open overlay: each overlay's handler decides the outcome, and the outcome becomes a
// local change, a status text or a request that is dry-run before it is sent.
#include <string>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "controller/input_routing.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/protocol/fatal.hpp"
#include "runtime/diagnostic_text.hpp"
#include "state/command_ids.hpp"
#include "state/connection.hpp"
#include "state/idle.hpp"
#include "state/session_requests.hpp"

namespace nimb::tui {

namespace {

using term::KeyModifiers;

constexpr std::string_view kConnectionPanelClosedText = "Connection panel closed.";
constexpr std::string_view kNotForkableText = "Only persisted user-message nodes can be forked.";
constexpr std::string_view kSelectionCancelledText = "Session selection cancelled.";

// Only an unmodified r refreshes; r with any modifier falls through to the scroll window.
bool plain_r(const term::KeyEvent& key) {
  return key.code == term::KeyCode::character(U'r') && key.modifiers == KeyModifiers::None;
}

// Any connection state other than `ConnectionIdle` counts as busy.
bool connection_busy(const AppState& state) {
  return !std::holds_alternative<ConnectionIdle>(state.connection);
}

}  // namespace

// Routes a key to the overlay drawn as `surface`. Outcomes that send something return whatever the
// sending call returns, along with its errors; purely local outcomes return false.
std::expected<bool, FrontendError> App::route_overlay_key(ActiveSurface surface,
                                                          const term::KeyEvent& key,
                                                          transport::WriterSender& writer,
                                                          std::uint64_t frame_limit, Instant now) {
  switch (surface) {
    case ActiveSurface::Discovery: {
      // An active surface whose overlay is not open is an invariant fault, so it ends the program
      // instead of returning an error.
      if (!discovery_view) protocol::fatal("open discovery view");
      const DiscoveryOutcome outcome = discovery_view->handle_key(key, state);
      // This is set before the outcome is read, so every key the view handled repaints, Ignored
      // included.
      redraw = true;
      switch (outcome.kind) {
        case DiscoveryOutcome::Kind::Ignored:
          return false;
        case DiscoveryOutcome::Kind::Close:
          discovery_view.reset();
          return false;
        case DiscoveryOutcome::Kind::InsertText: {
          // The range 0..0 replaces nothing, so the text goes in at the start of the draft.
          const EditOutcome edit = composer.replace_range(0, 0, outcome.text);
          report_edit_outcome(edit);
          // On rejection the view stays open. Otherwise the view closes, and completion is
          // recomputed for the new text and then dismissed.
          if (edit.status != EditStatus::Rejected) {
            discovery_view.reset();
            completion.refresh(composer);
            completion.dismiss();
          }
          return false;
        }
        case DiscoveryOutcome::Kind::RefreshSkills:
          return apply_action(Action::RequestSkills{}, writer, frame_limit);
        case DiscoveryOutcome::Kind::RefreshMcp:
          return apply_action(Action::RequestMcpStatus{}, writer, frame_limit);
        case DiscoveryOutcome::Kind::InspectPermissions:
          return apply_action(Action::RequestPermissions{PermissionsRequest::Read}, writer,
                              frame_limit);
        case DiscoveryOutcome::Kind::SetPermissions:
          return apply_action(
              Action::RequestPermissions{outcome.mode == protocol::PermissionMode::Ask
                                             ? PermissionsRequest::SetAsk
                                             : PermissionsRequest::SetYolo},
              writer, frame_limit);
      }
      // This is reached only if the kind holds a value outside the listed enumerators.
      return false;
    }
    case ActiveSurface::Context:
      if (!context_overlay) protocol::fatal("open context");
      redraw = true;
      // Esc and Ctrl+C both close the view; redraw is already set, so the transcript repaints.
      if (key_is_esc(key) || key_is_ctrl_c(key)) {
        context_overlay = false;
        return false;
      }
      if (plain_r(key)) return apply_action(Action::RefreshMetadata{}, writer, frame_limit);
      // Any other key goes to the scroll window as its bare code, with its modifiers dropped.
      context_scroll.apply_key(key.code);
      return false;
    case ActiveSurface::Queue: {
      if (!queue_view) protocol::fatal("active queue");
      // Ctrl+C is taken before the view sees it. Any other modified key is dropped without a
      // redraw.
      if (key_is_ctrl_c(key)) return cancel_or_deny(true, writer, frame_limit);
      if (key.modifiers != KeyModifiers::None) return false;
      QueueViewOutcome outcome = queue_view->handle_key(key.code, state);
      redraw = true;
      // Refresh, Change and Close are tried in turn; any other outcome only repaints.
      if (std::holds_alternative<QueueViewOutcome::Refresh>(outcome.value)) {
        return apply_action(Action::RefreshQueue{}, writer, frame_limit);
      }
      if (auto* change = std::get_if<QueueViewOutcome::Change>(&outcome.value)) {
        // A change goes through `submit_queue_item` with its queue token, and not through
        // `apply_action` directly.
        return submit_queue_item(Action::ChangeQueue{change->change, std::move(change->token)},
                                 writer, frame_limit);
      }
      if (std::holds_alternative<QueueViewOutcome::Close>(outcome.value)) queue_view.reset();
      return false;
    }
    case ActiveSurface::ModelPicker: {
      if (!model_picker) protocol::fatal("open picker");
      // Until a frame has shown the picker only Esc and Ctrl+C reach it.
      if (!model_picker_drawn && !key_is_esc(key) && !key_is_ctrl_c(key)) return false;
      ModelPickerOutcome outcome =
          model_picker->handle_key(key, state.model_request.kind == ModelRequestKind::Configure);
      redraw = true;
      switch (outcome.kind) {
        case ModelPickerOutcome::Kind::Ignored:
          return false;
        case ModelPickerOutcome::Kind::Close:
          model_picker.reset();
          // This is cleared together with the picker, so a picker opened later again waits for a
          // drawn frame before it takes keys.
          model_picker_drawn = false;
          return false;
        case ModelPickerOutcome::Kind::Refresh:
          // Both picker requests go through `send_model_request`, which dry-runs them first.
          return send_model_request(Action::RequestModelCatalog{}, writer, frame_limit);
        case ModelPickerOutcome::Kind::Apply:
          return send_model_request(Action::ConfigureModel{std::move(outcome.configuration)},
                                    writer, frame_limit);
      }
      return false;
    }
    case ActiveSurface::ConnectionPanel:
      return route_connection_key(key, writer, frame_limit);
    case ActiveSurface::SessionTree:
      return route_session_tree_key(key, writer, frame_limit);
    case ActiveSurface::SessionPicker:
      return route_session_picker_key(key, writer, frame_limit, now);
    case ActiveSurface::ThemePicker:
      handle_theme_picker_key(key);
      return false;
    case ActiveSurface::LogoPicker:
      handle_logo_picker_key(key);
      return false;
    case ActiveSurface::PromptHistory:
      handle_prompt_history_key(key);
      return false;
    case ActiveSurface::CommandsOverlay:
      return handle_commands_overlay_key(key, writer, frame_limit);
    case ActiveSurface::DetailView:
      handle_detail_key(key);
      return false;
    case ActiveSurface::None:
    case ActiveSurface::FilePicker:
      return false;
  }
  return false;
}

std::expected<bool, FrontendError> App::route_connection_key(const term::KeyEvent& key,
                                                             transport::WriterSender& writer,
                                                             std::uint64_t frame_limit) {
  if (!connection_panel) protocol::fatal("active connection");
  const ConnectionPanelOutcome outcome = connection_panel->handle_key(key);
  // Nothing sets redraw before this switch, so each local case sets it itself.
  switch (outcome.kind) {
    case ConnectionPanelOutcome::Kind::Ignored:
    case ConnectionPanelOutcome::Kind::KeyEntryStarted:
      redraw = true;
      return false;
    case ConnectionPanelOutcome::Kind::Close:
      connection_panel.reset();
      set_status(kConnectionPanelClosedText);
      redraw = true;
      return false;
    case ConnectionPanelOutcome::Kind::Refresh:
      return apply_action(Action::RefreshConnectionCatalog{}, writer, frame_limit);
    case ConnectionPanelOutcome::Kind::SubmitKey: {
      // This is checked before the key is read, so a busy connection leaves the typed key in the
      // panel.
      if (connection_busy(state)) {
        set_status(reducer::kConnectionBusyRefusal);
        redraw = true;
        return false;
      }
      const auto entered = connection_panel->entered_key();
      if (!entered) return false;
      // Measured in place: the key leaves the panel only once its command fits.
      auto command = protocol::store_api_key_command(
          peek_command_id(command_counter, CommandKind::StoreApiKey), entered->provider,
          entered->key);
      if (!command) return std::unexpected(FrontendError::protocol({std::move(command.error())}));
      const std::size_t size = protocol::command_frame_size(*command);
      // For example, a 5000-byte frame against a 4096-byte limit shows "... frame is 5000 bytes,
      // exceeding the negotiated 4096-byte limit ..." and returns with the key still in the panel.
      if (size > frame_limit) {
        set_status("API key encoded RPC frame is " + std::to_string(size) +
                   " bytes, exceeding the negotiated " + std::to_string(frame_limit) +
                   "-byte limit; the key was kept for retry.");
        redraw = true;
        return false;
      }
      // Only after the size check does the key move out of the panel. The panel then goes back to
      // browsing and the old status is cleared before the store action is applied.
      auto taken = connection_panel->take_key();
      if (!taken) return false;
      connection_panel->reset_to_browse();
      clear_status();
      return apply_action(Action::StoreApiKey{std::move(taken->provider), std::move(taken->key)},
                          writer, frame_limit);
    }
    case ConnectionPanelOutcome::Kind::RemoveCredential:
      return apply_action(Action::DisconnectProvider{outcome.provider}, writer, frame_limit);
    case ConnectionPanelOutcome::Kind::BeginDeviceLogin:
      // This is the same busy refusal as for a typed key. When it passes, the panel enters its
      // device-login state before the request is applied.
      if (connection_busy(state)) {
        set_status(reducer::kConnectionBusyRefusal);
        redraw = true;
        return false;
      }
      connection_panel->begin_device_login(outcome.provider);
      return apply_action(Action::BeginDeviceCode{outcome.provider}, writer, frame_limit);
    case ConnectionPanelOutcome::Kind::CancelLogin:
      // The panel is closed before the cancel request is applied.
      connection_panel.reset();
      return apply_action(Action::CancelConnectionRequest{}, writer, frame_limit);
  }
  return false;
}

std::expected<bool, FrontendError> App::route_session_tree_key(const term::KeyEvent& key,
                                                               transport::WriterSender& writer,
                                                               std::uint64_t frame_limit) {
  if (!session_tree) protocol::fatal("open picker");
  SessionTreeOutcome outcome = session_tree->handle_key(key);
  // This first switch settles the local outcomes. Navigate, Fork and NextPage break out to the
  // request switch below.
  switch (outcome.kind) {
    case SessionTreeOutcome::Kind::Nothing:
      redraw = true;
      return false;
    case SessionTreeOutcome::Kind::Close:
      session_tree.reset();
      clear_status();
      redraw = true;
      return false;
    case SessionTreeOutcome::Kind::ForkRefused:
      set_status(kNotForkableText);
      redraw = true;
      return false;
    case SessionTreeOutcome::Kind::Navigate:
    case SessionTreeOutcome::Kind::Fork:
    case SessionTreeOutcome::Kind::NextPage:
      break;
  }
  // Dropped while a session-level request is in flight.
  if (state.session_operation) return false;
  switch (outcome.kind) {
    case SessionTreeOutcome::Kind::Navigate:
      return run_session_command(Action::NavigateSessionTree{std::move(outcome.entry_id)}, writer,
                                 frame_limit);
    case SessionTreeOutcome::Kind::Fork:
      return run_session_command(Action::ForkSession{std::move(outcome.entry_id)}, writer,
                                 frame_limit);
    // Only NextPage reaches the default, since every other kind returned in the first switch.
    default:
      return run_session_command(Action::RequestSessionTree{std::move(outcome.entry_id)}, writer,
                                 frame_limit);
  }
}

std::expected<bool, FrontendError> App::route_session_picker_key(const term::KeyEvent& key,
                                                                 transport::WriterSender& writer,
                                                                 std::uint64_t frame_limit,
                                                                 Instant now) {
  if (!session_picker) protocol::fatal("open picker");
  // `now` is passed through to the picker.
  SessionPickerOutcome outcome = session_picker->handle_key(key, now);
  redraw = true;
  switch (outcome.kind) {
    case SessionPickerOutcome::Kind::Nothing:
      return false;
    case SessionPickerOutcome::Kind::Close:
      session_picker.reset();
      set_status(kSelectionCancelledText);
      return false;
    case SessionPickerOutcome::Kind::Select:
      break;
  }
  // An id that is empty or longer than `kSessionIdentifierBytes` is refused locally, before any
  // command is built or any idle check is made.
  if (outcome.session_id.empty() || outcome.session_id.size() > reducer::kSessionIdentifierBytes) {
    set_status(reducer::kSessionIdRefusal);
    return false;
  }
  if (!session_idle(state)) {
    set_status(kSessionCommandsWaitText);
    return false;
  }
  Action select = Action::SelectSession{std::move(outcome.session_id)};
  // The outer expected carries a failure, which is propagated as an error. The inner optional,
  // when set, holds a refusal text that becomes the status, and the picker stays open.
  auto refused = preflight_action(select, "session command", frame_limit);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) {
    set_status(**refused);
    return false;
  }
  // While the picker is marked as selecting, `select_session_row` ignores clicks on its rows.
  session_picker->mark_selecting();
  return apply_action(std::move(select), writer, frame_limit);
}

std::expected<bool, FrontendError> App::send_model_request(Action action,
                                                           transport::WriterSender& writer,
                                                           std::uint64_t frame_limit) {
  auto refused = preflight_action(action, "model request", frame_limit);
  if (!refused) {
    // The picker stays usable: a request that cannot be built is shown, not fatal.
    set_status(format_fatal_error(refused.error()));
    redraw = true;
    return false;
  }
  // A refusal is shown with this text and the frame limit, not with the refusal's own wording.
  if (*refused) {
    set_status("Model request exceeds the negotiated " + std::to_string(frame_limit) +
               "-byte limit. Edit the command or close the picker.");
    redraw = true;
    return false;
  }
  // The old status is cleared only when the request goes ahead.
  clear_status();
  return apply_action(std::move(action), writer, frame_limit);
}

}  // namespace nimb::tui
