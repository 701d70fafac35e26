// The slash-command table, catalog, parser and the commands overlay.
#include "screen/commands.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "nimb/protocol/wire/runtime.hpp"
#include "nimb/term/block.hpp"
#include "nimb/term/paragraph.hpp"
#include "overlays/overlay_draw.hpp"
#include "text/display_safe.hpp"
#include "text/overlay_area.hpp"
#include "text/ui.hpp"

namespace nimb::tui::commands {

namespace {

using protocol::CommandDescriptor;

// Each name here is one the parser accepts, since has_usage checks this table; its text is what
// usage_error quotes. The overlay lists only catalog entries that have a row here, in catalog
// order rather than this table's order, while usage_names keeps this table's order.
constexpr auto kUsages = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"help", "/help"},
    {"init", "/init"},
    {"plan", "/plan"},
    {"build", "/build"},
    {"quit", "/quit"},
    {"history", "/history"},
    {"queue", "/queue"},
    {"skills", "/skills"},
    {"mcp", "/mcp"},
    {"connect", "/connect"},
    {"tree", "/tree"},
    {"clone", "/clone"},
    {"new", "/new"},
    {"unrevert", "/unrevert"},
    {"logo", "/logo [name]"},
    {"theme", "/theme [name]"},
    {"update", "/update [check|install]"},
    {"context", "/context [auto on|off]"},
    {"compact", "/compact [instructions]"},
    {"model", "/model [provider::model] [effort|-]"},
    {"provider", "/provider [name]"},
    {"permissions", "/permissions [ask|yolo]"},
    {"resume", "/resume [session-id]"},
    {"name", "/name <display name> | /name --clear"},
});

// overlay_lines picks entries by position: index 0 is drawn in the accent style, and the empty
// index 4 is replaced by the theme-toggle chord label plus kThemeToggleHelp. Moving entries means
// changing those index checks too.
constexpr std::array<std::string_view, 9> kFixedHelp{
    "@ project files",
    "Type @ to find paths; ↑↓ select, Enter insert (not submit).",
    "Tab fuzzy/tree; ←/→ folders; Esc close; Tab at a dismissed reference refreshes.",
    "Only paths are inserted. Limited snapshots may omit files; discovery stays in Python.",
    "",  // the theme toggle's line, built with its chord label
    "Ctrl+G shows the resolved shortcuts for the focused workflow.",
    "Mouse navigation is on by default; NIMB_TUI_MOUSE=0 disables it.",
    "Wheel scrolls; click selects; Enter activates. Outside click closes a popup.",
    "Approvals/trust remain keyboard-only. Drag selection and copy are not implemented.",
};
// Starts with a space because it is appended directly after the chord label.
constexpr std::string_view kThemeToggleHelp =
    " toggles Paper / last dark theme. /theme previews; Enter applies, Esc restores.";

// Checks plain ASCII ranges, so the result does not depend on the locale, and no byte of a
// multi-byte UTF-8 sequence can pass.
bool ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

SlashCommand invalid(std::string text) { return {SlashCommand::Invalid{std::move(text)}}; }

SlashCommand usage_error(std::string_view name) {
  // Dereferences usage_for unchecked, so name must have a kUsages row; parse_slash_command checks
  // has_usage before command_for can reach here.
  return invalid("Usage: " + std::string(*usage_for(name)));
}

// The text after the first word, without the white space around it.
std::string_view rest_after(std::string_view trimmed, std::string_view token) {
  // token is the first word of the already-trimmed text, so trimmed begins with it. For example,
  // "/theme  dark" becomes "  dark" and then "dark".
  return trim_white_space(trimmed.substr(token.size()));
}

// Whether an unrecognised slash word alone reads as a mistyped command rather than a prompt.
bool looks_like_command(std::string_view name) noexcept {
  // "foo-bar" passes. "9lives", "-x", "foo_bar" and an empty name (a lone "/") do not, and so they
  // stay prompts.
  if (name.empty() || !ascii_letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return ascii_letter(c) || c == '-'; });
}

