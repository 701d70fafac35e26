// The context meter and the context overlay: token counts, the meter's full and short forms, and
// the overlay's lines as golden cell-buffer strings.
#include "overlays/context_view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nimb/term/testing/buffer_dump.hpp"
#include "nimb/term/unicode.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using protocol::ContextAccountingMethod;
using protocol::ContextBudget;
using Rows = std::vector<std::string>;

// Each test starts from this state and sets only the fields it checks, so every line it leaves
// alone is drawn in its "unavailable" or zero form.
AppState empty_state() { return AppState(std::nullopt, std::nullopt, std::nullopt); }

// observed_is_current follows whether an observation is given, so a test that wants a stale
// observation has to clear the flag afterwards, as stale_observation does. The estimate total and
// the observation are kept apart, so each case can show which of the two the meter picks.
ContextBudget budget(std::uint64_t estimate, std::optional<std::uint64_t> observed,
                     ContextAccountingMethod method, std::optional<std::uint64_t> window) {
  ContextBudget b;
  b.estimate.total_tokens = estimate;
  b.observed_tokens = observed;
  b.observed_is_current = observed.has_value();
  b.accounting_method = method;
  b.context_window = window;
  return b;
}

// Below 1000 a count prints as a plain integer, from 1000 as thousands with one decimal, and from
// 1,000,000 as millions. The unit is chosen from the raw count before rounding, so 999999 gives
// "1000.0k" and not "1.0m". The largest uint64 checks the millions path: 18446744073709551615 /
// 1e6 = 18446744073709.551615, which prints as "…9.6m".
TEST(ContextTokens, Formats) {
  const struct {
    std::uint64_t count;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1.0k"},
      {1500, "1.5k"},
      {1250, "1.2k"},  // a tie goes to the even digit
      {12345, "12.3k"},
      {999999, "1000.0k"},
      {1000000, "1.0m"},
      {2350000, "2.4m"},
      {18446744073709551615ULL, "18446744073709.6m"},
  };
  // Streaming the count names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(context_view::format_tokens(c.count), c.text) << c.count;
  // Unlike format_tokens, this prints the exact integer with no k or m scaling, and prints the
  // word "unreported" when there is no value.
  EXPECT_EQ(context_view::count_or_unreported(42), "42");
  EXPECT_EQ(context_view::count_or_unreported(std::nullopt), "unreported");
}

// Rounded as printf rounds the exact double: every count near a tie of the last digit shown, in
// thousands and in millions, and a spread of large ones, against snprintf.
TEST(ContextTokens, RoundAsPrintfDoes) {
  // This is the reference result: the same unit rule as format_tokens, the count divided as a
  // double, and "%.1f". For 1250 the quotient 1.25 is exact in binary, so this is a real tie at
  // the last digit shown.
  const auto printed = [](std::uint64_t count) {
    const bool millions = count >= 1000000;
    std::array<char, 64> out{};
    std::snprintf(out.data(), out.size(), "%.1f",
                  static_cast<double>(count) / (millions ? 1000000.0 : 1000.0));
    return std::string(out.data()) + (millions ? "m" : "k");
  };
  std::vector<std::uint64_t> counts;
  // A step of 7 is coprime to 100, so these counts pass through every last-two-digit ending,
  // including the ties such as x250 and x750.
  for (std::uint64_t c = 1000; c < 30000; c += 7) counts.push_back(c);
  // The step of 4999 puts the millions range through many different last digits.
  for (std::uint64_t c = 1000000; c < 3000000; c += 4999) counts.push_back(c);
  // For c below 1000 the counts are exact decimal ties in thousands (50050 is 50.05k). From c =
  // 1050 they land in millions just past a tie (1050050 is 1.05005m).
  for (std::uint64_t c = 50; c < 100000; c += 100) counts.push_back(c * 1000 + 50);
  // c grows as 1, 4, 13, 40, … up to nearly 2^63. Adding a million keeps every value in the
  // millions form, and it reaches counts a double cannot hold exactly. The bound stops c * 3 + 1
  // before it can overflow.
  for (std::uint64_t c = 1; c < (1ULL << 63) / 3; c = c * 3 + 1) counts.push_back(c + 1000000);
  for (const std::uint64_t c : counts) EXPECT_EQ(context_view::format_tokens(c), printed(c)) << c;
}

