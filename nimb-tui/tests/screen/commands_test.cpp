// Slash commands: the parser over a table of typed texts, the catalog's placement of the built-in
// descriptors, and the commands overlay's lines.
#include "screen/commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimb::tui {
namespace {

using protocol::CommandDescriptor;

// Builds a backend descriptor whose description is "does <name>" and whose slash form is
// "/<name>". command_catalog sorts by the order value when it places these among the built-ins,
// and aliases default to none.
CommandDescriptor descriptor(const std::string& name, std::int64_t order,
                             std::vector<std::string> aliases = {}) {
  return CommandDescriptor{name, "does " + name, "/" + name, std::move(aliases), order};
}

// Wraps the descriptors in the shared, read-only vector that the parser and the catalog take as a
// CommandCatalog. A null catalog stands for a backend that listed no commands.
CommandCatalog catalog_of(std::vector<CommandDescriptor> descriptors) {
  return std::make_shared<const std::vector<CommandDescriptor>>(std::move(descriptors));
}

// With no catalog the parser knows only the commands it has usages for. An empty optional means
// the text is not a slash command and goes out as an ordinary prompt.
std::optional<SlashCommand> parse(std::string_view text, const CommandCatalog& catalog = nullptr) {
  return commands::parse_slash_command(text, catalog);
}

// Shorthands that keep each expected value in the table below to one short expression.
SlashCommand invalid(std::string text) { return {SlashCommand::Invalid{std::move(text)}}; }
SlashCommand session(SessionCommand command) { return {SlashCommand::Session{std::move(command)}}; }

// The rows show several rules. The command word matches without regard to case, but arguments such
// as "YOLO" or "ON" do not. Blanks around the text are trimmed. A line feed or carriage return
// anywhere turns the text back into a prompt.
TEST(SlashCommands, ParsesTheComposerText) {
  const CommandCatalog backend =
      catalog_of({descriptor("help", 1, {":h"}), descriptor("export", 2, {"/x"})});
  const CommandCatalog with_init = catalog_of({descriptor("init", 1)});
  const Theme* paper = theme::find_theme("paper");
  // The "/THEME paper" row needs the theme object itself, so the table is not built when the theme
  // cannot be found.
  ASSERT_NE(paper, nullptr);
  // Each row pairs the typed text and the backend catalog it is parsed against with the expected
  // command, or with no value when the text stays a prompt.
  const struct {
    std::string text;
    CommandCatalog catalog;
    std::optional<SlashCommand> expected;
  } cases[] = {
      {":q", nullptr, SlashCommand{SlashCommand::Quit{}}},
      {":Q", nullptr, SlashCommand{SlashCommand::Quit{}}},
      {"/EXIT", nullptr, SlashCommand{SlashCommand::Quit{}}},
      {"  /quit  ", nullptr, SlashCommand{SlashCommand::Quit{}}},
      {"/quit now", nullptr, invalid("Usage: /quit")},
      {"/THEME paper", nullptr, SlashCommand{SlashCommand::Theme{paper}}},
      {"/theme", nullptr, SlashCommand{SlashCommand::Theme{}}},
      {"/theme nope", nullptr, invalid("Unknown theme. Use /theme to browse Nimb themes.")},
      {"/theme a b", nullptr, invalid("Usage: /theme [name]")},
      {"/logo Classic", nullptr, SlashCommand{SlashCommand::Logo{StartupLogo::Classic}}},
      {"/logo nope", nullptr,
       invalid("Unknown startup logo. Use /logo to browse available logos.")},
      // Unknown slash words: alone and made of letters and hyphens they are mistyped commands;
      // anything else is a prompt.
      {"/Foo-Bar", nullptr, invalid("Unknown command: /Foo-Bar. Use /help.")},
      {"/foo-bar x", nullptr, std::nullopt},
      {"/foo2", nullptr, std::nullopt},
      {"/usr/bin/ls", nullptr, std::nullopt},
      {"/", nullptr, std::nullopt},
      {"/help\nmore", nullptr, std::nullopt},
      {"/help\r", nullptr, std::nullopt},
      {"/skill:x do it", nullptr, std::nullopt},
      {"hello /help", nullptr, std::nullopt},
      {"   ", nullptr, std::nullopt},
      {"/init", nullptr, invalid("/init is not available from this backend.")},
      {"/init now", nullptr, invalid("Usage: /init")},
      {"/INIT", with_init, SlashCommand{SlashCommand::Init{}}},
      {"/init now", with_init, invalid("Usage: /init")},
      // Backend aliases resolve through the catalog; a command without a usage is not ours.
      {":H", backend, SlashCommand{SlashCommand::Help{}}},
      {"/Export", backend, invalid("/Export is not available in the Zarn TUI yet.")},
      {"/x", backend, invalid("/x is not available in the Zarn TUI yet.")},
      {"/help please", nullptr, invalid("Usage: /help")},
      {"/plan", nullptr, SlashCommand{SlashCommand::Mode{protocol::AgentMode::Plan}}},
      {"/permissions", nullptr, SlashCommand{SlashCommand::Permissions{PermissionsRequest::Read}}},
      {"/permissions yolo", nullptr,
       SlashCommand{SlashCommand::Permissions{PermissionsRequest::SetYolo}}},
      {"/permissions YOLO", nullptr, invalid("Usage: /permissions [ask|yolo]")},
      {"/context", nullptr, SlashCommand{SlashCommand::Context{}}},
      {"/context auto off", nullptr, SlashCommand{SlashCommand::ContextAuto{false}}},
      {"/context auto ON", nullptr, invalid("Usage: /context [auto on|off]")},
      {"/update install", nullptr, SlashCommand{SlashCommand::Update{}}},
      {"/update now", nullptr, invalid("Usage: /update [check|install]")},
      {"/compact  keep the tests ", nullptr, SlashCommand{SlashCommand::Compact{"keep the tests"}}},
      {"/model", nullptr, SlashCommand{SlashCommand::Model{{ModelCommand::OpenPicker{}}}}},
      {"/model a::", nullptr,
       SlashCommand{
           SlashCommand::Model{{ModelCommand::Usage{std::string(model_picker::kModelUsage)}}}}},
      {"/name --clear", nullptr, session({SessionCommand::Name{""}})},
      {"/name a --clear", nullptr, session({SessionCommand::Name{"a --clear"}})},
      {"/name  my  session ", nullptr, session({SessionCommand::Name{"my  session"}})},
      {"/name", nullptr,
       session({SessionCommand::Usage{"Usage: /name <display name> | /name --clear"}})},
      {"/name --clear x", nullptr,
       session({SessionCommand::Usage{"Usage: /name <display name> | /name --clear"}})},
      {"/resume", nullptr, session({SessionCommand::ResumePicker{}})},
      {"/resume abc", nullptr, session({SessionCommand::Resume{"abc"}})},
      {"/resume a b", nullptr, session({SessionCommand::Usage{"Usage: /resume [session-id]"}})},
      {"/tree now", nullptr, session({SessionCommand::Usage{"Usage: /tree"}})},
      {"/connect", nullptr, session({SessionCommand::Connect{}})},
  };
  // The text is streamed after a failure so the failing row can be told apart in the output.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text, c.catalog), c.expected) << c.text;
  }
}

