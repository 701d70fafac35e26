// The context meter and the context overlay.
#include "overlays/context_view.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

#include "nimb/term/block.hpp"
#include "nimb/term/paragraph.hpp"
#include "nimb/term/unicode.hpp"
#include "overlays/text_lines.hpp"
#include "text/ui.hpp"
#include "transcript/bounded_text.hpp"

namespace nimb::tui {

using protocol::ContextAccountingMethod;
using protocol::ContextBudget;

namespace context_view {
namespace {

// Wide enough for any difference of two 64-bit counts.
__extension__ using SignedTokens = __int128;

constexpr std::string_view kTitle = " Context ";
constexpr std::string_view kFooter = " ↑↓ PgUp/PgDn · r refresh · Esc close ";

// `value` with `decimals` digits after the point, the exact double rounded to nearest, ties to
// even, as printf's "%.*f" prints it.
std::string format_fixed(double value, int decimals) {
  // If the digits do not fit in these 64 chars, to_chars reports an error and the result is an
  // empty string rather than a cut-off number.
  std::array<char, 64> out{};
  const auto [end, error] =
      std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return {};
  return std::string(out.data(), end);
}

// Both counts pass through double, so counts above 2^53 lose their low bits. For example, 1500 of
// 200000 gives 0.75.
double percent(std::uint64_t part, std::uint64_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// Picks the count in order: the combined count of a provider observation plus estimate, when there
// is one; else a current provider observation; else the estimate. A stale observation falls
// through to the estimate.
std::uint64_t shown_tokens(const ContextBudget& budget) {
  if (budget.accounting_method == ContextAccountingMethod::ProviderObservedPlusEstimate &&
      budget.effective_tokens)
    return *budget.effective_tokens;
  if (budget.observed_tokens && budget.observed_is_current) return *budget.observed_tokens;
  return budget.estimate.total_tokens;
}

// Exact only for a current observation without the trailing estimate; the meter prefixes "~"
// whenever this is false.
bool is_exact(const ContextBudget& budget) {
  return budget.observed_tokens && budget.observed_is_current &&
         budget.accounting_method != ContextAccountingMethod::ProviderObservedPlusEstimate;
}

// std::to_string has no 128-bit overload, so digits are built here, least significant first. The
// remainder of a negative value is negative, because C++ division truncates toward zero, so each
// digit is negated instead of the value. For example, -120 pushes '0', '2', '1', '-' and reverses
// to "-120".
std::string decimal(SignedTokens value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const auto digit = static_cast<int>(value % 10);
    digits.push_back(static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  }
  if (negative) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

// None gives an empty name; overlay_lines calls this only for the other kinds.
std::string_view compaction_name(CompactionKind kind) {
  switch (kind) {
    case CompactionKind::Manual:
      return "manual";
    case CompactionKind::Threshold:
      return "threshold";
    case CompactionKind::Overflow:
      return "overflow";
    case CompactionKind::None:
      break;
  }
  return {};
}

// The lines run in order: count over window, source, an optional note during a prompt, reserve,
// then usage and compaction trigger. The last two are replaced by a single "unknown" line when the
// window is not known.
void push_budget_lines(std::vector<std::string>& lines, const ContextBudget& budget,
                       bool prompt_active) {
  const std::uint64_t shown = shown_tokens(budget);
  const auto& window = budget.context_window;
  lines.push_back("Context: " + std::to_string(shown) + " / " +
                  (window ? std::to_string(*window) : std::string("unknown")) + " tokens");
  std::string source = "Source: ";
  if (budget.accounting_method == ContextAccountingMethod::ProviderObservedPlusEstimate)
    source += "provider observation + trailing estimate";
  else if (budget.observed_tokens && budget.observed_is_current)
    source += "provider observation";
  else
    source += "deterministic estimate (approximate)";
  lines.push_back(std::move(source));
  if (prompt_active) lines.emplace_back("Context is from the latest request boundary.");
  lines.push_back("Reserved: " + std::to_string(budget.reserve_tokens) + " tokens");
  if (!window) {
    lines.emplace_back("Remaining / compaction trigger: unknown");
    return;
  }
  // Computed in 128 bits so an over-budget figure stays negative instead of wrapping. For example,
  // window 200000, reserve 16000 and shown 190000 give -6000 and " · over budget".
  const SignedTokens remaining =
      static_cast<SignedTokens>(*window) -
      (static_cast<SignedTokens>(budget.reserve_tokens) + static_cast<SignedTokens>(shown));
  std::string usage = "Usage: " + format_fixed(percent(shown, *window), 1) +
                      "% · remaining: " + decimal(remaining) + " tokens";
  if (remaining <= 0) usage += " · over budget";
  lines.push_back(std::move(usage));
  std::string trigger = "unavailable";
  // Guards the unsigned subtraction. With window 200000 and reserve 16000 the trigger reads
  // ">184000 tokens"; a reserve of at least the window gives "unavailable".
  if (*window > budget.reserve_tokens) {
    const std::string excess = std::to_string(*window - budget.reserve_tokens);
    trigger = ">" + excess + " tokens";
  }
  lines.push_back("Compaction trigger: " + trigger);
}

// Cost shows "$known_usd USD" as soon as one record is priced, prefixed by "≥" when pricing is
// incomplete. It shows "unknown" when only unpriced records exist, and "unavailable" when there
// are none.
void push_stats_lines(std::vector<std::string>& lines, const protocol::SessionStats& stats) {
  const auto& usage = stats.usage;
  lines.push_back("Session tokens: " + std::to_string(usage.input_tokens) + " input · " +
                  std::to_string(usage.output_tokens) + " output · " +
                  std::to_string(usage.total_tokens) + " total");
  lines.push_back("Prompt cache: " + count_or_unreported(usage.cache_read_input_tokens) +
                  " read · " + count_or_unreported(usage.cache_write_input_tokens) + " written");
  std::string cost = "Estimated session cost: ";
  if (stats.cost.priced_record_count > 0) {
    if (!stats.cost.complete) cost += "≥";
    // known_usd is already text and is appended unformatted.
    cost += "$" + stats.cost.known_usd + " USD";
  } else if (stats.cost.unpriced_record_count > 0) {
    cost += "unknown";
  } else {
    cost += "unavailable";
  }
  lines.push_back(std::move(cost));
  lines.push_back("Active messages: " + std::to_string(stats.active_message_count) +
                  " · compactions: " + std::to_string(stats.compaction_count));
  if (!stats.compaction) {
    lines.emplace_back("Compaction policy: unavailable");
    return;
  }
  const auto& policy = *stats.compaction;
  lines.push_back(std::string("Automatic compaction: ") +
                  (policy.auto_compaction_enabled ? "on" : "off"));
  lines.push_back("Threshold eligibility: " +
                  (policy.threshold_eligible
                       ? std::string("eligible")
                       : policy.threshold_ineligible_reason.value_or("unavailable")));
  lines.push_back(std::string("Overflow recovery: ") +
                  (policy.overflow_recovery_enabled ? "on" : "off"));
}

// Builds unwrapped lines: refresh status and error, the budget, a blank line, the stale note, and
// session stats. Then come a running compaction, the notice, and a closing hint. draw_overlay
// wraps them to the inner width.
std::vector<std::string> overlay_lines(const AppState& state) {
  std::vector<std::string> lines;
  if (state.stats_request) lines.emplace_back("Refreshing context…");
  if (state.stats_error) lines.push_back(*state.stats_error);
  if (state.context_usage)
    push_budget_lines(
        lines, *state.context_usage,
        state.active_command && state.active_command->kind == ActiveCommandKind::Prompt);
  else
    lines.emplace_back("Context budget unavailable.");
  lines.emplace_back();
  if (state.context_stale)
    lines.emplace_back("Session totals: last refreshed snapshot (may be stale).");
  if (state.context_report)
    push_stats_lines(lines, *state.context_report);
  else
    lines.emplace_back("Session totals and compaction policy unavailable.");
  const CompactionKind compaction = state.compaction_kind;
  if (compaction != CompactionKind::None)
    lines.push_back("Compacting (" + std::string(compaction_name(compaction)) + ")…");
  if (state.context_notice) lines.push_back(*state.context_notice);
  lines.emplace_back();
  lines.emplace_back("/context auto on|off · /compact [instructions] (when idle)");
  return lines;
}

}  // namespace

// The unit is picked before rounding, so 999950 gives "1000.0k" rather than "1.0m". 1500 gives
// "1.5k", and 12300000 gives "12.3m".
std::string format_tokens(std::uint64_t count) {
  if (count < 1000) return std::to_string(count);
  if (count < 1000000) return format_fixed(static_cast<double>(count) / 1000.0, 1) + "k";
  return format_fixed(static_cast<double>(count) / 1000000.0, 1) + "m";
}

std::string count_or_unreported(const std::optional<std::uint64_t>& count) {
  return count ? std::to_string(*count) : std::string("unreported");
}

// With shown 12300 and window 200000 the full form is "ctx ~12.3k/200.0k 6%", since 6.15 rounds to
// 6. If it is too wide, the form falls back to "ctx ~6%", or "ctx ~?" without a window. Width is
// measured in display columns.
std::string meter_text(const AppState& state, std::size_t columns) {
  if (!state.context_usage) return state.stats_request ? "ctx ~…" : "ctx ~?";
  const ContextBudget& budget = *state.context_usage;
  const std::uint64_t shown = shown_tokens(budget);
  const std::string approximate = is_exact(budget) ? "" : "~";
  std::string percentage;
  if (budget.context_window)
    percentage = format_fixed(percent(shown, *budget.context_window), 0) + "%";
  std::string full = "ctx " + approximate + format_tokens(shown) + "/" +
                     (budget.context_window ? format_tokens(*budget.context_window) : "?") + " " +
                     percentage;
  while (!full.empty() && full.back() == ' ') full.pop_back();
  if (term::display_width(full) <= columns) return full;
  return "ctx " + approximate + (budget.context_window ? percentage : std::string("?"));
}

// The border is rendered first and the text goes inside it. Each draw rewrites the window's
// content and viewport sizes, so the offset kept between draws is re-clamped to what the current
// width produced.
void draw_overlay(ScrollWindow& window, term::Buffer& buffer, term::Rect area,
                  const AppState& state, const ResolvedPalette& palette) {
  term::Block block;
  block.with_borders()
      .with_border_style(display::muted_style(palette))
      .with_title_top_left(term::Line(std::string(kTitle)))
      .with_title_bottom_left(term::Line(std::string(kFooter)));
  block.render(area, buffer);
  const term::Rect inner = block.inner(area);

  const std::vector<std::string> rows = overlay_text::wrap_lines(overlay_lines(state), inner.width);
  window.content_rows = rows.size();
  window.viewport_rows = inner.height;
  // A narrower area or fewer lines can shrink the content below the old offset.
  window.offset = std::min(window.offset, window.max_offset());
  std::vector<term::Line> shown;
  for (std::size_t i = window.offset; i < rows.size() && shown.size() < inner.height; ++i)
    shown.emplace_back(rows[i]);
  term::Paragraph(term::Text(std::move(shown))).render(inner, buffer);
}

}  // namespace context_view
}  // namespace nimb::tui
