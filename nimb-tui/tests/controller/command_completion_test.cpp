// Slash-command completion: the slash word under the cursor, the candidates it offers, the
// highlight, and the replacement that fills in the candidate the user saw; and the commands
// overlay's selection.
#include "controller/command_completion.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/app.hpp"

namespace nimb::tui {
namespace {

using protocol::CommandDescriptor;

// Builds a composer holding the text, then steps the cursor back with one Left press per byte from
// the text's end to the wanted cursor. For example, "  /mo x" (7 bytes) with cursor 5 takes two
// presses. With no cursor given, it stays where the insertion left it.
PromptEditor editor(std::string_view text, std::optional<std::size_t> cursor = std::nullopt) {
  PromptEditor composer;
  composer.replace_range(0, 0, text);
  for (std::size_t at = text.size(); cursor && at > *cursor; --at) {
    composer.handle_key(term::KeyEvent{term::KeyCode::of(term::Key::Left)});
  }
  return composer;
}

// The candidates that labels() lists are built from pointers into these members, and hand-made
// candidates below point into them too, so a Catalogs must outlive every candidate taken from it.
struct Catalogs {
  std::vector<CommandDescriptor> backend{
      {"skills", "List skills", "/skills", {}, 10},
      {"export", "Export", "/export", {}, 11},
      {"session", "Sessions", "/session", {}, 12},
      {"compact", "Compact", "/compact", {}, 13},
  };
  // Three skills, one of them with a space in its name; the candidate test expects that entry to
  // be left out.
  protocol::SkillCatalogSnapshot skills{{{"ship-it", "Ships", protocol::SkillSource::ProjectNimb},
                                         {"Bad Name", "Ignored", protocol::SkillSource::UserNimb},
                                         {"sort", "Sorts", protocol::SkillSource::PackageNimb}},
                                        {},
                                        true};