// Every name of the usage table parses to a command of its own: a name whose parsing was left out
// would fall to the session commands, which know no such name.
TEST(SlashCommands, EveryCommandWithAUsageParses) {
  // Adds one descriptor per usage name, ordered by its index. This way names that need the backend
  // to list them are offered too; the table above shows "/init" refused without a catalog.
  std::vector<CommandDescriptor> described;
  for (const std::string_view name : commands::usage_names()) {
    described.push_back(descriptor(std::string(name), static_cast<std::int64_t>(described.size())));
  }
  const CommandCatalog catalog = catalog_of(std::move(described));
  for (const std::string_view name : commands::usage_names()) {
    // Each name is tried bare. An empty result would mean the parser left it as a prompt.
    const auto parsed = parse("/" + std::string(name), catalog);
    ASSERT_TRUE(parsed) << name;
    // The session and model parsers have a "not mine" answer that the controller takes for a
    // programming fault: a name routed to them must be one they know.
    const auto* session = parsed->get_if<SlashCommand::Session>();
    // SessionCommand::None is the session parser's "not mine". Reaching it for a name from the
    // usage table means that name has no parse branch of its own.
    EXPECT_FALSE(session != nullptr &&
                 std::holds_alternative<SessionCommand::None>(session->command.value))
        << name;
    const auto* model = parsed->get_if<SlashCommand::Model>();
    // ModelCommand::NotModelCommand is the model parser's refusal in the same way.
    EXPECT_FALSE(model != nullptr &&
                 std::holds_alternative<ModelCommand::NotModelCommand>(model->command.value))
        << name;
  }
}

TEST(SlashCommands, CatalogPlacesTheBuiltInsByOrder) {
  // Renders each catalog entry as "slash@order", so one comparison checks both which descriptors
  // are listed and in what order.
  const auto names = [](const std::vector<CommandDescriptor>* backend) {
    std::vector<std::string> out;
    for (const CommandDescriptor* d : commands::command_catalog(backend)) {
      out.push_back(d->slash_command + "@" + std::to_string(d->order));
    }
    return out;
  };
  // With no backend list only the two built-ins remain, at orders 58 and 59.
  EXPECT_EQ(names(nullptr), (std::vector<std::string>{"/theme@58", "/logo@59"}));

  const std::vector<CommandDescriptor> ordered = {descriptor("a", 10), descriptor("b", 60),
                                                  descriptor("c", 70)};
  // Orders 10, 60 and 70 straddle the built-ins' 58 and 59, so "a" comes first and "b" and "c"
  // follow the logo entry.
  EXPECT_EQ(names(&ordered),
            (std::vector<std::string>{"/a@10", "/theme@58", "/logo@59", "/b@60", "/c@70"}));

  // A backend "theme" gives way to the built-in one; a backend "logo" keeps its place.
  const std::vector<CommandDescriptor> own = {descriptor("theme", 1), descriptor("logo", 99)};
  // The catalog holds pointers, not copies. The first must be the built-in descriptor's own
  // address and the second the address of own[1], so `own` has to outlive the result.
  const auto catalog = commands::command_catalog(&own);
  // Two entries, not three: the backend's "theme" is dropped rather than listed beside the
  // built-in.
  ASSERT_EQ(catalog.size(), 2U);
  EXPECT_EQ(catalog[0], &commands::theme_descriptor());
  EXPECT_EQ(catalog[1], &own[1]);
  // The kept theme entry carries the built-in text, not the backend's "does theme".
  EXPECT_EQ(commands::theme_descriptor().description, "Preview or choose a Nimb color theme");
}