// A current provider observation is shown exactly. An estimate, a stale observation or an
// observation plus an estimate gets "~". Traced: 12345 / 200000 is 6.17%, shown as 6%. The stale
// case falls back to the estimate, 777 / 200000, which is 0.39% and shown as 0%. The trailing case
// uses effective_tokens: 150 / 1000 = 15%. The full form "ctx 12.3k/200.0k 6%" is 19 columns, so
// at 18 the meter drops to the short form. The short form is returned even when it is wider than
// the columns given, as at 3 and 5.
TEST(ContextMeter, FullAndShortForms) {
  using M = ContextAccountingMethod;
  const ContextBudget observed = budget(99, 12345, M::ProviderObserved, 200000);
  const ContextBudget estimated = budget(12345, std::nullopt, M::FullyEstimated, 200000);
  ContextBudget stale_observation = budget(777, 12345, M::ProviderObserved, 200000);
  stale_observation.observed_is_current = false;
  ContextBudget trailing = budget(10, 100, M::ProviderObservedPlusEstimate, 1000);
  trailing.effective_tokens = 150;
  const ContextBudget no_window = budget(12345, std::nullopt, M::FullyEstimated, std::nullopt);
  const ContextBudget exact_no_window = budget(0, 1500, M::ProviderObserved, std::nullopt);

  const struct {
    std::optional<ContextBudget> budget;
    bool requesting;
    std::size_t columns;
    const char* text;
  } cases[] = {
      {std::nullopt, false, 80, "ctx ~?"},
      {std::nullopt, true, 80, "ctx ~…"},
      {observed, false, 80, "ctx 12.3k/200.0k 6%"},
      {estimated, false, 80, "ctx ~12.3k/200.0k 6%"},
      {stale_observation, false, 80, "ctx ~777/200.0k 0%"},
      {trailing, false, 80, "ctx ~150/1.0k 15%"},
      {no_window, false, 80, "ctx ~12.3k/?"},
      {exact_no_window, false, 80, "ctx 1.5k/?"},
      {observed, false, 19, "ctx 12.3k/200.0k 6%"},
      {observed, false, 18, "ctx 6%"},
      {estimated, false, 3, "ctx ~6%"},
      {no_window, false, 5, "ctx ~?"},
      {exact_no_window, false, 5, "ctx ?"},
  };
  // A fresh state per case keeps one case's budget or request from leaking into the next.
  for (const auto& c : cases) {
    AppState state = empty_state();
    state.context_usage = c.budget;
    // An outstanding stats request turns the missing-budget marker from "?" into "…".
    if (c.requesting) state.stats_request.emplace();
    EXPECT_EQ(context_view::meter_text(state, c.columns), c.text);
  }
}

// One inside row of a box `width` columns wide, between its sides.
std::string framed(std::string_view text, std::size_t width, std::string_view side = "│") {
  // The padding uses display width, not bytes, because rows hold multi-byte glyphs such as "≥",
  // "…" and "·". The text must fit within width − 2 columns.
  return std::string(side) + std::string(text) +
         std::string(width - 2 - term::display_width(text), ' ') + std::string(side);
}

// The window is passed by reference so tests can check the scroll state that draw_overlay leaves
// behind.
Rows draw(ScrollWindow& window, const AppState& state, std::uint16_t width, std::uint16_t height,
          const ResolvedPalette& palette = ResolvedPalette{}) {
  term::Buffer buffer(term::Rect(0, 0, width, height));
  context_view::draw_overlay(window, buffer, buffer.area(), state, palette);
  return term::testing::dump_buffer(buffer);
}

