// The client's one front door: the session reaches the App only through it. It starts the App from
// what the session read, sends the initial requests, takes the main loop's backend events and
// terminal inputs, steps the activity animation, draws frames, says whether a frame is owed, and
// gives the lines the session prints once the terminal is back.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/command_sink.hpp"
#include "controller/handled.hpp"
#include "controller/input_routing.hpp"
#include "nimb/term/terminal.hpp"
#include "overlays/theme.hpp"
#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/input_event.hpp"
#include "runtime/wait.hpp"
#include "screen/keybindings.hpp"
#include "state/inbound_event.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui {

class App;
class TypeAhead;
struct DrawContext;

// The preferences, colour and mouse switches a session starts with.
struct SessionSettings {
  std::optional<std::filesystem::path> preferences_path;
  ThemeSelection theme;
  StartupLogo startup_logo = StartupLogo::Random;
  // The concrete logo `Random` stands for in this run, resolved once when it starts.
  StartupLogo run_logo = StartupLogo::Classic;
  // The logo drawn: the preference, or for `Random` the run's logo.
  StartupLogo effective_logo = StartupLogo::Classic;
  bool monochrome = false;
  bool mouse_enabled = true;
  // Why the preferences file did not read: the defaults are in use and no choice is saved over it.
  std::optional<std::string> preferences_notice;
};

// The App as a session starts it: the key bindings and the settings, and as its first status text
// the keybinding warning, else why the preferences did not read. That text is held on the status
// line until the user's first input: the initial requests clear the status as they go out.
void set_up_app(App& app, KeyBindings bindings,
                const std::optional<std::string>& keybinding_warning,
                const SessionSettings& settings);

// The initial requests, each awaited before the next: the latest history page, then the
// connection catalog, the model catalog, the command list, the backend state and the skills.
std::expected<void, FrontendError> request_initial_state(App& app);

class FrontDoor {
 public:
  using ClassifiedInput = nimb::tui::ClassifiedInput;
  // The terminal a frame is drawn on; none once it was given back (a panic hook may have), and
  // then nothing is drawn.
  using TerminalSource = std::function<term::Terminal*()>;

  // The App set up (see `set_up_app`) with its commands going to `commands`; frames are drawn on
  // `terminal` with `backend_version` on the welcome screen and the key help.
  FrontDoor(CommandSink commands, KeyBindings bindings,
            const std::optional<std::string>& keybinding_warning, const SessionSettings& settings,
            std::string backend_version, TerminalSource terminal);
  FrontDoor(FrontDoor&&) noexcept;
  FrontDoor& operator=(FrontDoor&&) noexcept;
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;
  ~FrontDoor();

  std::expected<void, FrontendError> request_initial_state();

  // What the main loop asks (session/event_loop.hpp).
  std::size_t queued_event_count(const ChannelReceiver<InboundEvent>& events,
                                 const std::optional<InboundEvent>& held) const;
  ClassifiedInput classify_input(InputEvent input, std::size_t queued);
  // The event's client event as an Event action; the composer then takes what was typed for it
  // while it waited. True once the backend stream was reported closed.
  std::expected<bool, FrontendError> apply_event(InboundEvent& event);
  std::expected<bool, FrontendError> cancel_or_deny(bool ctrl_c);
  std::expected<bool, FrontendError> poll_session_picker();
  std::expected<bool, FrontendError> dispatch_input(ClassifiedInput input);
  bool tick_activity();
  bool activity_live() const;
  bool awaits_reply() const;
  std::optional<Instant> session_picker_refresh_at() const;
  bool redraw_requested() const;
  std::expected<void, FrontendError> draw_frame();
  Instant now() const;

  // The end. The backend's output has ended: the App learns it and one frame shows it.
  std::expected<bool, FrontendError> close_connection();
  // "nimb-tui: backend stream ended unexpectedly" and the newest assistant text, if any.
  std::string partial_response_notice() const;
  // One line per queued or deferred text that was never sent.
  std::vector<std::string> unsent_queue_lines() const;

 private:
  // Marks a frame as owed unless the handler left the screen unchanged; whether to quit.
  std::expected<bool, FrontendError> settle(Outcome outcome);

  std::unique_ptr<App> app_;
  std::unique_ptr<TypeAhead> type_ahead_;
  std::unique_ptr<DrawContext> draw_context_;
  TerminalSource terminal_;
  // A frame is owed: every handler on the front door's road asks for one unless it says the
  // screen is unchanged, and a frame drawn pays it.
  bool redraw_owed_ = true;
};

}  // namespace nimb::tui