// The name a catalog descriptor gives the typed token, compared ASCII case-insensitively.
std::optional<std::string> catalog_name(std::string_view token, const CommandCatalog& backend) {
  // Matches the raw token, slash included, against each descriptor's slash command and then its
  // aliases; the first descriptor in catalog order wins. Its name, not its slash text, is returned
  // and must still pass has_usage.
  for (const CommandDescriptor* descriptor : command_catalog(backend.get())) {
    if (equal_ignoring_ascii_case(descriptor->slash_command, token)) return descriptor->name;
    for (const std::string& alias : descriptor->slash_aliases) {
      if (equal_ignoring_ascii_case(alias, token)) return descriptor->name;
    }
  }
  return std::nullopt;
}

// name is the lowercased command name, rest is the trimmed text after the first word, and
// canonical is "/" + name + " " + rest, or just "/" + name when rest is empty.
SlashCommand command_for(std::string_view name, std::string_view rest, std::string_view canonical) {
  const std::vector<std::string_view> words = white_space_words(rest);
  // Commands that take no argument turn any trailing text into a usage error.
  const auto bare = [&](SlashCommand command) {
    return rest.empty() ? std::move(command) : usage_error(name);
  };
  if (name == "help") return bare({SlashCommand::Help{}});
  if (name == "init") return bare({SlashCommand::Init{}});
  if (name == "history") return bare({SlashCommand::History{}});
  if (name == "queue") return bare({SlashCommand::Queue{}});
  if (name == "skills") return bare({SlashCommand::Skills{}});
  if (name == "mcp") return bare({SlashCommand::Mcp{}});
  if (name == "quit") return bare({SlashCommand::Quit{}});
  if (name == "plan") return bare({SlashCommand::Mode{protocol::AgentMode::Plan}});
  if (name == "build") return bare({SlashCommand::Mode{protocol::AgentMode::Build}});
  if (name == "logo") {
    if (words.empty()) return {SlashCommand::Logo{}};
    if (words.size() > 1) return usage_error(name);
    const auto logo = startup_logo::from_name(words.front());
    if (!logo) return invalid("Unknown startup logo. Use /logo to browse available logos.");
    return {SlashCommand::Logo{logo}};
  }
  if (name == "theme") {
    if (words.empty()) return {SlashCommand::Theme{}};
    if (words.size() > 1) return usage_error(name);
    const Theme* found = theme::find_theme(words.front());
    if (found == nullptr) return invalid("Unknown theme. Use /theme to browse Nimb themes.");
    return {SlashCommand::Theme{found}};
  }
  if (name == "permissions") {
    // The word is compared as typed, case-sensitively: "ASK" gives the usage error.
    if (rest.empty()) return {SlashCommand::Permissions{PermissionsRequest::Read}};
    if (rest == "ask") return {SlashCommand::Permissions{PermissionsRequest::SetAsk}};
    if (rest == "yolo") return {SlashCommand::Permissions{PermissionsRequest::SetYolo}};
    return usage_error(name);
  }
  if (name == "update") {
    // Both words are accepted, but the Update value carries nothing of which word was given.
    if (rest.empty() || rest == "check" || rest == "install") return {SlashCommand::Update{}};
    return usage_error(name);
  }
  if (name == "context") {
    if (words.empty()) return {SlashCommand::Context{}};
    // Only exactly "auto on" or "auto off", with any spacing between the two words.
    if (words.size() == 2 && words[0] == "auto" && (words[1] == "on" || words[1] == "off")) {
      return {SlashCommand::ContextAuto{words[1] == "on"}};
    }
    return usage_error(name);
  }
  if (name == "compact") {
    if (rest.empty()) return {SlashCommand::Compact{}};
    // The whole rest is kept as the instructions, inner spacing included.
    return {SlashCommand::Compact{std::string(rest)}};
  }
  if (name == "model" || name == "provider") {
    // The model picker parses the canonical text, so an alias or mixed-case name reaches it as
    // "/model …" or "/provider …".
    return {SlashCommand::Model{model_picker::parse_command(canonical)}};
  }
  // The remaining usage names (new, tree, clone, resume, connect, unrevert, name) fall through to
  // session classification of the canonical text.
  return {SlashCommand::Session{classify_session_command(canonical)}};
}

}  // namespace

