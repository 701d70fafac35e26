// The client's top-level record for one session: the reducer's state, the composer, every overlay,
// the transcript view, the status text and what the last drawn frame left for input. The front
// door owns it, and its public methods are the ones the front door's roads call (input dispatch,
// the mouse and the frame draw among them). Actions go through `apply` (a dry run, the reducer,
// the views repaired, the effects run), but for the few that must reduce in their own order
// (docs/ARCHITECTURE.md, "Where the state changes"); every command leaves through `run_effects`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/command_completion.hpp"
#include "controller/command_sink.hpp"
#include "controller/drawn_frame.hpp"
#include "controller/handled.hpp"
#include "controller/input_routing.hpp"
#include "controller/overlay_stack.hpp"
#include "controller/queue_submitter.hpp"
#include "controller/transcript_browser.hpp"
#include "editor/prompt_editor.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/terminal.hpp"
#include "overlays/detail_view.hpp"
#include "overlays/file_picker.hpp"
#include "overlays/theme.hpp"
#include "render/layout_cache.hpp"
#include "render/transcript_scroll.hpp"
#include "runtime/clipboard.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/hydration_profile.hpp"
#include "runtime/input_event.hpp"
#include "runtime/wait.hpp"
#include "runtime/writer.hpp"
#include "screen/commands.hpp"
#include "screen/composer_layout.hpp"
#include "screen/frame_regions.hpp"
#include "screen/input_owner.hpp"
#include "screen/keybindings.hpp"
#include "screen/prompt_history.hpp"
#include "state/action.hpp"
#include "state/app_state.hpp"
#include "state/effect.hpp"
#include "state/exit_report.hpp"
#include "text/overlay_row_map.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"
#include "transcript/tool_detail.hpp"

namespace nimb::tui {

// The status line's feedback never grows past this many bytes.
inline constexpr std::size_t kStatusMaxBytes = 1024;

inline constexpr std::string_view kSelectionIncompleteText =
    "Session selection did not complete; refresh and try again.";
// Session commands and the picker's selection wait until the session is idle.
inline constexpr std::string_view kSessionCommandsWaitText =
    "Wait for the current operation before using session commands.";

// Shown while the cancel of the running command waits for its answer: a backend that never
// answers must not keep the user in.
inline constexpr std::string_view kCancellingStatusText = "Cancelling… Ctrl-C again quits.";

// What an answer or a cancellation addresses.
struct DecisionTarget {
  enum class Kind : std::uint8_t { Approval = 0, Trust = 1, RunningCommand = 2, None = 3 };
  Kind kind = Kind::None;
  std::string id;  // call id, trust request id or command id; empty for None

  bool operator==(const DecisionTarget&) const = default;
};

// The active command as a frame draw first saw it.
struct PromptTimer {
  std::string command_id;
  Instant started;
};

namespace testing {
struct AppInternals;
}  // namespace testing

class App {
 public:
  // The record at the start of a session, with the system clipboard behind `clipboard`.
  App();
  explicit App(std::unique_ptr<ClipboardAccess> clipboard_access);

  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() = default;

  // Where commands go from now on: the session's writer and the negotiated frame limit.
  void connect(CommandSink commands) { commands_ = commands; }

  // Surfaces and input.
  ActiveSurface overlay_surface() const;
  InputOwner input_owner() const;
  // The drawn layout while it was drawn for the surface that is still shown.
  const DrawnLayout* drawn_layout_if_current() const;
  // The file picker shows a list the composer may pick from.
  bool file_picker_shown() const;

  // Decisions.
  std::optional<DecisionId> pending_decision_id() const;
  bool refusal_is_current() const;

  // Readiness, read from the state alone.
  bool prompt_submit_allowed() const;
  // The activity animation runs: the agent works and no configuration is waited for.
  bool activity_live() const;
  // The activity animation's step: true while it runs, and a frame is owed.
  bool tick_activity();
  // Time since the active command was first seen by a frame draw at `now`.
  std::optional<std::chrono::nanoseconds> active_prompt_elapsed(Instant now);

  // Overlays.
  // Draws the open overlay in its area over the base screen and records it in `record`: the key
  // help alone when it is open, else nothing while a question waits. `version` ends the key
  // help's page.
  void draw_overlay(term::Frame& frame, const ResolvedPalette& palette, std::string_view version,
                    DrawnFrame& record);
  // A click on row `row` of the list the last frame drew for `surface`: selects it as the movement
  // keys would, only while the overlay still shows what was clicked; true when taken. It never
  // applies, sends, closes or redraws anything.
  bool select_overlay_row(ActiveSurface surface, std::size_t row);
  // The key help's share of an input: Ctrl+G opens or closes it, and while it is open it takes
  // every input; none when the input is not its own.
  std::optional<Outcome> handle_key_help(InputEvent& input, Instant now);

