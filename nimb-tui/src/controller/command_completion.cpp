// The composer's slash-command completion: the slash word under the cursor, the candidates it
// matches, the popup's highlight and the text that fills in the chosen candidate.
#include "controller/command_completion.hpp"

#include <algorithm>

#include "nimb/term/unicode.hpp"
#include "runtime/saturating.hpp"
#include "text/display_safe.hpp"

namespace nimb::tui {

namespace {

// Byte offsets into the composer's text, end exclusive, with the bytes between them as the token.
struct SlashWord {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string token;
};

// The length is at least one so scans always advance, and an undecodable byte counts as part of a
// word rather than as space.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const term::Utf8Char c = term::decode_utf8(text, pos);
  length = std::max<std::size_t>(c.length, 1);
  return c.valid && term::is_white_space(c.scalar);
}

// The first word of the text when it begins with "/" and the cursor stands in it.
std::optional<SlashWord> slash_word(const PromptEditor& composer) {
  // A selection with its anchor away from the cursor means there is no slash word, and so does
  // text that spans lines.
  if (composer.anchor() && *composer.anchor() != composer.cursor()) return std::nullopt;
  const std::string_view text = composer.text();
  if (text.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  std::size_t length = 0;
  while (start < text.size() && is_space_at(text, start, length)) start += length;
  if (start >= text.size() || text[start] != '/') return std::nullopt;
  std::size_t end = start;
  while (end < text.size() && !is_space_at(text, end, length)) end += length;
  const std::size_t cursor = composer.cursor();
  if (cursor <= start || cursor > end) return std::nullopt;
  return SlashWord{start, end, std::string(text.substr(start, end - start))};
}

}  // namespace

// The same word at the same place keeps the highlight and any dismissal. A new word, or leaving
// one, resets the highlight to the top and reopens the popup. Without a word or a stored token
// there is nothing to reset.
void CommandCompletion::refresh(const PromptEditor& composer) {
  auto word = slash_word(composer);
  if (!word) {
    if (!token) return;
    token_start = 0;
    token_end = 0;
    token.reset();
  } else {
    if (token && token_start == word->start && token_end == word->end && *token == word->token) {
      return;
    }
    token_start = word->start;
    token_end = word->end;
    token = std::move(word->token);
  }
  selected = 0;
  dismissed = false;
  shown_label.reset();
}

std::optional<CompletionList> CommandCompletion::candidates(
    const std::vector<protocol::CommandDescriptor>* backend,
    const protocol::SkillCatalogSnapshot* skills) const {
  if (dismissed || !token) return std::nullopt;
  // Command prefixes match case-insensitively, so "/Mo" finds "/model". Only commands with a usage
  // entry are offered.
  const std::string lowered = ascii_lowercase(*token);
  CompletionList list;
  for (const protocol::CommandDescriptor* command : commands::command_catalog(backend)) {
    if (commands::has_usage(command->name) &&
        ascii_lowercase(command->slash_command).starts_with(lowered)) {
      list.candidates.push_back({CompletionCandidate::Kind::Command, command, nullptr});
    }
  }
  // Skills are offered only when the word starts at byte 0, with no leading white space. The
  // lowered token is compared with the skill prefix and the name as it stands.
  if (token_start == 0 && skills != nullptr) {
    for (const protocol::SkillCatalogEntry& skill : skills->entries) {
      if (!protocol::is_valid_skill_name(skill.name)) continue;
      if ((std::string(commands::kSkillPrefix) + skill.name).starts_with(lowered)) {
        list.candidates.push_back({CompletionCandidate::Kind::Skill, nullptr, &skill});
      }
    }
  }
  if (list.candidates.empty()) return std::nullopt;
  // The stored index is clamped without being written back: a selection of 5 over three candidates
  // highlights index 2.
  list.selected =
      static_cast<std::size_t>(std::min<std::uint64_t>(selected, list.candidates.size() - 1));
  return list;
}

// The stored index may exceed a shrunken list, so it is reduced modulo the count first. With n=3,
// Down from 2 gives 0 and Up from 0 gives 2. A count of zero leaves the index alone but still
// forgets the label.
void CommandCompletion::move_selection(bool down, std::size_t count) {
  if (count > 0) {
    const std::uint64_t n = count;
    const std::uint64_t at = selected % n;
    selected = down ? (at + 1) % n : (at + n - 1) % n;
  }
  shown_label.reset();
}

// Clicks count only while a frame has shown the popup since the last change, and only on a row
// within that list.
bool CommandCompletion::select(std::size_t index, std::size_t count) {
  if (!shown_label || index >= count) return false;
  selected = index;
  shown_label.reset();
  return true;
}

// Fills only the candidate whose label matches what was last drawn. When the word ends the text, a
// space follows if the candidate takes arguments: any skill, or a command whose usage contains a
// space, so "/model <name>" yields "/model ".
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::string>> CommandCompletion::replacement(
    const CompletionCandidate& candidate, const PromptEditor& composer) const {
  std::string label = commands::skill_command_label(candidate);
  if (!token || !shown_label || *shown_label != label) return std::nullopt;
  if (token_end == composer.text().size()) {
    const bool takes_arguments =
        candidate.kind == CompletionCandidate::Kind::Skill ||
        commands::usage_for(candidate.command->name).value_or("").find(' ') !=
            std::string_view::npos;
    if (takes_arguments) label += ' ';
  }
  return std::tuple{token_start, token_end, std::move(label)};
}

// Skill names compare case-sensitively; command names compare case-insensitively.
bool CommandCompletion::matches_exactly(const CompletionCandidate& candidate) const {
  if (!token) return false;
  if (candidate.kind == CompletionCandidate::Kind::Skill) {
    return *token == std::string(commands::kSkillPrefix) + candidate.skill->name;
  }
  return ascii_lowercase(*token) == ascii_lowercase(candidate.command->slash_command);
}

// An empty outcome means the key was not taken. Enter with at most Alt held counts as submit, as
// do the bound submit actions. A submit on a word that already names the highlighted candidate is
// left to the composer.
CompletionKeyOutcome CommandCompletion::handle_key(const term::KeyEvent& key,
                                                   CompletionKeyContext context) {
  const auto list = candidates(context.commands, context.skills);
  if (!list) return {};
  const term::KeyModifiers modifiers = key.modifiers;
  const term::Key code = key.code.key;
  if (code == term::Key::Esc) {
    dismiss();
    return {true, std::nullopt};
  }
  if ((code == term::Key::Up || code == term::Key::Down) && modifiers == term::KeyModifiers::None) {
    move_selection(code == term::Key::Down, list->candidates.size());
    return {true, std::nullopt};
  }
  const CompletionCandidate& highlighted = list->candidates[list->selected];
  const bool tab = code == term::Key::Tab && modifiers == term::KeyModifiers::None;
  if (!tab) {
    const auto action = context.bindings.action_for_key(key);
    const bool submit = action == BindingAction::PromptSubmit ||
                        action == BindingAction::PromptAlternateSubmit ||
                        (code == term::Key::Enter &&
                         (modifiers & ~term::KeyModifiers::Alt) == term::KeyModifiers::None);
    if (!submit || matches_exactly(highlighted)) return {};
  }
  CompletionKeyOutcome outcome{true, std::nullopt};
  if (auto filled = replacement(highlighted, context.composer)) {
    auto& [start, end, text] = *filled;
    outcome.edit = context.composer.replace_range_in_group(start, end, text, EditGroup::Standalone);
    // The refresh must come before the dismissal; otherwise the next refresh would see the new
    // word and reopen the popup.
    refresh(context.composer);
    dismiss();
  }
  return outcome;
}

}  // namespace nimb::tui