// Linear search over the table; nullopt for any name without a row.
std::optional<std::string_view> usage_for(std::string_view name) noexcept {
  for (const auto& [key, usage] : kUsages) {
    if (key == name) return usage;
  }
  return std::nullopt;
}

bool has_usage(std::string_view name) noexcept { return usage_for(name).has_value(); }

std::vector<std::string_view> usage_names() {
  std::vector<std::string_view> names;
  names.reserve(kUsages.size());
  for (const auto& [name, usage] : kUsages) names.push_back(name);
  return names;
}

// The theme entry always comes from the theme catalog, never from the backend.
const CommandDescriptor& theme_descriptor() { return theme::catalog().command; }

const CommandDescriptor& logo_descriptor() {
  // Built once, on first use. Its order is one past theme's, so insert_by_order places it after
  // theme and after any entry whose order is at most that value.
  static const CommandDescriptor logo{
      "logo", std::string(kLogoDescription), "/logo", {}, theme_descriptor().order + 1};
  return logo;
}

// Holds pointers into *backend, so the result stays usable only while that vector is alive and
// unchanged. A null backend gives only the theme and logo entries.
std::vector<const CommandDescriptor*> command_catalog(
    const std::vector<CommandDescriptor>* backend) {
  std::vector<const CommandDescriptor*> catalog;
  if (backend != nullptr) {
    catalog.reserve(backend->size() + 2);
    for (const CommandDescriptor& descriptor : *backend) {
      // The backend's own theme entry is dropped in favour of the built-in one.
      if (descriptor.name != "theme") catalog.push_back(&descriptor);
    }
  }
  const auto insert_by_order = [&](const CommandDescriptor& builtin) {
    // The built-in goes before the first entry with a greater order, after any equal ones. For
    // example, with orders 1, 3, 5 and a builtin of order 3, the list becomes 1, 3, builtin, 5.
    const auto after = std::find_if(catalog.begin(), catalog.end(), [&](const auto* entry) {
      return entry->order > builtin.order;
    });
    catalog.insert(after, &builtin);
  };
  insert_by_order(theme_descriptor());
  const bool backend_logo = std::any_of(catalog.begin(), catalog.end(),
                                        [](const auto* entry) { return entry->name == "logo"; });
  // A logo entry from the backend takes the place of the built-in one.
  if (!backend_logo) insert_by_order(logo_descriptor());
  return catalog;
}

