// The front door: the App set up from the session's settings, and every loop operation handed to
// it, its input dispatch or its frame draw.
#include "controller/front_door.hpp"

#include <chrono>
#include <utility>

#include "controller/app.hpp"
#include "controller/frame_draw.hpp"
#include "controller/input_dispatch.hpp"
#include "state/exit_report.hpp"
#include "state/idle.hpp"

namespace nimb::tui {

// Only one startup notice is held: the keybinding warning wins over the preferences notice when
// both are present.
void set_up_app(App& app, KeyBindings bindings,
                const std::optional<std::string>& keybinding_warning,
                const SessionSettings& settings) {
  app.keybindings = std::move(bindings);
  if (keybinding_warning) {
    app.hold_startup_notice(*keybinding_warning);
  } else if (settings.preferences_notice) {
    app.hold_startup_notice(*settings.preferences_notice);
  }
  app.preferences_path = settings.preferences_path;
  app.theme = settings.theme;
  app.startup_logo = settings.startup_logo;
  // The drawn logo is the effective one, so a Random preference draws the logo resolved for this
  // run.
  app.drawn_logo = settings.effective_logo;
  app.run_logo = settings.run_logo;
  app.monochrome = settings.monochrome;
  app.mouse_enabled = settings.mouse_enabled;
}

std::expected<void, FrontendError> request_initial_state(App& app) {
  // History goes first as a session command, and its failure stops every other request; each later
  // action is applied in order and the first error returns, leaving the rest unsent.
  auto history = app.run_session_command(Action::RequestLatestMessages{});
  if (!history) return std::unexpected(std::move(history.error()));
  Action requests[] = {Action::RefreshConnectionCatalog{}, Action::RequestModelCatalog{},
                       Action::RequestCommands{}, Action::RequestState{}, Action::RequestSkills{}};
  for (Action& request : requests) {
    auto applied = app.apply_action(std::move(request));
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  return {};
}

FrontDoor::FrontDoor(CommandSink commands, KeyBindings bindings,
                     const std::optional<std::string>& keybinding_warning,
                     const SessionSettings& settings, std::string backend_version,
                     TerminalSource terminal)
    : app_(std::make_unique<App>()),
      type_ahead_(std::make_unique<TypeAhead>()),
      draw_context_(std::make_unique<DrawContext>(std::move(backend_version))),
      terminal_(std::move(terminal)) {
  // The App is connected to its command sink before it is set up.
  app_->connect(commands);
  set_up_app(*app_, std::move(bindings), keybinding_warning, settings);
}

// Defined here rather than in the header because App, TypeAhead and DrawContext are only
// forward-declared there, and the unique_ptr members need complete types to be destroyed.
FrontDoor::FrontDoor(FrontDoor&&) noexcept = default;
FrontDoor& FrontDoor::operator=(FrontDoor&&) noexcept = default;
FrontDoor::~FrontDoor() = default;

std::expected<bool, FrontendError> FrontDoor::settle(Outcome outcome) {
  // Errors pass through untouched; an Unchanged outcome leaves an owed frame owed rather than
  // clearing it, so only a drawn frame pays.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->screen == Screen::Changed) redraw_owed_ = true;
  return outcome->quit;
}

std::expected<void, FrontendError> FrontDoor::request_initial_state() {
  // A frame is owed before the requests go out, even when one of them fails.
  redraw_owed_ = true;
  return nimb::tui::request_initial_state(*app_);
}

std::size_t FrontDoor::queued_event_count(const ChannelReceiver<InboundEvent>& events,
                                          const std::optional<InboundEvent>& held) const {
  // Only whether an event is held counts, not the event itself.
  return nimb::tui::queued_event_count(events, held.has_value());
}

FrontDoor::ClassifiedInput FrontDoor::classify_input(InputEvent input, std::size_t queued) {
  return nimb::tui::classify_input(std::move(input), *app_, queued);
}

std::expected<bool, FrontendError> FrontDoor::apply_event(InboundEvent& event) {
  auto applied = settle(app_->apply(Action::Event{std::move(event.event)}));
  // An error or a quit returns at once, so kept inputs are not replayed into a session that is
  // ending.
  if (!applied || *applied) return applied;
  // The event may be the one the composer waited for.
  return settle(apply_type_ahead(*type_ahead_, *app_, now()));
}

std::expected<bool, FrontendError> FrontDoor::cancel_or_deny(bool ctrl_c) {
  // shown never answers Unchanged, so every cancel or deny asks for a frame.
  return settle(shown(app_->cancel_or_deny(ctrl_c)));
}

std::expected<bool, FrontendError> FrontDoor::poll_session_picker() {
  return settle(app_->poll_session_picker(now()));
}

std::expected<bool, FrontendError> FrontDoor::dispatch_input(ClassifiedInput input) {
  return settle(nimb::tui::deliver_input(std::move(input), *app_, *type_ahead_, now()));
}

bool FrontDoor::tick_activity() {
  // A frame is owed only when the tick reports that the animation moved.
  if (!app_->tick_activity()) return false;
  redraw_owed_ = true;
  return true;
}

bool FrontDoor::activity_live() const { return app_->activity_live(); }

bool FrontDoor::awaits_reply() const { return nimb::tui::awaits_reply(app_->state); }

std::optional<Instant> FrontDoor::session_picker_refresh_at() const {
  const SessionPicker* picker = app_->overlays.find<SessionPicker>();
  // No refresh time without a picker or while the App says the picker may not poll.
  if (picker == nullptr || !app_->session_picker_may_poll()) return std::nullopt;
  return picker->due_at();
}

bool FrontDoor::redraw_requested() const { return redraw_owed_; }

std::expected<void, FrontendError> FrontDoor::draw_frame() {
  term::Terminal* terminal = terminal_();
  // With the terminal given back nothing is drawn, the owed flag stays set, and the call still
  // reports success.
  if (terminal == nullptr) return {};
  auto drawn = nimb::tui::draw_app_frame(*app_, *terminal, *draw_context_);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  // A drawn frame pays what was owed, unless recording it moved the browse selection and a second
  // frame is needed; a failed draw returns above and leaves the flag untouched.
  redraw_owed_ = *drawn == Screen::Changed;
  return {};
}

// Steady clock time, so changes to the wall clock do not move deadlines.
Instant FrontDoor::now() const { return std::chrono::steady_clock::now(); }

std::expected<bool, FrontendError> FrontDoor::close_connection() {
  // A close that errors returns before drawing; otherwise one frame is drawn, and a draw error
  // outranks the quit answer.
  auto applied = settle(app_->apply(Action::ConnectionClosed{}));
  if (!applied) return applied;
  if (auto shown = draw_frame(); !shown) return std::unexpected(std::move(shown.error()));
  return *applied;
}

std::string FrontDoor::partial_response_notice() const {
  return format_partial_response(app_->state);
}

std::vector<std::string> FrontDoor::unsent_queue_lines() const {
  return format_unsent_queue_items(app_->state, app_->queue_submitter.deferred());
}

}  // namespace nimb::tui