TEST(SlashCommands, UsageTableIsExactAndCaseSensitive) {
  // usage_for gives usage text only for names in its own table.
  EXPECT_EQ(commands::usage_for("model"), "/model [provider::model] [effort|-]");
  EXPECT_EQ(commands::usage_for("name"), "/name <display name> | /name --clear");
  // "Help" differs from "help" only in case and finds nothing. "export" is a backend command with
  // no usage, the same gap that makes "/Export" report itself unavailable in the parser table.
  EXPECT_FALSE(commands::usage_for("Help"));
  EXPECT_FALSE(commands::usage_for("export"));
}

TEST(SlashCommands, CandidateTexts) {
  // This backend description is not what gets shown for "update", as the built-in text checked
  // below proves.
  const CommandDescriptor update{"update", "backend words", "/update", {}, 3};
  // The description holds a BEL control character, which must not reach the screen.
  const CommandDescriptor odd{"odd", "bell\x07here", "/odd", {}, 4};
  const protocol::SkillCatalogEntry skill{"deploy", "Ship\x1b it",
                                          protocol::SkillSource::UserAgents};
  // A candidate points at either a command descriptor or a skill entry, chosen by its kind; the
  // other pointer stays null.
  const CompletionCandidate as_update{CompletionCandidate::Kind::Command, &update, nullptr};
  const CompletionCandidate as_odd{CompletionCandidate::Kind::Command, &odd, nullptr};
  const CompletionCandidate as_skill{CompletionCandidate::Kind::Skill, nullptr, &skill};
  // A skill is labelled with the "/skill:" prefix before its name, while a command keeps its own
  // slash form.
  EXPECT_EQ(commands::skill_command_label(as_skill), "/skill:deploy");
  EXPECT_EQ(commands::skill_command_label(as_odd), "/odd");
  EXPECT_EQ(commands::entry_description(as_update),
            "Show external update instructions (no install or restart)");
  // BEL in the command description and ESC in the skill description each become U+FFFD. The skill
  // text also gets its source tag in front.
  EXPECT_EQ(commands::entry_description(as_odd), "bell\uFFFDhere");
  EXPECT_EQ(commands::entry_description(as_skill), "[user:agents] Ship\uFFFD it");
}

TEST(SlashCommands, OverlayLines) {
  // "help" brings two aliases, "export" has no usage, and "update" carries the description "x",
  // which the overlay replaces with its own.
  const std::vector<CommandDescriptor> backend = {
      descriptor("help", 1, {":h", "/?"}), descriptor("export", 2),
      CommandDescriptor{"update", "x", "/update", {}, 3}};
  // A default palette is enough because only the text of the spans is compared.
  const ResolvedPalette palette{};
  const auto lines = commands::overlay_lines(&backend, KeyBindings::defaults(), palette);
  // Each line's spans are joined, so style splits inside a line do not affect the comparison.
  std::vector<std::string> texts;
  for (const term::Line& line : lines) {
    std::string text;
    for (const term::Span& span : line.spans) text += span.content;
    texts.push_back(text);
  }
  // Each listed command takes a usage line and a description line, plus an "Aliases:" line when it
  // has any. "export" does not appear. The built-in theme and logo entries follow, and "@ project
  // files" opens the next part.
  const std::vector<std::string> head = {
      "/help",
      "does help",
      "Aliases: :h, /?",
      "/update [check|install]",
      "Show external update and matching Zarn rebuild instructions (no installation).",
      "/theme [name]",
      "Preview or choose a Nimb color theme",
      "/logo [name]",
      "Preview or choose a startup logo",
      "@ project files",
  };
  // Eight lines follow the head before the prompt-submit line, and fourteen lines run from that
  // line to the end.
  ASSERT_EQ(texts.size(), head.size() + 8 + 14);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + head.size()), head);
  // Key labels come from the default bindings, so the expectations follow those bindings rather
  // than fixed key names.
  EXPECT_EQ(texts[head.size() + 3],
            KeyBindings::defaults().chord_label(BindingAction::ThemeToggle) +
                " toggles Paper / last dark theme. /theme previews; Enter applies, Esc restores.");
  EXPECT_EQ(texts[head.size() + 8],
            KeyBindings::defaults().chord_label(BindingAction::PromptSubmit) +
                ": Send prompt or steer an active run");
  // The queue line closes the overlay.
  EXPECT_EQ(texts.back(), KeyBindings::defaults().chord_label(BindingAction::QueueManage) +
                              ": Inspect and manage queues (/queue)");
}

}  // namespace
}  // namespace nimb::tui