std::optional<SlashCommand> parse_slash_command(std::string_view text,
                                                const CommandCatalog& catalog) {
  // Text spanning lines is never a command; nullopt here means the text is not treated as a slash
  // command.
  if (text.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  const std::string_view trimmed = trim_white_space(text);
  const std::vector<std::string_view> words = white_space_words(trimmed);
  if (words.empty()) return std::nullopt;
  const std::string_view token = words.front();
  if (token.starts_with(kSkillPrefix)) return std::nullopt;

  const std::string lowered = ascii_lowercase(token);
  std::string name;
  // ":q" and "/exit", in any case, stand for quit without a catalog lookup.
  if (lowered == ":q" || lowered == "/exit") {
    name = "quit";
  } else {
    name = lowered.starts_with('/') ? lowered.substr(1) : lowered;
    // A "/" word naming a table entry is taken directly, so "/HELP" becomes help. Every other word
    // goes through the catalog, including /init, so init only works when the backend lists it, and
    // a bare "help" only matches if the backend lists it without a slash.
    if (!(token.starts_with('/') && has_usage(name) && name != "init")) {
      if (auto found = catalog_name(token, catalog)) {
        name = std::move(*found);
      } else if (lowered == "/init") {
        // /init missing from the catalog: plain "/init" says it is unavailable, while "/init x"
        // shows the usage.
        return rest_after(trimmed, token).empty()
                   ? invalid("/init is not available from this backend.")
                   : invalid("Usage: /init");
      } else if (trimmed.size() == token.size() && token.starts_with('/') &&
                 looks_like_command(name)) {
        return unknown_command(token);
      } else {
        return std::nullopt;
      }
    }
  }
  // Reached by catalog names that have no row in kUsages.
  if (!has_usage(name)) {
    return invalid(std::string(token) + " is not available in the Zarn TUI yet.");
  }
  const std::string_view rest = rest_after(trimmed, token);
  // Rebuilt from the lowercased name: "/MODEL  gpt" gives "/model gpt", with the rest's inner
  // spacing kept.
  std::string canonical = "/" + name;
  if (!rest.empty()) {
    canonical += ' ';
    canonical += rest;
  }
  return command_for(name, rest, canonical);
}

SessionCommand classify_session_command(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Exact matches on the whole trimmed text, so "/new x" misses here and later gets the /new
  // usage.
  if (trimmed == "/new") return {SessionCommand::New{}};
  if (trimmed == "/tree") return {SessionCommand::Tree{}};
  if (trimmed == "/clone") return {SessionCommand::Clone{}};
  if (trimmed == "/resume") return {SessionCommand::ResumePicker{}};
  if (trimmed == "/connect") return {SessionCommand::Connect{}};
  if (trimmed == "/unrevert") return {SessionCommand::Unrevert{}};
  const std::vector<std::string_view> words = white_space_words(trimmed);
  if (words.empty()) return {SessionCommand::None{}};
  const std::string_view first = words.front();
  // "/resume a b" has three words and so falls to the usage row below.
  if (words.size() == 2 && first == "/resume") {
    return {SessionCommand::Resume{std::string(words[1])}};
  }
  if (first == "/name") {
    constexpr std::string_view kNameUsage = "Usage: /name <display name> | /name --clear";
    if (words.size() == 1) return {SessionCommand::Usage{std::string(kNameUsage)}};
    if (words[1] == "--clear") {
      if (words.size() == 2) return {SessionCommand::Name{}};
      return {SessionCommand::Usage{std::string(kNameUsage)}};
    }
    // The display name is everything after "/name", trimmed but with inner spacing kept: "/name
    // My  Bot" gives "My  Bot". "/name --clear x" was already refused above.
    return {SessionCommand::Name{std::string(trim_white_space(trimmed.substr(first.size())))}};
  }
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSessionUsages{{
      {"/new", "Usage: /new"},
      {"/resume", "Usage: /resume [session-id]"},
      {"/connect", "Usage: /connect"},
      {"/tree", "Usage: /tree"},
      {"/clone", "Usage: /clone"},
      {"/unrevert", "Usage: /unrevert"},
  }};
  for (const auto& [word, usage] : kSessionUsages) {
    if (first == word) return {SessionCommand::Usage{std::string(usage)}};
  }
  // Text whose first word is none of these is no session command.
  return {SessionCommand::None{}};
}

SlashCommand unknown_command(std::string_view word) {
  return invalid("Unknown command: " + std::string(word) + ". Use /help.");
}

std::string skill_command_label(const CompletionCandidate& candidate) {
  if (candidate.kind == CompletionCandidate::Kind::Skill) {
    // Skill candidates read as the skill prefix plus the skill's name; every other candidate uses
    // its command's slash text.
    return std::string(kSkillPrefix) + candidate.skill->name;
  }
  return candidate.command->slash_command;
}

std::string entry_description(const CompletionCandidate& candidate) {
  if (candidate.kind == CompletionCandidate::Kind::Skill) {
    const std::string source(protocol::wire::wire_text(candidate.skill->source));
    // The skill's source goes in brackets before its description; backend text is passed through
    // sanitize_text before display.
    return "[" + source + "] " + display::sanitize_text(candidate.skill->description);
  }
  if (candidate.command->name == "update") return std::string(kUpdatePopupDescription);
  return display::sanitize_text(candidate.command->description);
}

// For each catalog entry with a usage: its usage line in accent, its description, and an aliases
// line when it has aliases. Then the fixed help lines, then one line per binding action with its
// chord label.
std::vector<term::Line> overlay_lines(const std::vector<protocol::CommandDescriptor>* backend,
                                      const KeyBindings& bindings, const ResolvedPalette& palette) {
  const term::Style accent = overlay_draw::colour_style(palette.accent);
  std::vector<term::Line> lines;
  for (const CommandDescriptor* descriptor : command_catalog(backend)) {
    const auto usage = usage_for(descriptor->name);
    if (!usage) continue;
    lines.emplace_back(std::string(*usage), accent);
    lines.emplace_back(descriptor->name == "update"
                           ? std::string(kUpdateOverlayDescription)
                           : display::sanitize_text(descriptor->description));
    if (!descriptor->slash_aliases.empty()) {
      std::string aliases = "Aliases: ";
      for (std::size_t i = 0; i < descriptor->slash_aliases.size(); ++i) {
        if (i > 0) aliases += ", ";
        aliases += descriptor->slash_aliases[i];
      }
      lines.emplace_back(display::sanitize_text(aliases));
    }
  }
  for (std::size_t i = 0; i < kFixedHelp.size(); ++i) {
    // The placeholder slot is built here so the label follows the user's current binding.
    if (i == 4) {
      lines.emplace_back(bindings.chord_label(BindingAction::ThemeToggle) +
                         std::string(kThemeToggleHelp));
    } else if (i == 0) {
      lines.emplace_back(std::string(kFixedHelp[i]), accent);
    } else {
      lines.emplace_back(std::string(kFixedHelp[i]));
    }
  }
  for (const BindingAction action : kBindingActions) {
    lines.emplace_back(bindings.chord_label(action) + ": " +
                       std::string(binding_action_description(action)));
  }
  return lines;
}

void draw_overlay(term::Buffer& buffer, term::Rect area, const AppState& state,
                  const KeyBindings& bindings, const ResolvedPalette& palette,
                  std::uint64_t selected) {
  term::Clear().render(area, buffer);
  display::clear_overlay_area(buffer, area, palette);
  term::Block block;
  block.with_borders()
      .with_border_style(display::muted_style(palette))
      .with_style(display::overlay_style(palette))
      .with_title_top_left(term::Line(std::string(kOverlayTitle)))
      .with_title_bottom_left(term::Line(std::string(kOverlayFooter)));

  std::vector<term::Line> lines;
  // The loading and notice lines are placed before the catalog, so they scroll off with the list.
  if (state.commands_request) lines.emplace_back(std::string(kOverlayLoading));
  if (state.commands_notice) lines.emplace_back(display::sanitize_text(*state.commands_notice));
  for (term::Line& line : overlay_lines(state.commands_catalog.get(), bindings, palette)) {
    lines.push_back(std::move(line));
  }
  // selected works as a scroll offset: that many leading lines are dropped, clamped so the last
  // line remains. overlay_lines always adds the fixed help lines, so size() - 1 cannot wrap. For
  // example, 30 lines with selected 100 drops 29 lines and shows 1.
  const std::size_t first =
      static_cast<std::size_t>(std::min<std::uint64_t>(selected, lines.size() - 1));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  term::Paragraph(term::Text(std::move(lines))).with_block(std::move(block)).render(area, buffer);
}

}  // namespace nimb::tui::commands
