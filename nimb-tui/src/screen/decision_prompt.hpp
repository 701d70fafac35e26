// The approval and trust prompts: what is asked and the options that answer it, drawn as a bordered
// box in place of the composer while the backend waits for the user's decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimb/term/buffer.hpp"
#include "nimb/term/geometry.hpp"
#include "screen/approval_subject.hpp"
#include "state/app_state.hpp"
#include "text/palette.hpp"

namespace nimb::tui {

struct DecisionOption {
  std::string key;
  std::string label;

  bool operator==(const DecisionOption&) const = default;
};

struct DecisionPrompt {
  enum class Kind : std::uint8_t { None, Approval, Trust };

  Kind kind = Kind::None;
  // Trust: the project path. Approval: the stand-in for a missing call; a call's own subject is
  // made from its arguments (decision_subject_rows).
  std::string subject;
  std::string title;
  std::vector<DecisionOption> options;
  std::optional<std::string> safety;
  std::optional<std::string> note;

  bool operator==(const DecisionPrompt&) const = default;
};

namespace ui {

inline constexpr std::string_view kApprovalNote =
    "YOLO is saved for this project. Change with /permissions.";

// The prompt for the state's open decision, laid out for `width` inner columns.
DecisionPrompt decision_prompt(const AppState& state, std::size_t width);
// "Allow once", the session option, the YOLO option fitted to `option_width`, and "Deny".
std::vector<DecisionOption> approval_options(std::string_view session_label,
                                             std::size_t option_width);
// The subject's rows at `width` columns: for an approval at most `max_rows`, fitted so that its end
// stays on screen (the state's call through `cache`); for trust one row that keeps the path's end.
std::vector<std::string> decision_subject_rows(const DecisionPrompt& prompt, const AppState& state,
                                               ApprovalSubjectCache& cache, std::size_t width,
                                               std::size_t max_rows);
void draw_decision_prompt(term::Buffer& buffer, term::Rect area, const AppState& state,
                          const std::optional<std::string>& status_text,
                          std::optional<std::size_t> selected, const ResolvedPalette& palette,
                          ApprovalSubjectCache& cache);

}  // namespace ui
}  // namespace nimb::tui