// At 50 columns the inside is 48 wide, and text breaks hard at that width, even mid-word. The
// 49-column sentence leaves "." alone on the next line, and the footer is cut to fit.
TEST(ContextOverlay, NoBudget) {
  ScrollWindow window;
  EXPECT_EQ(draw(window, empty_state(), 50, 10),
            Rows({
                "┌ Context ───────────────────────────────────────┐",
                "│Context budget unavailable.                     │",
                "│                                                │",
                "│Session totals and compaction policy unavailable│",
                "│.                                               │",
                "│                                                │",
                "│/context auto on|off · /compact [instructions] (│",
                "│when idle)                                      │",
                "│                                                │",
                "└ ↑↓ PgUp/PgDn · r refresh · Esc close ──────────┘",
            }));
  // Traced from the rows: offset 0, 7 content lines (the last blank row is fill) and a page of 8
  // inside rows.
  EXPECT_EQ(window, (ScrollWindow{0, 7, 8}));
}

// The observation 12345 is used over the estimate 12000 because it is current and
// provider-observed: 12345 / 200000 is 6.17%, shown as 6.2%. Remaining is 200000 − 16384 − 12345 =
// 171271, and the trigger is 200000 − 16384 = 183616. The usage tuple fills input, output, total
// and cache read, and its empty last slot prints as "unreported written".
TEST(ContextOverlay, BudgetAndStatistics) {
  AppState state = empty_state();
  ContextBudget b = budget(12000, 12345, ContextAccountingMethod::ProviderObserved, 200000);
  b.reserve_tokens = 16384;
  state.context_usage = b;
  state.active_command = ActiveCommand{"prompt-3", ActiveCommandKind::Prompt};
  protocol::SessionStats stats;
  stats.usage = {1200, 340, 1540, 800, std::nullopt};
  stats.cost = {"0.0123", false, 2, 1};
  stats.active_message_count = 14;
  stats.compaction_count = 1;
  stats.compaction = protocol::CompactionPolicyStatus{true, false, "below threshold", false};
  state.context_report = std::make_shared<const ContextReport>(stats);
  ScrollWindow window;
  // The colour palette wraps only the sides in markup; the inside text carries none, so plain
  // padding still matches.
  const auto row = [](std::string_view text) { return framed(text, 62, "<fg=#a0a0a8>│</>"); };
  EXPECT_EQ(draw(window, state, 62, 19, testing::colour_palette()),
            Rows({
                "<fg=#a0a0a8>┌ Context ───────────────────────────────────────────────────┐</>",
                row("Context: 12345 / 200000 tokens"),
                row("Source: provider observation"),
                row("Context is from the latest request boundary."),
                row("Reserved: 16384 tokens"),
                row("Usage: 6.2% · remaining: 171271 tokens"),
                row("Compaction trigger: >183616 tokens"),
                row(""),
                row("Session tokens: 1200 input · 340 output · 1540 total"),
                row("Prompt cache: 800 read · unreported written"),
                row("Estimated session cost: ≥$0.0123 USD"),
                row("Active messages: 14 · compactions: 1"),
                row("Automatic compaction: on"),
                row("Threshold eligibility: below threshold"),
                row("Overflow recovery: off"),
                row(""),
                row("/context auto on|off · /compact [instructions] (when idle)"),
                row(""),
                "<fg=#a0a0a8>└ ↑↓ PgUp/PgDn · r refresh · Esc close ──────────────────────┘</>",
            }));
}

