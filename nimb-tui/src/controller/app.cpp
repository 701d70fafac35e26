// The App record: construction, the view reset after a session switch, and the questions the main
// loop, the key handlers and the frame draw ask of it.
#include "controller/app.hpp"

#include <limits>

#include "nimb/protocol/fatal.hpp"
#include "state/status_text.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {
namespace {

// Backs off to the character boundary `floor_char_boundary` finds at or below `kStatusMaxBytes`,
// so no multibyte character is split.
std::string cut_to_status_bound(std::string_view text) {
  return std::string(text.substr(0, tool_cards::floor_char_boundary(text, kStatusMaxBytes)));
}

}  // namespace

App::App() : App(std::make_unique<SystemClipboard>()) {}

// The state starts from three empty optionals, the built-in key table and the default themes.
App::App(std::unique_ptr<ClipboardAccess> clipboard_access)
    : state(std::nullopt, std::nullopt, std::nullopt),
      keybindings(KeyBindings::defaults()),
      layout_cache(),
      theme(theme::default_themes()),
      clipboard(std::move(clipboard_access)) {}

// Each view that remembered the old transcript is emptied: the drawn layout, the scroll, the
// layout cache, a scroll waiting for a page, the detail viewer and browsing.
void App::reset_transcript_views() {
  drawn.layout.reset();
  scroll = TranscriptScroll{};
  layout_cache = TranscriptLayoutCache();
  browser.drop_pending_scroll();
  overlays.close<DetailView>();
  browser.end();
}

bool App::file_picker_shown() const {
  // The picker counts as shown only while open, while a prompt may be submitted and while no
  // transcript row is selected.
  return file_picker.is_open() && prompt_submit_allowed() && !browser.selection();
}

ActiveSurface App::overlay_surface() const {
  // A pending decision hides every overlay, so only the file picker or nothing remains.
  if (!state.decision_pending()) {
    if (auto overlay = open_overlay()) return *overlay;
  }
  return file_picker_shown() ? ActiveSurface::FilePicker : ActiveSurface::None;
}

// Owners are tried in a fixed order: trust, approval, overlay, browse selection, file picker,
// completion, composer. A pending request whose run state does not match falls through to the next
// owner.
InputOwner App::input_owner() const {
  if (state.run_state == RunState::AwaitingTrust && state.pending_trust) {
    return InputOwner::Trust{*state.pending_trust};
  }
  if (state.run_state == RunState::AwaitingApproval && state.pending_approval) {
    return InputOwner::Approval{state.pending_approval->call_id};
  }
  if (!state.decision_pending()) {
    if (auto overlay = open_overlay()) return InputOwner::Overlay{*overlay};
  }
  if (browser.selection()) return InputOwner::Browse{};
  if (file_picker_shown()) return InputOwner::FilePicker{};
  if (completion.candidates(state.commands_catalog.get(), state.skills_slot.report.get())) {
    return InputOwner::Completion{};
  }
  return InputOwner::Composer{};
}

const DrawnLayout* App::drawn_layout_if_current() const {
  // A layout drawn for another surface is refused, so clicks wait for the next frame instead of
  // landing on rows no longer shown.
  if (!drawn.layout || drawn.layout->surface != overlay_surface()) return nullptr;
  return &*drawn.layout;
}

std::optional<DecisionId> App::pending_decision_id() const {
  // These are the same two conditions `input_owner` tests first, so the decision id agrees with
  // who owns input.
  if (state.run_state == RunState::AwaitingTrust && state.pending_trust) {
    return DecisionId{DecisionId::Kind::Trust, *state.pending_trust};
  }
  if (state.run_state == RunState::AwaitingApproval && state.pending_approval) {
    return DecisionId{DecisionId::Kind::Approval, state.pending_approval->call_id};
  }
  return std::nullopt;
}