  // Turns each offered candidate into its label; gives an empty list when candidates() offers
  // nothing.
  std::vector<std::string> labels(const CommandCompletion& completion) const {
    std::vector<std::string> out;
    if (auto list = completion.candidates(&backend, &skills)) {
      for (const auto& candidate : list->candidates) {
        out.push_back(commands::skill_command_label(candidate));
      }
    }
    return out;
  }
};

// Each case gives a text, a cursor (none means the end), the expected slash word, and that word's
// start offset. A slash word after other text, a cursor before the slash or past the word, and a
// text running onto a second line all give no word.
TEST(CommandCompletion, SlashWordUnderTheCursor) {
  const struct {
    std::string text;
    std::optional<std::size_t> cursor;
    std::optional<std::string> token;
    std::uint64_t start;
  } cases[] = {
      {"/mo", std::nullopt, "/mo", 0},
      {"  /mo x", 5, "/mo", 2},
      {"/mo x", 0, std::nullopt, 0},  // before the slash
      {"/mo x", 4, std::nullopt, 0},  // past the word
      {"hi /mo", std::nullopt, std::nullopt, 0},
      {"/mo\nx", 2, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // A fresh completion per case keeps one case's word from carrying into the next.
    CommandCompletion completion;
    completion.refresh(editor(c.text, c.cursor));
    EXPECT_EQ(completion.token, c.token) << c.text;
    if (c.token) {
      EXPECT_EQ(completion.token_start, c.start) << c.text;
    }
  }

  // A selection has no completion.
  PromptEditor selecting = editor("/mo");
  // Shift+Left extends a selection rather than only moving the cursor.
  selecting.handle_key(
      term::KeyEvent{term::KeyCode::of(term::Key::Left), term::KeyModifiers::Shift});
  CommandCompletion completion;
  completion.refresh(selecting);
  EXPECT_FALSE(completion.token);
}

// While the word stays "/s", the highlight and the shown label survive a refresh. Changing the
// word to "/sk" resets the highlight to 0 and clears both the dismissal and the shown label.
TEST(CommandCompletion, RefreshKeepsStateUntilTheWordChanges) {
  CommandCompletion completion;
  completion.refresh(editor("/s"));
  completion.selected = 2;
  completion.set_shown("/skills");
  completion.refresh(editor("/s"));
  EXPECT_EQ(completion.selected, 2U);
  EXPECT_TRUE(completion.shown_label);
  completion.dismiss();
  completion.refresh(editor("/sk"));
  EXPECT_EQ(completion.selected, 0U);
  EXPECT_FALSE(completion.dismissed);
  EXPECT_FALSE(completion.shown_label);
}

TEST(CommandCompletion, CandidatesOfferImplementedCommandsAndSkillsAtTheStart) {
  Catalogs catalogs;
  CommandCompletion completion;
  completion.refresh(editor("/S"));
  // "export" and "session" have no usage; invalid skill names are left out.
  EXPECT_EQ(catalogs.labels(completion),
            (std::vector<std::string>{"/skills", "/skill:ship-it", "/skill:sort"}));
  // With a leading space, only "/skills" remains; the skill entries are offered just for a word at
  // the start of the text.
  completion.refresh(editor(" /s"));
  EXPECT_EQ(catalogs.labels(completion), (std::vector<std::string>{"/skills"}));
  completion.refresh(editor("/skill:so"));
  EXPECT_EQ(catalogs.labels(completion), (std::vector<std::string>{"/skill:sort"}));
  // An unmatched word gives no list at all, not an empty one.
  completion.refresh(editor("/zzz"));
  EXPECT_FALSE(completion.candidates(&catalogs.backend, &catalogs.skills));
  completion.refresh(editor("/t"));
  EXPECT_EQ(catalogs.labels(completion), (std::vector<std::string>{"/theme"}));
  completion.dismiss();
  EXPECT_FALSE(completion.candidates(&catalogs.backend, &catalogs.skills));
}

// The highlight wraps: back from 0 over 3 items lands on 2, and forward from 2 lands on 0. Each
// move clears the shown label.
TEST(CommandCompletion, HighlightMovesCyclicallyAndClicksNeedADrawnPopup) {
  CommandCompletion completion;
  completion.set_shown("/a");
  completion.move_selection(false, 3);
  EXPECT_EQ(completion.selected, 2U);
  EXPECT_FALSE(completion.shown_label);
  completion.move_selection(true, 3);
  EXPECT_EQ(completion.selected, 0U);

  // A click needs a drawn popup (a shown label) and an index below the count. Here the move
  // cleared the label, then index 3 of 3 is out of range, and only index 1 succeeds.
  EXPECT_FALSE(completion.select(1, 3));  // nothing drawn since the move
  completion.set_shown("/a");
  EXPECT_FALSE(completion.select(3, 3));
  EXPECT_TRUE(completion.select(1, 3));
  EXPECT_EQ(completion.selected, 1U);
  EXPECT_FALSE(completion.shown_label);
}

TEST(CommandCompletion, ReplacementFillsInWhatWasShown) {
  Catalogs catalogs;
  // Hand-made candidates: compact points at backend entry 3, help at the theme descriptor, and
  // skill at the first skill entry.
  const CompletionCandidate compact{CompletionCandidate::Kind::Command, &catalogs.backend[3],
                                    nullptr};
  const CompletionCandidate help{CompletionCandidate::Kind::Command, &commands::theme_descriptor(),
                                 nullptr};
  const CompletionCandidate skill{CompletionCandidate::Kind::Skill, nullptr,
                                  &catalogs.skills.entries[0]};
  using Result = std::optional<std::tuple<std::uint64_t, std::uint64_t, std::string>>;
  const auto at = [](std::uint64_t start, std::uint64_t end, std::string text) {
    return Result(std::tuple{start, end, std::move(text)});
  };

  CommandCompletion completion;
  const PromptEditor at_end = editor("  /co");
  completion.refresh(at_end);
  // No replacement is offered until set_shown names this very candidate's label.
  EXPECT_EQ(completion.replacement(compact, at_end), Result());  // never shown
  completion.set_shown("/compact");
  EXPECT_EQ(completion.replacement(help, at_end), Result());  // not the one shown
  // At the end of the text a command that takes arguments gets a space.
  EXPECT_EQ(completion.replacement(compact, at_end), at(2, 5, "/compact "));

  // With text after the word, bytes 0 to 3 are replaced and no trailing space is added.
  const PromptEditor inside = editor("/co rest", 3);
  completion.refresh(inside);
  completion.set_shown("/compact");
  EXPECT_EQ(completion.replacement(compact, inside), at(0, 3, "/compact"));

  const PromptEditor skill_word = editor("/sh");
  completion.refresh(skill_word);
  completion.set_shown("/skill:ship-it");
  EXPECT_EQ(completion.replacement(skill, skill_word), at(0, 3, "/skill:ship-it "));

  // Command names match regardless of case ("/THEME" matches the theme descriptor), but a skill
  // name typed with different case does not.
  completion.refresh(editor("/THEME"));
  EXPECT_TRUE(completion.matches_exactly(help));
  EXPECT_FALSE(completion.matches_exactly(compact));
  completion.refresh(editor("/skill:Ship-it"));
  EXPECT_FALSE(completion.matches_exactly(skill));
}

// Each case gives a key, a start, an item count, and the expected end. Up and Down stop at the
// ends instead of wrapping, and PageUp steps 5 (8 to 3, 3 to 0). A start past the last item is
// pulled back to count-1 even by a key that does not move it (5 of 3 gives 2). A count of 0 always
// gives 0.
TEST(CommandsOverlay, MoveSelection) {
  using term::Key;
  const struct {
    Key key;
    std::uint64_t from;
    std::uint64_t count;
    std::uint64_t to;
  } cases[] = {
      {Key::Up, 0, 10, 0},       {Key::Up, 4, 10, 3},
      {Key::Down, 9, 10, 9},     {Key::Down, 3, 10, 4},
      {Key::Home, 7, 10, 0},     {Key::End, 2, 10, 9},
      {Key::PageUp, 3, 10, 0},   {Key::PageUp, 8, 10, 3},
      {Key::PageDown, 7, 10, 9}, {Key::PageDown, UINT64_MAX, 0, 0},
      {Key::Char, 5, 3, 2},      {Key::Down, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t selected = c.from;
    CommandsOverlay::move_selection(selected, term::KeyCode::of(c.key), c.count);
    EXPECT_EQ(selected, c.to) << static_cast<int>(c.key) << " from " << c.from;
  }
}

}  // namespace
}  // namespace nimb::tui
