// Slash commands: the usage table of the commands the client implements, the command catalog that
// merges the backend's descriptors with the client's own "/theme" and "/logo", the parser that
// turns a composer text into a command, the completion candidates' texts, and the commands
// overlay of "/help".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimb/protocol/reports/command_descriptor.hpp"
#include "nimb/protocol/reports/model_catalog.hpp"
#include "nimb/protocol/reports/skills.hpp"
#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "nimb/term/key.hpp"
#include "nimb/term/text.hpp"
#include "overlays/model_picker.hpp"
#include "overlays/theme.hpp"
#include "screen/keybindings.hpp"
#include "state/action.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"
#include "text/startup_logo.hpp"

namespace nimb::tui {

// A session-level command, classified from its canonical text.
struct SessionCommand {
  struct ResumePicker {
    bool operator==(const ResumePicker&) const = default;
  };
  struct Resume {
    std::string session_id;
    bool operator==(const Resume&) const = default;
  };
  struct New {
    bool operator==(const New&) const = default;
  };
  struct Name {
    std::string name;  // empty: clear the name
    bool operator==(const Name&) const = default;
  };
  struct Clone {
    bool operator==(const Clone&) const = default;
  };
  struct Tree {
    bool operator==(const Tree&) const = default;
  };
  struct Unrevert {
    bool operator==(const Unrevert&) const = default;
  };
  struct Connect {
    bool operator==(const Connect&) const = default;
  };
  struct Usage {
    std::string text;
    bool operator==(const Usage&) const = default;
  };
  // Never produced for the names routed to the classifier.
  struct None {
    bool operator==(const None&) const = default;
  };

  std::variant<ResumePicker, Resume, New, Name, Clone, Tree, Unrevert, Connect, Usage, None> value;

  bool operator==(const SessionCommand&) const = default;
};

// A command of the composer.
struct SlashCommand {
  struct Help {
    bool operator==(const Help&) const = default;
  };
  struct Init {
    bool operator==(const Init&) const = default;
  };
  struct History {
    bool operator==(const History&) const = default;
  };
  struct Update {
    bool operator==(const Update&) const = default;
  };
  // No theme: open the picker.
  struct Theme {
    const ::nimb::tui::Theme* theme = nullptr;
    bool operator==(const Theme&) const = default;
  };
  // No logo: open the picker.
  struct Logo {
    std::optional<StartupLogo> logo;
    bool operator==(const Logo&) const = default;
  };
  struct Mode {
    protocol::AgentMode mode = protocol::AgentMode::Build;
    bool operator==(const Mode&) const = default;
  };
  struct Context {
    bool operator==(const Context&) const = default;
  };
  struct Queue {
    bool operator==(const Queue&) const = default;
  };
  struct Skills {
    bool operator==(const Skills&) const = default;
  };
  struct Mcp {
    bool operator==(const Mcp&) const = default;
  };
  struct Permissions {
    PermissionsRequest request = PermissionsRequest::Read;
    bool operator==(const Permissions&) const = default;
  };
  struct ContextAuto {
    bool on = false;
    bool operator==(const ContextAuto&) const = default;
  };
  struct Compact {
    std::optional<std::string> instructions;
    bool operator==(const Compact&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  struct Model {
    ModelCommand command;
    bool operator==(const Model&) const = default;
  };
  struct Session {
    SessionCommand command;
    bool operator==(const Session&) const = default;
  };
  // The text to show in the status line.
  struct Invalid {
    std::string text;
    bool operator==(const Invalid&) const = default;
  };

  std::variant<Help, Init, History, Update, Theme, Logo, Mode, Context, Queue, Skills, Mcp,
               Permissions, ContextAuto, Compact, Quit, Model, Session, Invalid>
      value;

  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&value);
  }

  bool operator==(const SlashCommand&) const = default;
};

// One row of the completion popup: a catalog command or a skill of the retained skill catalog.
struct CompletionCandidate {
  enum class Kind : std::uint8_t { Command, Skill };
  Kind kind = Kind::Command;
  const protocol::CommandDescriptor* command = nullptr;  // for Command
  const protocol::SkillCatalogEntry* skill = nullptr;    // for Skill

  bool operator==(const CompletionCandidate&) const = default;
};

namespace commands {

inline constexpr std::string_view kSkillPrefix = "/skill:";
inline constexpr std::string_view kOverlayTitle = " Commands ";
inline constexpr std::string_view kOverlayFooter = " ↑↓ PgUp/PgDn • r refresh • Esc close ";
inline constexpr std::string_view kOverlayLoading = "Loading commands…";
inline constexpr std::string_view kUpdatePopupDescription =
    "Show external update instructions (no install or restart)";
inline constexpr std::string_view kUpdateOverlayDescription =
    "Show external update and matching Zarn rebuild instructions (no installation).";
inline constexpr std::string_view kLogoDescription = "Preview or choose a startup logo";
inline constexpr std::int64_t kThemeOrder = 58;

// The usage text of a command the client implements; none for any other name (exact match).
std::optional<std::string_view> usage_for(std::string_view name) noexcept;
bool has_usage(std::string_view name) noexcept;
// Every name of the usage table, in its order.
std::vector<std::string_view> usage_names();

// The built-in descriptors: the theme catalog's "/theme" and "/logo" right after it.
const protocol::CommandDescriptor& theme_descriptor();
const protocol::CommandDescriptor& logo_descriptor();

// The backend's descriptors in the order received, without one named "theme", with the built-in
// "/theme" and (unless the backend has a "logo") "/logo" placed by their order.
std::vector<const protocol::CommandDescriptor*> command_catalog(
    const std::vector<protocol::CommandDescriptor>* backend);

// The composer text as a command; none for a text that is an ordinary prompt.
std::optional<SlashCommand> parse_slash_command(std::string_view text,
                                                const CommandCatalog& catalog);
// The canonical text ("/name rest") of a session command.
SessionCommand classify_session_command(std::string_view text);
// "Unknown command: <word>. Use /help."
SlashCommand unknown_command(std::string_view word);

// "/skill:" and the skill's name, or the descriptor's slash command.
std::string skill_command_label(const CompletionCandidate& candidate);
// The popup's description of a candidate, display-safe.
std::string entry_description(const CompletionCandidate& candidate);

// The commands overlay's lines: each implemented command with its usage, description and aliases,
// the fixed help lines, and the key bindings.
std::vector<term::Line> overlay_lines(const std::vector<protocol::CommandDescriptor>* backend,
                                      const KeyBindings& bindings, const ResolvedPalette& palette);
// Draws the overlay into `area` with the line `selected` (capped at the last) at the top.
void draw_overlay(term::Buffer& buffer, term::Rect area, const AppState& state,
                  const KeyBindings& bindings, const ResolvedPalette& palette,
                  std::uint64_t selected);

}  // namespace commands
}  // namespace nimb::tui