DecisionTarget App::decision_target() const {
  if (auto decision = pending_decision_id()) {
    const auto kind = decision->kind == DecisionId::Kind::Approval ? DecisionTarget::Kind::Approval
                                                                   : DecisionTarget::Kind::Trust;
    return {kind, std::move(decision->id)};
  }
  // A running command becomes the target only once its cancel was requested; otherwise the target
  // is None with an empty id.
  if (state.cancel_requested && state.active_command) {
    return {DecisionTarget::Kind::RunningCommand, state.active_command->command_id};
  }
  return {};
}

bool App::refusal_is_current() const {
  // A None target never matches, so an unset refusal does not count as current when nothing is
  // pending.
  return refused_target.kind != DecisionTarget::Kind::None && refused_target == decision_target();
}

bool App::refuse_for_decision(std::string_view text) {
  // The target is recorded before the status so that Esc or Ctrl+C on the same question finds it
  // current.
  refused_target = decision_target();
  set_status(text);
  return false;
}

bool App::drawn_decision_is_approval(std::string_view call_id) const {
  // Compared with the decision the last frame drew, so an answer only acts on a question the user
  // saw.
  return drawn.decision && drawn.decision->kind == DecisionId::Kind::Approval &&
         drawn.decision->id == call_id;
}

bool App::drawn_decision_is_trust(std::string_view request_id) const {
  return drawn.decision && drawn.decision->kind == DecisionId::Kind::Trust &&
         drawn.decision->id == request_id;
}

bool App::prompt_submit_allowed() const { return state.prompt_submit_allowed(); }

bool App::run_editability() const { return prompt_submit_allowed() && !state.active_command; }

// The complement of `run_editability` for the active command: both need submission allowed, this
// one needs a command running.
bool App::prompt_running_steerable() const {
  return prompt_submit_allowed() && state.active_command.has_value();
}

bool App::activity_live() const { return !state.configuration_in_flight() && state.work_runs(); }

bool App::tick_activity() {
  if (!activity_live()) return false;
  // The counter stops at its maximum instead of wrapping, and a frame is still owed there.
  if (activity_frame != std::numeric_limits<std::uint64_t>::max()) ++activity_frame;
  return true;
}

std::optional<std::chrono::nanoseconds> App::active_prompt_elapsed(Instant now) {
  // With no active command the timer is dropped, so the next command starts fresh.
  if (!state.active_command) {
    prompt_timer.reset();
    return std::nullopt;
  }
  // A new command id restarts the timer: first seen at 5 s gives zero, drawn again at 7 s gives 2
  // s.
  if (prompt_timer && prompt_timer->command_id == state.active_command->command_id) {
    return now - prompt_timer->started;
  }
  prompt_timer = PromptTimer{state.active_command->command_id, now};
  return std::chrono::nanoseconds::zero();
}

void App::set_status(std::string_view text) { status = cut_to_status_bound(text); }

void App::hold_startup_notice(std::string_view text) { startup_notice = cut_to_status_bound(text); }

bool App::release_startup_notice() {
  if (!startup_notice) return false;
  startup_notice.reset();
  return true;
}

void App::append_status(std::string_view text) {
  // Status "a" and text "b" give "a; b"; with no status the text stands alone; the join is then
  // cut to whole characters within the bound.
  std::string joined = status ? *status + "; " : std::string();
  joined.append(text);
  joined.resize(tool_cards::floor_char_boundary(joined, kStatusMaxBytes));
  status = std::move(joined);
}

bool counts_as_applied_event(const Action& action) {
  const auto* event = action.get_if<Action::Event>();
  if (event == nullptr) return false;
  // Only event actions count, and the listed kinds never do; every other kind, including any
  // reaching `default`, counts as applied.
  switch (event->event.kind()) {
    case ClientEventKind::SessionStats:
    case ClientEventKind::ContextEstimated:
    case ClientEventKind::MessageStarted:
    case ClientEventKind::MessageDelta:
    case ClientEventKind::Error:
    case ClientEventKind::DeviceCodeProgress:
    case ClientEventKind::Other:
      return false;
    default:
      return true;
  }
}

}  // namespace nimb::tui