// Reserving the whole window leaves a budget of 0, so remaining is 200000 − 200000 − 190000 =
// −190000, printed signed and marked over budget. Usage is still measured against the window:
// 190000 / 200000 = 95.0%. The refresh notice and the error come first. The stale flag adds the
// snapshot line, and the threshold compaction and the notice follow the policy.
TEST(ContextOverlay, OverBudgetStaleAndCompacting) {
  AppState state = empty_state();
  ContextBudget b = budget(190000, std::nullopt, ContextAccountingMethod::FullyEstimated, 200000);
  b.reserve_tokens = 200000;
  state.context_usage = b;
  state.stats_request.emplace();
  state.stats_error = "statistics failed";
  state.context_stale = true;
  state.compaction_kind = CompactionKind::Threshold;
  state.context_notice = "manual compaction failed";
  protocol::SessionStats stats;
  stats.cost.unpriced_record_count = 3;
  state.context_report = std::make_shared<const ContextReport>(stats);
  ScrollWindow window;
  const auto row = [](std::string_view text) { return framed(text, 62); };
  EXPECT_EQ(draw(window, state, 62, 22),
            Rows({
                "┌ Context ───────────────────────────────────────────────────┐",
                row("Refreshing context…"),
                row("statistics failed"),
                row("Context: 190000 / 200000 tokens"),
                row("Source: deterministic estimate (approximate)"),
                row("Reserved: 200000 tokens"),
                row("Usage: 95.0% · remaining: -190000 tokens · over budget"),
                row("Compaction trigger: unavailable"),
                row(""),
                row("Session totals: last refreshed snapshot (may be stale)."),
                row("Session tokens: 0 input · 0 output · 0 total"),
                row("Prompt cache: unreported read · unreported written"),
                row("Estimated session cost: unknown"),
                row("Active messages: 0 · compactions: 0"),
                row("Compaction policy: unavailable"),
                row("Compacting (threshold)…"),
                row("manual compaction failed"),
                row(""),
                row("/context auto on|off · /compact [instructions] (when idle)"),
                row(""),
                row(""),
                "└ ↑↓ PgUp/PgDn · r refresh · Esc close ──────────────────────┘",
            }));

  // A window scrolled past the end is pulled back so that the last page is full.
  window.offset = 100;
  // A height of 5 leaves 3 inside rows.
  const Rows rows = draw(window, state, 62, 5);
  // 18 content lines and a page of 3 pull offset 100 back to 18 − 3 = 15.
  EXPECT_EQ(window, (ScrollWindow{15, 18, 3}));
  EXPECT_EQ(rows[1], row("manual compaction failed"));
}

// Zero remaining still counts as over budget: 1000 − 900 − 100 = 0. The trigger is window minus
// reserve (>100, then >200). At the uint64 maximum the usage and remaining lines show 1 − 2 ×
// (2^64 − 1) = −36893488147419103229, a value that did not wrap. The trigger is unavailable
// because the reserve reaches the window.
TEST(ContextOverlay, RemainingAndCost) {
  const struct {
    std::uint64_t tokens;
    std::uint64_t reserve;
    std::uint64_t window;
    const char* usage;
    const char* trigger;
  } cases[] = {
      {100, 900, 1000, "Usage: 10.0% · remaining: 0 tokens · over budget",
       "Compaction trigger: >100 tokens"},
      {100, 800, 1000, "Usage: 10.0% · remaining: 100 tokens", "Compaction trigger: >200 tokens"},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1,
       "Usage: 1844674407370955161600.0% · remaining: -36893488147419103229 tokens · over "
       "budget",
       "Compaction trigger: unavailable"},
  };
  for (const auto& c : cases) {
    AppState state = empty_state();
    ContextBudget b =
        budget(c.tokens, std::nullopt, ContextAccountingMethod::FullyEstimated, c.window);
    b.reserve_tokens = c.reserve;
    state.context_usage = b;
    ScrollWindow window;
    // With no observation there is no request-boundary line, so rows 4 and 5 are usage and
    // trigger.
    const Rows rows = draw(window, state, 120, 9);
    EXPECT_EQ(rows[4], framed(c.usage, 120));
    EXPECT_EQ(rows[5], framed(c.trigger, 120));
  }

  const struct {
    protocol::SessionCostSummary cost;
    const char* line;
  } costs[] = {
      {{"1.50", true, 4, 0}, "Estimated session cost: $1.50 USD"},
      {{"1.50", false, 4, 2}, "Estimated session cost: ≥$1.50 USD"},
      {{"0", false, 0, 2}, "Estimated session cost: unknown"},
      {{"0", true, 0, 0}, "Estimated session cost: unavailable"},
  };
  // Per the cases, a complete total prints plainly, an incomplete one with "≥", zero priced
  // records with some unpriced gives "unknown", and nothing at all gives "unavailable".
  for (const auto& c : costs) {
    AppState state = empty_state();
    protocol::SessionStats stats;
    stats.cost = c.cost;
    state.context_report = std::make_shared<const ContextReport>(stats);
    ScrollWindow window;
    // With no budget, two rows go to the unavailable line and its blank, then session tokens and
    // cache, so the cost line is row 5.
    const Rows rows = draw(window, state, 120, 9);
    EXPECT_EQ(rows[5], framed(c.line, 120));
  }
}

}  // namespace
}  // namespace nimb::tui