  // A notice from start-up (cut like the status) held on the status line over whatever the
  // status becomes meanwhile, until the user's first input releases it.
  void hold_startup_notice(std::string_view text);
  // True when a notice was held.
  bool release_startup_notice();
  // What the status line shows: the held start-up notice, else the status.
  const std::optional<std::string>& shown_status() const {
    return startup_notice ? startup_notice : status;
  }

  // Applies the action and keeps the views consistent with the new state; true once the backend
  // stream was reported closed.
  std::expected<bool, FrontendError> apply_action(Action action);
  // The same, with whether the session ends. The screen always counts as changed: what reached
  // the reducer owes a frame, and a frame that finds nothing new writes nothing. A refusal by the
  // dry run owes one too, for the status it writes.
  Outcome apply(Action action);

  // Esc (`ctrl_c` false) and Ctrl+C: a refusal shown for the current target quits; with nothing
  // to cancel, or a cancel already asked for and not answered, Ctrl+C quits and Esc does nothing;
  // otherwise the pending decision is denied or the active prompt cancelled, unless that frame
  // does not fit. True asks the session to end.
  std::expected<bool, FrontendError> cancel_or_deny(bool ctrl_c);
  // A session-level request: checked by the dry run, applied, and the composer cleared when it
  // was used. A refused startup history request ends the run.
  std::expected<bool, FrontendError> run_session_command(Action action);
  // The session picker's page requests may go: the session idle, and nothing in flight that the
  // reducer's session guard would refuse (a metadata refresh, statistics or a history page).
  bool session_picker_may_poll() const;
  // Sends the open session picker's due get_sessions request while nothing else blocks; the screen
  // is unchanged when none went.
  Outcome poll_session_picker(Instant now);

  // Key dispatch.
  // One item of terminal input, handed to whoever owns it: the open question, else the first open
  // overlay, else the composer. `now` times the session picker's search. True asks the session
  // to end. A pasted text is wiped once handled.
  Outcome handle_key(InputEvent input, Instant now);
  // Forgets what the last frame showed (the record, the marks the overlays keep on their lists
  // and the completion's highlighted label), so that confirming keys, clicks and answers wait for
  // the next frame.
  void forget_drawn_frame();
  // Copy, cut or paste between the composer and the clipboard.
  void handle_clipboard_key(KeyEditClass operation);

  // Scrolls, and asks for older or newer history when the scroll runs past the loaded part.
  std::expected<bool, FrontendError> scroll_transcript(ScrollCommand command);
  // Moves the browse selection onto a foldable row in view, or ends browsing when there is none.
  void keep_browse_selection_in_view();

  ResolvedPalette resolved_palette() const;
  // The file picker follows the composer; project-file discovery is on while it wants files.
  // Changed when that changed what the screen shows.
  std::expected<Screen, FrontendError> sync_file_picker();
  // Inserts the file picker's choice for the key; true when the picker took the key.
  bool accept_file_reference(const term::KeyEvent& key);

  // Fields, in the order of the record.
  TranscriptBrowser browser;
  PromptEditor composer;
  ComposerLayoutCache composer_layout;
  std::optional<std::uint64_t> decision_highlight;
  OverlayStack overlays;
  DrawnFrame drawn;
  FilePicker file_picker;
  AppState state;
  DecisionTarget refused_target;
  TranscriptScroll scroll;
  KeyBindings keybindings;
  TranscriptLayoutCache layout_cache;
  PromptHistory prompt_history;
  QueueSubmitter queue_submitter;
  std::optional<std::filesystem::path> preferences_path;
  std::optional<std::string> status;
  std::optional<std::string> startup_notice;
  std::optional<PromptTimer> prompt_timer;
  CommandCompletion completion;
  ThemeSelection theme;
  std::unique_ptr<ClipboardAccess> clipboard;
  std::uint64_t command_counter = 0;
  // Times the stages of history loading that applying backend events runs.
  hydration_profile::StageTimer stage_timer{steady_clock()};
  std::uint64_t events_applied = 0;
  bool monochrome = false;
  bool mouse_enabled = false;
  StartupLogo startup_logo = StartupLogo::Random;
  StartupLogo drawn_logo = StartupLogo::MavoBraille;
  // The concrete logo `Random` stands for in this run, resolved when the session started.
  StartupLogo run_logo = StartupLogo::MavoBraille;
  // Only grows; the spinner takes it modulo its phases.
  std::uint64_t activity_frame = 0;

