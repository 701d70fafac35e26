// The prompt's road from the composer to the writer: the composer's checks, the frame check of the
// prompt and of the cancel that could stop it, the reducer step, and the clearing of the composer
// only once nothing was refused. Also the clipboard keys and the report of a composer edit.
#include <string>
#include <utility>

#include "controller/app.hpp"
#include "nimb/protocol/command_builders.hpp"
#include "nimb/protocol/command_serialization.hpp"
#include "nimb/term/unicode.hpp"
#include "state/command_ids.hpp"
#include "state/idle.hpp"
#include "text/ui.hpp"

namespace nimb::tui {

namespace {

constexpr std::string_view kEmptyPromptRefusal = "Enter a non-empty prompt before sending.";
constexpr std::string_view kEditRejectedText =
    "Prompt limit is 1 MiB or 10000 lines; edit rejected.";

// The texts of one command's frame check: what it starts and what its cancel would stop.
struct StartFrameTexts {
  std::string_view command;       // "Prompt"
  std::string_view command_tail;  // after the limit
  std::string_view cancel;        // "Prompt cancellation"
  std::string_view cancel_tail;
};

constexpr StartFrameTexts kPromptTexts = {"Prompt", "shorten it and try again.",
                                          "Prompt cancellation",
                                          "cannot safely start this prompt."};
constexpr StartFrameTexts kInitTexts = {"Project initialization", "the command was not sent.",
                                        "Project initialization cancellation",
                                        "cannot safely start initialization."};

std::string too_large(std::string_view what, std::size_t size, std::uint64_t limit,
                      std::string_view tail) {
  return std::string(what) + " encoded RPC frame is " + std::to_string(size) +
         " bytes, exceeding the negotiated " + std::to_string(limit) + "-byte limit; " +
         std::string(tail);
}

// The command that would start with the next id, then the cancel with the id after it: both must
// fit, or the started command could not be stopped.
std::expected<std::optional<std::string>, FrontendError> check_start_frames(
    std::uint64_t counter, CommandKind kind, const protocol::CommandResult& built,
    const StartFrameTexts& texts, std::uint64_t frame_limit) {
  if (!built) return std::unexpected(FrontendError::protocol({built.error()}));
  const std::size_t size = protocol::command_frame_size(*built);
  if (size > frame_limit) return too_large(texts.command, size, frame_limit, texts.command_tail);
  auto cancel = protocol::cancel_command(command_id_ahead(counter, CommandKind::Cancel, 2),
                                         command_id_ahead(counter, kind, 1));
  if (!cancel) return std::unexpected(FrontendError::protocol({std::move(cancel.error())}));
  const std::size_t cancel_size = protocol::command_frame_size(*cancel);
  if (cancel_size > frame_limit) {
    return too_large(texts.cancel, cancel_size, frame_limit, texts.cancel_tail);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, FrontendError> App::check_prompt_frame(
    std::string_view text) const {
  auto built =
      protocol::prompt_command(command_id_ahead(command_counter, CommandKind::Prompt, 1), text);
  return check_start_frames(command_counter, CommandKind::Prompt, built, kPromptTexts,
                            commands_.frame_limit());
}

std::expected<std::optional<std::string>, FrontendError> App::check_init_frame() const {
  // The reducer refuses a busy state with its own text.
  if (!idle_for_change(state)) return std::nullopt;
  auto built = protocol::init_command(command_id_ahead(command_counter, CommandKind::Init, 1));
  return check_start_frames(command_counter, CommandKind::Init, built, kInitTexts,
                            commands_.frame_limit());
}

std::expected<bool, FrontendError> App::submit_prompt() {
  std::string text = composer.text();
  if (text.empty() || term::is_white_space_text(text)) {
    set_status(kEmptyPromptRefusal);
    return false;
  }
  auto refused = check_prompt_frame(text);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) {
    set_status(**refused);
    return false;
  }
  clear_status();
  Action action =
      composer.markers().empty()
          ? Action(Action::SubmitPrompt{std::move(text)})
          : Action(Action::SubmitPromptWithDisplay{std::move(text), composer.display_text()});
  auto applied = apply_action(std::move(action));
  if (applied && !status) composer.clear();
  return applied;
}

void App::handle_clipboard_key(KeyEditClass operation) {
  switch (operation) {
    case KeyEditClass::Paste: {
      auto pasted = clipboard->get_text();
      if (!pasted) {
        set_status("Could not paste: " + std::string(pasted.error().text()) + ".");
        return;
      }
      report_edit_outcome(composer.paste(*pasted));
      completion.refresh(composer);
      file_picker.open(composer);
      return;
    }
    case KeyEditClass::Copy:
    case KeyEditClass::Cut: {
      if (!composer.anchor() || *composer.anchor() == composer.cursor()) return;
      const ByteRange range = composer.selection_range();
      const std::string_view selected =
          std::string_view(composer.text()).substr(range.start, range.end - range.start);
      const std::size_t chars = display::char_count(selected);
      if (auto copied = clipboard->set_text(selected); !copied) {
        set_status("Could not copy selection: " + std::string(copied.error().text()) + ".");
        return;
      }
      if (operation == KeyEditClass::Cut) {
        report_edit_outcome(
            composer.replace_range_in_group(range.start, range.end, {}, EditGroup::Standalone));
        completion.refresh(composer);
        file_picker.open(composer);
        set_status("Cut " + std::to_string(chars) + " chars to clipboard.");
      } else {
        set_status("Copied " + std::to_string(chars) + " chars to clipboard.");
      }
      return;
    }
    case KeyEditClass::None:
      return;
  }
}

void App::report_edit_outcome(const EditOutcome& outcome) {
  if (outcome.status == EditStatus::Rejected) {
    set_status(kEditRejectedText);
  } else if (outcome.removed > 0) {
    set_status("Ignored " + std::to_string(outcome.removed) +
               " unsafe terminal control character(s).");
  } else if (outcome.changed) {
    clear_status();
  }
}

}  // namespace nimb::tui
