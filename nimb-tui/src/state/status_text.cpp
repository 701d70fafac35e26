// Status texts: the head of a backend text within the status line's budget.
#include "state/status_text.hpp"

#include "transcript/bounded_text.hpp"

namespace nimb::tui::reducer {

std::string status_text(std::string_view text) {
  return tool_cards::bounded_text(text, kStatusTextBytes, kStatusTextLines, false).text;
}

std::string status_text_with_hint(std::string_view text, std::string_view hint) {
  constexpr std::string_view kSeparator = "; ";
  const std::uint64_t room =
      saturating_sub(kStatusTextBytes, saturating_add(hint.size(), kSeparator.size()));
  std::string joined = tool_cards::bounded_text(text, room, kStatusTextLines, false).text;
  // A final line feed would put the hint on a line of its own, past the line bound.
  while (!joined.empty() && joined.back() == '\n') joined.pop_back();
  joined += kSeparator;
  joined += hint;
  return status_text(joined);
}

std::string status_text_or(const std::optional<std::string>& error, std::string_view fallback) {
  return status_text(error ? std::string_view(*error) : fallback);
}

std::string failure_text(std::string_view label, const std::optional<std::string>& error) {
  std::string text(label);
  text += " failed: ";
  text += error ? std::string_view(*error) : kBackendReportedFailure;
  return status_text(text);
}

}  // namespace nimb::tui::reducer
