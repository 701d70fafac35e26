// The backend's questions at the keyboard: the highlight, the option keys, and the answer that is
// sent only for a question the user has seen. Denials are never held back.
#include "controller/decision_keys.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "controller/app.hpp"
#include "controller/input_routing.hpp"

namespace nimb::tui {

namespace {

using term::Key;
using term::KeyModifiers;

// The highlight index selects from this order. For example, Enter on highlight 2 passes '3', which
// approval_answer_for_key turns into an AllProject approval.
constexpr std::array<char32_t, 4> kApprovalOptions = {U'1', U'2', U'3', U'4'};
// Highlight 0 is 'y' and highlight 1 is 'n', so Enter answers through the same path as typing the
// letter.
constexpr std::array<char32_t, 2> kTrustOptions = {U'y', U'n'};

// These three texts are also what is_decision_hint matches by equality, so rewording one changes
// which status lines count as decision hints.
constexpr std::string_view kApprovalHint = "Choose 1 allow once, 2 allow tool, 3 YOLO, or 4 deny.";
constexpr std::string_view kTrustHint = "Trust with y, or deny with n/Esc.";
constexpr std::string_view kHighlightHint = "Choose with ↑↓, then press Enter.";

// The option character of a key that may answer: a character alone or with Shift, lowered.
std::optional<char32_t> option_char(const term::KeyEvent& key) {
  if (key.code.key != Key::Char) return std::nullopt;
  // Ctrl, Alt or any other combination yields no option, so such keys never answer a question.
  if (key.modifiers != KeyModifiers::None && key.modifiers != KeyModifiers::Shift) {
    return std::nullopt;
  }
  const char32_t ch = key.code.ch;
  // Only ASCII capitals are lowered: 'Y' becomes 'y', and every other character passes unchanged.
  return ch >= U'A' && ch <= U'Z' ? ch - U'A' + U'a' : ch;
}

// Hint: Enter before a frame showed the highlight, which the status line explains.
enum class DecisionKeyKind : std::uint8_t { Handled, Hint, Pass };

struct DecisionKey {
  DecisionKeyKind kind = DecisionKeyKind::Pass;
  term::KeyEvent key;  // for Pass: the key, or the option Enter chose
};

// Up and Down move the highlight, wrapping; Enter picks the highlighted option once a frame has
// shown that very highlight (`shown`).
DecisionKey decision_key(std::optional<std::uint64_t>& highlight,
                         const std::optional<std::uint64_t>& shown, const term::KeyEvent& key,
                         std::span<const char32_t> options) {
  // Any modifier, Shift included, leaves the highlight alone and passes the key on unchanged.
  if (key.modifiers != KeyModifiers::None) return {DecisionKeyKind::Pass, key};
  const std::uint64_t count = options.size();
  switch (key.code.key) {
    case Key::Down:
      // With no highlight, Down starts at 0. With four options, a highlight of 3 wraps to 0.
      highlight = highlight ? (*highlight + 1) % count : 0;
      return {DecisionKeyKind::Handled, key};
    case Key::Up:
      // Adding count before subtracting keeps the unsigned value from wrapping. From 0 with four
      // options, (0 + 4 - 1) % 4 gives 3, and with no highlight Up starts at the last option.
      highlight = highlight ? (*highlight + count - 1) % count : count - 1;
      return {DecisionKeyKind::Handled, key};
    case Key::Enter:
      // The index must also be below count, because the same highlight is shared by both
      // questions. For example, 3 left from an approval is out of range for the two trust options
      // and gives Hint.
      if (highlight && shown && *highlight == *shown && *highlight < count) {
        return {DecisionKeyKind::Pass, term::KeyEvent{term::KeyCode::character(options[*highlight]),
                                                      KeyModifiers::None, key.kind}};
      }
      return {DecisionKeyKind::Hint, key};
    default:
      return {DecisionKeyKind::Pass, key};
  }
}

// Anything other than an approval or trust answer counts as not approving.
bool approves(const Action& answer) {
  if (const auto* approval = answer.get_if<Action::AnswerApproval>()) return approval->approved;
  if (const auto* trust = answer.get_if<Action::AnswerTrust>()) return trust->trusted;
  return false;
}

}  // namespace

std::optional<Action> approval_answer_for_key(const term::KeyEvent& key,
                                              std::optional<std::string_view> call_id) {
  // Without a pending question no key answers, so route_decision_key falls through to its hint
  // path.
  if (!call_id) return std::nullopt;
  const auto ch = option_char(key);
  if (!ch) return std::nullopt;
  const auto answer = [&](bool approved, ApprovalAnswerScope scope) -> Action {
    return Action::AnswerApproval{std::string(*call_id), approved, std::nullopt, scope};
  };
  switch (*ch) {
    case U'1':
    case U'y':
      return answer(true, ApprovalAnswerScope::Once);
    case U'2':
    case U't':
      return answer(true, ApprovalAnswerScope::ToolSession);
    case U'3':
    case U'a':
      return answer(true, ApprovalAnswerScope::AllProject);
    case U'4':
    case U'n':
      return answer(false, ApprovalAnswerScope::None);
    default:
      return std::nullopt;
  }
}

bool is_decision_hint(std::string_view status) noexcept {
  return status == kApprovalHint || status == kTrustHint || status == kHighlightHint;
}

std::optional<Action> trust_answer_for_key(const term::KeyEvent& key,
                                           std::optional<std::string_view> request_id) {
  if (!request_id) return std::nullopt;
  const auto ch = option_char(key);
  // An empty optional compares unequal to both letters, so a key that is not an option character
  // returns nothing here.
  if (ch != U'y' && ch != U'n') return std::nullopt;
  return Action::AnswerTrust{std::string(*request_id), ch == U'y', std::nullopt, false};
}

std::expected<bool, FrontendError> App::route_decision_key(const term::KeyEvent& key) {
  // Any run state other than AwaitingApproval is routed as a trust question.
  const bool approval = state.run_state == RunState::AwaitingApproval;
  std::optional<std::string> id;
  if (approval && state.pending_approval) id = state.pending_approval->call_id;
  if (!approval && state.pending_trust) id = *state.pending_trust;
  // A question counts as seen only when the last drawn decision has the same kind and the same id.
  const bool seen =
      id && (approval ? drawn_decision_is_approval(*id) : drawn_decision_is_trust(*id));

  const std::span<const char32_t> options = approval ? std::span<const char32_t>(kApprovalOptions)
                                                     : std::span<const char32_t>(kTrustOptions);
  const DecisionKey routed = decision_key(decision_highlight, drawn.decision_marker, key, options);
  // A current refusal keeps its text; the highlight hint would otherwise overwrite it.
  if (routed.kind == DecisionKeyKind::Hint && !refusal_is_current()) set_status(kHighlightHint);
  // Handled and Hint keys stop here without applying any action.
  if (routed.kind != DecisionKeyKind::Pass) return false;

  const std::optional<std::string_view> question =
      id ? std::optional<std::string_view>(*id) : std::nullopt;
  // For Enter, routed.key is the option key built from the highlight, not the Enter event itself.
  auto answer = approval ? approval_answer_for_key(routed.key, question)
                         : trust_answer_for_key(routed.key, question);
  if (answer) {
    // Approving needs sight of the question; a denial goes at once.
    if (approves(*answer) && !seen) return false;
    return answer_decision(std::move(*answer));
  }
  // Only a typing key that matched no option brings up the hint for the question's keys.
  if (is_typing_key(routed.key)) {
    if (!refusal_is_current()) set_status(approval ? kApprovalHint : kTrustHint);
  }
  return false;
}

std::expected<bool, FrontendError> App::answer_decision(Action answer) {
  // A preflight error ends the run, while a refusal text goes to refuse_for_decision instead of
  // the reducer.
  auto refused = preflight_decision_answer(answer);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) return refuse_for_decision(**refused);
  // The earlier refusal target is dropped only once this answer passed preflight.
  refused_target = DecisionTarget{};
  clear_status();
  return apply_action(std::move(answer));
}

}  // namespace nimb::tui
