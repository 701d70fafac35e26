// Running a slash command: local overlays and settings change here; everything that reaches the
// backend goes through an action, after the same checks a key would make.
#include <type_traits>
#include <utility>
#include <variant>

#include "controller/app.hpp"
#include "nimb/protocol/fatal.hpp"
#include "state/idle.hpp"

namespace nimb::tui {

namespace {

// Empty ids and ids longer than this are refused before any request is built; the refusal text
// below states the same number.
constexpr std::size_t kMaxSessionIdBytes = 4096;

bool holds_command(const AppState& state, ActiveCommandKind kind) {
  return state.active_command && state.active_command->kind == kind;
}

}  // namespace

// Quit returns true and locally handled branches return false; the others pass on the result of
// the action they apply.
std::expected<bool, FrontendError> App::run_slash_command(SlashCommand command, Instant now) {
  completion.dismiss();
  const auto show = [this](std::string_view text) {
    set_status(text);
    return std::expected<bool, FrontendError>(false);
  };
  // Applies a command that starts the agent, and clears the composer only when it did start.
  const auto start = [&](Action action, ActiveCommandKind kind) {
    // Captured before applying. The composer clears only if no command was active and one of the
    // expected kind is now active. For example, `/compact` while an Init runs keeps the text.
    const bool was_idle = !state.active_command;
    clear_status();
    auto applied = apply_action(std::move(action));
    if (applied && was_idle && holds_command(state, kind)) composer.clear();
    return applied;
  };
  // Commands that open an overlay clear the composer themselves, once `sent` has left the overlay
  // open: one refused before it opened keeps the text.
  const auto opened = [&](std::expected<bool, FrontendError> sent, bool open) {
    if (sent && open) composer.clear();
    return sent;
  };
  // Opens an overlay that shows the answer of `action`.
  const auto open_with = [&](Action action) {
    // Callers open the overlay first, so `open` is always true here. Because `opened` tests only
    // for an error, the composer clears whatever bool the action returned.
    return opened(apply_action(std::move(action)), true);
  };

  // The final `static_assert` turns any slash command without a branch into a compile error.
  return std::visit(
      [&](auto& kind) -> std::expected<bool, FrontendError> {
        using K = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, SlashCommand::Help>) {
          // The overlay opens before the request, so the answer has a place to appear.
          overlays.open<CommandsOverlay>();
          return open_with(Action::RequestCommands{});
        } else if constexpr (std::is_same_v<K, SlashCommand::Init>) {
          // An error from the frame check is returned as is; a refusal text is only shown, and
          // nothing starts.
          auto refusal = check_init_frame();
          if (!refusal) return std::unexpected(std::move(refusal.error()));
          if (*refusal) return show(**refusal);
          return start(Action::InitProject{}, ActiveCommandKind::Init);
        } else if constexpr (std::is_same_v<K, SlashCommand::History>) {
          // History opens only when a prompt could be submitted; the composer is cleared before
          // the overlay opens.
          if (!prompt_submit_allowed())
            return show("Prompt history is unavailable while Nimb is busy.");
          composer.clear();
          open_prompt_history();
          return false;
        } else if constexpr (std::is_same_v<K, SlashCommand::Update>) {
          // KeyHelp opens either way; the status is written only while `refusal_is_current()` is
          // false.
          if (!refusal_is_current()) {
            set_status("External update only: run nimb update --check after quitting.");
          }
          overlays.open<KeyHelp>(KeyHelp{input_owner(), 0, 0, true});
          forget_drawn_frame();
          return false;
        } else if constexpr (std::is_same_v<K, SlashCommand::Theme>) {
          composer.clear();
          overlays.close<LogoPicker>();
          // A null theme opens the picker on the current theme. A chosen dark theme is also kept
          // as `last_dark`.
          if (kind.theme == nullptr) {
            overlays.open<ThemePicker>(ThemePicker::open(*theme.current));
            forget_drawn_frame();
            return false;
          }
          theme.current = kind.theme;
          if (kind.theme->dark) theme.last_dark = kind.theme;
          apply_theme_choice();
          return false;
        } else if constexpr (std::is_same_v<K, SlashCommand::Logo>) {
          composer.clear();
          // Each picker command closes the other picker before opening its own.
          overlays.close<ThemePicker>();
          if (!kind.logo) {
            overlays.open<LogoPicker>(LogoPicker::open(startup_logo, drawn_logo, run_logo));
            forget_drawn_frame();
            return false;
          }
          choose_startup_logo(*kind.logo);
          return false;
        } else if constexpr (std::is_same_v<K, SlashCommand::Mode>) {
          clear_status();
          return apply_action(Action::SetMode{kind.mode});
        } else if constexpr (std::is_same_v<K, SlashCommand::Context>) {
          overlays.open<ContextOverlay>();
          return open_with(Action::RefreshMetadata{});
        } else if constexpr (std::is_same_v<K, SlashCommand::Queue>) {
          overlays.open<QueueView>();
          return open_with(Action::RefreshQueue{});
        } else if constexpr (std::is_same_v<K, SlashCommand::Skills>) {
          std::optional<std::string> previous;
          // Keeps the selection of an already open skills view, so reopening it stays on the same
          // skill.
          if (const DiscoveryView* open = overlays.find<DiscoveryView>()) {
            if (const auto* skills = std::get_if<SkillsView>(&open->view)) {
              previous = skills->selected_name;
            }
          }
          // The report may be null before any skills have arrived; the view is then built with no
          // entries.
          const protocol::SkillCatalogSnapshot* report = state.skills_slot.report.get();
          DiscoveryView view =
              DiscoveryView::skills(report != nullptr ? &report->entries : nullptr);
          if (previous) {
            std::get<SkillsView>(view.view).selected_name = std::move(previous);
            view.sync_skill_selection(report);
          }
          overlays.open<DiscoveryView>(std::move(view));
          clear_status();
          return open_with(Action::RequestSkills{});
        } else if constexpr (std::is_same_v<K, SlashCommand::Mcp>) {
          overlays.open<DiscoveryView>(DiscoveryView{McpView{}});
          clear_status();
          return open_with(Action::RequestMcpStatus{});
        } else if constexpr (std::is_same_v<K, SlashCommand::Permissions>) {
          overlays.open<DiscoveryView>(DiscoveryView{PermissionsView{}});
          clear_status();
          return open_with(Action::RequestPermissions{kind.request});
        } else if constexpr (std::is_same_v<K, SlashCommand::ContextAuto>) {
          clear_status();
          return apply_action(Action::SetAutoCompaction{kind.on});
        } else if constexpr (std::is_same_v<K, SlashCommand::Compact>) {
          // The action is built twice: once for the preflight check and once to start it.
          auto refusal = preflight_action(Action::Compact{kind.instructions}, "compaction command");
          if (!refusal) return std::unexpected(std::move(refusal.error()));
          if (*refusal) return show(**refusal);
          return start(Action::Compact{kind.instructions}, ActiveCommandKind::Compact);
        } else if constexpr (std::is_same_v<K, SlashCommand::Quit>) {
          return true;
        } else if constexpr (std::is_same_v<K, SlashCommand::Model>) {
          // Every model subcommand is refused here while `idle_for_change` is false.
          if (!idle_for_change(state)) {
            return show("Wait for the current operation before changing models.");
          }
          return std::visit(
              [&](const auto& model) -> std::expected<bool, FrontendError> {
                using M = std::remove_cvref_t<decltype(model)>;
                if constexpr (std::is_same_v<M, ModelCommand::OpenPicker>) {
                  auto sent = send_model_request(Action::OpenModelPicker{});
                  // The composer clears only if the picker is open after the request.
                  return opened(std::move(sent), overlays.contains<ModelPicker>());
                } else if constexpr (std::is_same_v<M, ModelCommand::ShowProvider>) {
                  // Falls back to "unknown" when no provider is recorded.
                  std::string text = "Provider: " + state.provider.value_or("unknown");
                  if (state.model_catalog_refetch) {
                    text += " (last confirmed; use /model to refresh)";
                  }
                  return show(text);
                } else if constexpr (std::is_same_v<M, ModelCommand::Configure>) {
                  return send_model_request(Action::ConfigureModel{model.configuration});
                } else if constexpr (std::is_same_v<M, ModelCommand::NotModelCommand>) {
                  protocol::fatal("the parser routes only model commands to the model parser");
                } else {
                  static_assert(std::is_same_v<M, ModelCommand::Usage>,
                                "a model subcommand without its branch");
                  return show(model.text);
                }
              },
              kind.command.value);
        } else if constexpr (std::is_same_v<K, SlashCommand::Session>) {
          // Every session subcommand is refused while the session is not idle.
          if (!session_idle(state)) return show(kSessionCommandsWaitText);
          return std::visit(
              [&](const auto& session) -> std::expected<bool, FrontendError> {
                using S = std::remove_cvref_t<decltype(session)>;
                if constexpr (std::is_same_v<S, SessionCommand::ResumePicker>) {
                  const auto typed =
                      commands::parse_slash_command(composer.text(), state.commands_catalog);
                  // Clears the composer only when its text parses to this same command.
                  if (typed && *typed == command) composer.clear();
                  overlays.open<SessionPicker>(now);
                  // Polls right after opening, so a search that is due goes out at once.
                  return quits(poll_session_picker(now));
                } else if constexpr (std::is_same_v<S, SessionCommand::Resume>) {
                  if (session.session_id.empty() ||
                      session.session_id.size() > kMaxSessionIdBytes) {
                    return show("Session ID is empty or exceeds the 4096-byte limit.");
                  }
                  return run_session_command(Action::SelectSession{session.session_id});
                } else if constexpr (std::is_same_v<S, SessionCommand::New>) {
                  return run_session_command(Action::NewSession{});
                } else if constexpr (std::is_same_v<S, SessionCommand::Name>) {
                  return run_session_command(Action::SetSessionName{session.name});
                } else if constexpr (std::is_same_v<S, SessionCommand::Clone>) {
                  return run_session_command(Action::CloneSession{});
                } else if constexpr (std::is_same_v<S, SessionCommand::Tree>) {
                  return run_session_command(Action::RequestSessionTree{});
                } else if constexpr (std::is_same_v<S, SessionCommand::Unrevert>) {
                  return run_session_command(Action::UnrevertSessionTree{});
                } else if constexpr (std::is_same_v<S, SessionCommand::Connect>) {
                  // Connect uses `apply_action` directly rather than `run_session_command`, and
                  // clears the composer only if the panel opened.
                  auto sent = apply_action(Action::OpenConnectionPanel{});
                  return opened(std::move(sent), overlays.contains<ConnectionPanel>());
                } else if constexpr (std::is_same_v<S, SessionCommand::None>) {
                  protocol::fatal("classifier only returns supported session commands");
                } else {
                  static_assert(std::is_same_v<S, SessionCommand::Usage>,
                                "a session subcommand without its branch");
                  return show(session.text);
                }
              },
              kind.command.value);
        } else {
          static_assert(std::is_same_v<K, SlashCommand::Invalid>,
                        "a slash command without its branch");
          // An invalid command only shows its text; the composer is kept.
          return show(kind.text);
        }
      },
      command.value);
}

}  // namespace nimb::tui
