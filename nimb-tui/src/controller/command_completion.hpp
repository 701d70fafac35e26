// The composer's slash-command completion: the slash word under the cursor and the popup's
// highlight, kept between frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "editor/prompt_editor.hpp"
#include "nimb/protocol/reports/command_descriptor.hpp"
#include "nimb/protocol/reports/skills.hpp"
#include "nimb/term/key.hpp"
#include "screen/commands.hpp"
#include "screen/keybindings.hpp"

namespace nimb::tui {

// The candidates the popup offers and the highlighted one.
struct CompletionList {
  std::vector<CompletionCandidate> candidates;
  std::size_t selected = 0;
};

// What a key for the popup may use and change: the composer it completes, the catalogs it offers
// from and the bindings that name the submit keys.
struct CompletionKeyContext {
  PromptEditor& composer;
  const std::vector<protocol::CommandDescriptor>* commands = nullptr;
  const protocol::SkillCatalogSnapshot* skills = nullptr;
  const KeyBindings& bindings;
};

// What a key did to the popup: whether it took the key, and the composer's edit when it filled in
// a candidate.
struct CompletionKeyOutcome {
  bool taken = false;
  std::optional<EditOutcome> edit;
};

struct CommandCompletion {
  // The highlighted candidate's label as the last frame drew it; none since the last change.
  std::optional<std::string> shown_label;
  std::uint64_t token_start = 0;     // byte offset of the slash word (after leading white space)
  std::uint64_t token_end = 0;       // just after the slash word
  std::optional<std::string> token;  // the slash word as typed; none outside one
  std::uint64_t selected = 0;
  bool dismissed = false;  // cleared when the slash word changes

  // Forgets what the last frame showed.
  void clear() { shown_label.reset(); }
  // The user closed the popup for this slash word.
  void dismiss() {
    dismissed = true;
    shown_label.reset();
  }

  // Finds the slash word under the composer's cursor; a different word starts the popup over.
  void refresh(const PromptEditor& composer);
  // The label the frame drew for the highlighted candidate.
  void set_shown(std::string label) { shown_label = std::move(label); }
  // The matching commands of the catalog and, for a word at the start of the text, skills; none
  // when dismissed, outside a slash word or when nothing matches.
  std::optional<CompletionList> candidates(const std::vector<protocol::CommandDescriptor>* backend,
                                           const protocol::SkillCatalogSnapshot* skills) const;
  // Cyclic; the shown label is forgotten.
  void move_selection(bool down, std::size_t count);
  // A click on row `index` of what the last frame showed.
  bool select(std::size_t index, std::size_t count);
  // (start, end, text) replacing the slash word with the candidate the user saw highlighted.
  std::optional<std::tuple<std::uint64_t, std::uint64_t, std::string>> replacement(
      const CompletionCandidate& candidate, const PromptEditor& composer) const;
  // The typed word already names the candidate.
  bool matches_exactly(const CompletionCandidate& candidate) const;

  // Esc, the arrows, Tab and the submit keys while the popup offers candidates: Esc closes it,
  // Up and Down move the highlight, and Tab or a submit key fills in the highlighted candidate
  // (a submit key only while the word does not name it already). The caller decides whether the
  // composer takes completion keys at all.
  CompletionKeyOutcome handle_key(const term::KeyEvent& key, CompletionKeyContext context);

  bool operator==(const CommandCompletion&) const = default;
};

}  // namespace nimb::tui