 private:
  // The App's own steps, which its handlers, the overlays' keys and the effects take; the tests
  // reach them through `testing::AppInternals`.
  friend struct testing::AppInternals;
  struct KeyOn;

  const CommandSink& commands() const { return commands_; }
  // After a session switch: the transcript view starts over, following the tail.
  void reset_transcript_views();

  DecisionTarget decision_target() const;
  bool drawn_decision_is_approval(std::string_view call_id) const;
  bool drawn_decision_is_trust(std::string_view request_id) const;
  bool run_editability() const;
  bool prompt_running_steerable() const;
  // Status text, cut on a character boundary to its byte bound.
  void set_status(std::string_view text);
  // "; " and the text after the shown status (no separator without one), whole characters only,
  // within the bound.
  void append_status(std::string_view text);
  void clear_status() { status.reset(); }
  // Executes the effects in order; fed-back actions append theirs at the back. True once the
  // backend stream was reported closed.
  std::expected<bool, FrontendError> run_effects(Effects effects);

  // Which commands a dry run measures: every one, or only those that nothing answers when they
  // do not fit (the others release what waits on them when they are sent, see OversizeAnswer).
  enum class Measured : std::uint8_t { Every, Unanswered };
  // The dry run: reduces a copy of the state and measures the commands the action would send. A
  // refusal text when one does not fit; the App does not change.
  std::expected<std::optional<std::string>, FrontendError> preflight_action(
      const Action& action, std::string_view label, Measured measured = Measured::Every) const;
  // Shows what an edit of the composer dropped or refused, or clears the status once the text
  // changed.
  void report_edit_outcome(const EditOutcome& outcome);
  // A model picker request after its dry run; a refusal is shown and the picker stays.
  std::expected<bool, FrontendError> send_model_request(Action action);

  // Queue requests that carry the user's text: checked, written and acknowledged before the
  // reducer records them.
  std::expected<bool, FrontendError> submit_queue_item(
      Action action, std::chrono::nanoseconds ack_timeout = transport::kQueueSubmissionTimeout);

  // Slash commands and completion.
  // Runs a parsed command; `now` times the session picker's first request. True asks the
  // session to end.
  std::expected<bool, FrontendError> run_slash_command(SlashCommand command, Instant now);
  // Saves and reports the current theme, then forgets what the last frame showed.
  void apply_theme_choice();
  void choose_startup_logo(StartupLogo choice);
  void apply_startup_logo(StartupLogo choice, StartupLogo logo);
  // Whether the prompt command and the cancel that could stop it both fit, with the ids they will
  // get; a refusal text when one does not. The counter does not move.
  std::expected<std::optional<std::string>, FrontendError> check_prompt_frame(
      std::string_view text) const;
  // The same for the project initialization, when the reducer would start it.
  std::expected<std::optional<std::string>, FrontendError> check_init_frame() const;

  // The dry run of an incoming approval or trust request that will be denied at once.
  std::expected<std::optional<std::string>, FrontendError> preflight_automatic_denial(
      const Action& action) const;
  // The dry run of an answer to the pending decision.
  std::expected<std::optional<std::string>, FrontendError> preflight_decision_answer(
      const Action& action) const;
  // The dry run of `cancel_or_deny`'s denial or cancel: a refusal text when its frame does not fit.
  std::expected<std::optional<std::string>, FrontendError> preflight_cancel() const;
  // Sends an answer to the open question after its dry run; a refusal is remembered for the
  // question so that Esc or Ctrl+C on it again ends the session.
  std::expected<bool, FrontendError> answer_decision(Action answer);
  // A queued text went into the composer: the draft counts as recovered, and the status says what
  // was dropped from it, else is cleared.
  void queued_text_restored(std::uint64_t removed);
  // Keeps a queued text the composer could not take, and says so.
  void defer_queued_text(std::string text, std::optional<std::uint64_t> order);
  // Returns the oldest deferred text to the composer; whether there was one to try.
  bool restore_next_deferred_text();
  // Esc, the arrows, Tab and the submit keys while the completion popup offers candidates; true
  // when the key was taken.
  bool handle_completion_key(const term::KeyEvent& key);
  // Browse and navigation: what the browser borrows of the App, its notes and its requests.
  BrowseContext browse_context();
  void note_browse(BrowseNote note);
  // The dry run of what a scroll or a browse key asked for: true when refused, with the refusal
  // shown and a scroll that waited for the page dropped.
  std::expected<bool, FrontendError> refuse_browse_request(const BrowseRequest& request);
  // Sends it after its dry run.
  std::expected<bool, FrontendError> send_browse_request(BrowseRequest request);
  // A key of the transcript while a row is selected.
  std::expected<bool, FrontendError> handle_browse_key(const term::KeyEvent& key);
  // The effects of the next history request a pending scroll still needs.
  std::expected<Effects, FrontendError> continue_history_pull();
  // Local commands: prompt history, theme, logo and file references.
  void open_prompt_history();

  CommandSink commands_;

  // The first open overlay, decisions aside.
  std::optional<ActiveSurface> open_overlay() const;
  // The last frame is forgotten if it showed `surface`.
  void forget_drawn(ActiveSurface surface);
  void close_theme_and_logo_pickers();
  // Runs one effect; fed-back effects go to the back of `queue`.
  std::expected<void, FrontendError> run_effect(Effect effect, Effects& queue, bool& stream_closed);
  std::expected<void, FrontendError> send_command(const Effect& effect, Effects& queue);
  // Reduces an action the effects feed back and queues its effects.
  std::expected<void, FrontendError> feed_back(Action action, Effects& queue);
  void restore_queued_text(Effect::RestoreQueuedText restore);
  void restore_session_prompt(std::string_view text);
  void apply_session_tree_page(Effect::SessionTreePage page);
  // Opens the viewer on the exact detail that arrived, if its entry is still the one selected.
  void open_exact_detail(std::uint64_t entry_id);
  // Key dispatch.
  Outcome dispatch_to_owner(InputEvent& input, Instant now);
  std::expected<bool, FrontendError> route_composer_key(const term::KeyEvent& key, Instant now);
  // A key for the open overlay, which is there.
  Outcome route_overlay_key(const term::KeyEvent& key, Instant now);
  // A paste for the open overlay, which is there.
  void route_overlay_paste(std::string& text, Instant now);
  // Whether the key confirms something on the open overlay.
  bool confirms_on_open_overlay(const term::KeyEvent& key) const;
  // A paste for the composer.
  void paste_into_composer(std::string& text);
  // The question's keys: the highlight, the option keys and the hint.
  std::expected<bool, FrontendError> route_decision_key(const term::KeyEvent& key);
  // The composer's text goes to the prompt road while nothing runs.
  std::expected<bool, FrontendError> submit_prompt();
  // The composer's text queued as a steering (true) or follow-up message.
  std::expected<bool, FrontendError> queue_composer_text(bool steer);
  // The editor's own handling of a key, reported; true when the text changed.
  bool edit_composer(const term::KeyEvent& key);
  // The selection (or the cursor) replaced by a line feed.
  void insert_composer_newline();
  // "Prompt input is unavailable while Nimb is busy.", unless a refusal is shown.
  void refuse_busy_input();
  // Shows why an answer, a denial or a cancel was not sent and remembers it for the open question,
  // so that Esc or Ctrl+C on the same question ends the session. Always false: nothing to end yet.
  bool refuse_for_decision(std::string_view text);
  // After the reducer, before the effects run: the views made to agree with the new state. A
  // session selection that ended without a switch tells the picker why; what the last frame left
  // for input is forgotten when the question changed; a question closes every overlay, the
  // completion, the file picker, the detail view and browsing; a detail view or a browse
  // selection whose entry left the transcript ends; the scroll follows a history page, a
  // reanchored entry or a new transcript generation; a refusal shown for a question that has
  // gone, and a cancelling notice once the cancel is answered, leave the status line.
  void repair_views(bool follows_submission, const Effects& effects, bool fitted_denial,
                    const DecisionTarget& refused_before, std::uint64_t generation_before,
                    const std::optional<DecisionId>& decision_before);
};

// The action's client event counts as an applied backend event.
bool counts_as_applied_event(const Action& action);

// "Restored queued text after ignoring N unsafe terminal control character(s)."
std::string restored_queued_text_status(std::uint64_t removed);

// The built `pop_queue` command; a kind taken from the state always builds.
protocol::NimbTypedClientRpcCommands expect_pop_queue_command(protocol::CommandResult built);

}  // namespace nimb::tui
