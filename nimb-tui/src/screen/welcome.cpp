// The welcome screen and the refreshing panel.
#include "screen/welcome.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "nimb/term/paragraph.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/saturating.hpp"
#include "screen/palette_style.hpp"
#include "screen/status_line.hpp"
#include "text/logo_lines.hpp"
#include "text/ui.hpp"

namespace nimb::tui::ui {
namespace {

constexpr std::size_t kWideScreen = 40;
constexpr std::size_t kHintRowWidth = 44;
constexpr std::size_t kLeastHintGap = 3;
constexpr std::string_view kTitlePrefix = "Nimb ";
constexpr std::string_view kConnectHint = "/connect to add a provider";
constexpr std::string_view kPromptHint = "Type a prompt or / for commands.";
constexpr std::string_view kShortPromptHint = "Type a prompt or /";

struct Hint {
  std::string label;
  std::string key;
};

void draw_lines(term::Buffer& buffer, term::Rect area, std::vector<term::Line> lines) {
  term::Paragraph(term::Text(std::move(lines))).render(area, buffer);
}

}  // namespace

// The padding goes on the left only, and a line already as wide as `width` comes back unchanged: a
// 10-column line in 25 columns gets (25 − 10) / 2 = 7 spaces in front.
term::Line center_line(term::Line line, std::size_t width) {
  const std::size_t line_width = line.width();
  if (line_width < width) {
    // Appended and rotated to the front of the line.
    line.spans.push_back(term::Span(std::string((width - line_width) / 2, ' ')));
    std::rotate(line.spans.begin(), line.spans.end() - 1, line.spans.end());
  }
  return line;
}

// Padding goes above only, and lines that already fill `height` are returned untouched: three
// lines in a height of 10 get 3 empty lines above them.
std::vector<term::Line> center_vertically(std::vector<term::Line> lines, std::size_t height) {
  if (lines.size() < height) {
    lines.insert(lines.begin(), (height - lines.size()) / 2, term::Line());
  }
  return lines;
}

term::Line title_line(std::string_view title, const ResolvedPalette& palette, std::size_t width) {
  term::Line line(std::vector<term::Span>{
      term::Span(kTitlePrefix, fg_when_set(palette.primary).with_modifier(term::Modifier::Bold)),
      term::Span(display::sanitize_text(title), fg_when_set(palette.muted))});
  return center_line(std::move(line), width);
}

term::Line hint_row(std::string_view label, std::string_view key, std::size_t width,
                    const ResolvedPalette& palette) {
  // The gap fills the row, so the key ends at column `row_width`: at width 80 the row is 44, and
  // "Browse commands" (15) with "/" (1) leaves a gap of 28.
  const std::size_t row_width = std::min(width, kHintRowWidth);
  std::size_t gap =
      saturating_sub(row_width, term::display_width(label) + term::display_width(key));
  // A gap under 3 columns becomes a fixed 2, so such a row can be wider than `row_width`. This
  // includes 0, when label and key fill or overflow the row.
  if (gap < kLeastHintGap) gap = 2;
  term::Line line(std::vector<term::Span>{term::Span(label, fg_when_set(palette.foreground)),
                                          term::Span(std::string(gap, ' ')),
                                          term::Span(key, fg_when_set(palette.muted))});
  return center_line(std::move(line), width);
}

void draw_welcome(term::Buffer& buffer, term::Rect area, const AppState& state,
                  std::string_view title, StartupLogo logo, const ResolvedPalette& palette,
                  const KeyBindings& bindings) {
  const std::size_t width = area.width;
  const std::size_t height = area.height;
  const bool connected = state.provider.has_value();
  const std::string_view next_step = connected ? kPromptHint : kConnectHint;
  const auto centred = [&](std::string_view text, const std::optional<term::Color>& color) {
    return center_line(term::Line(std::string(text), fg_when_set(color)), width);
  };

  // Narrower areas skip the logo and hints and get only the compact lines below.
  if (width >= kWideScreen) {
    std::vector<Hint> hints{
        {"Ask Nimb anything", primary_chord_label(bindings, BindingAction::PromptSubmit)}};
    if (!connected) hints.push_back({"Connect a provider", "/connect"});
    hints.push_back({"Resume a session", "/resume"});
    hints.push_back({"Browse commands", "/"});
    hints.push_back({"Mention a project file", "@"});

    // The logo's budget leaves room for the hints and five more rows: the blank after the logo,
    // title, tagline, next step and the blank before the hints. It adds back one row that is won
    // by dropping the blank after the logo, so at height 20 with five hints it is 21 − 10 = 11.
    std::vector<term::Line> lines = display::logo_lines(
        logo, width, saturating_sub(height + 1, hints.size() + 5), palette, false);
    // With no logo lines for that budget, the logo is asked for again with room left only for the
    // four rows that follow it.
    if (lines.empty())
      lines = display::logo_lines(logo, width, saturating_sub(height, 4), palette, false);
    const std::size_t logo_rows = lines.size();
    lines.emplace_back();
    lines.push_back(title_line(title, palette, width));
    lines.push_back(centred(kTagline, palette.foreground));
    lines.push_back(centred(next_step, palette.muted));
    // When the layout overshoots by exactly one row, the blank under the logo goes so the hints
    // still fit: 11 + 4 + 1 + 5 = 21 at height 20 becomes 20.
    if (lines.size() + 1 + hints.size() == height + 1) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(logo_rows));
    }
    if (lines.size() + 1 + hints.size() <= height) {
      lines.emplace_back();
      for (const Hint& hint : hints) {
        lines.push_back(hint_row(hint.label, hint.key, width, palette));
      }
    }
    // Lines that are still taller than the area give up the wide layout for the compact one below.
    if (lines.size() <= height) {
      draw_lines(buffer, area, center_vertically(std::move(lines), height));
      return;
    }
  }

  std::vector<term::Line> lines;
  // By height: 1 row shows the title, 2 add the next step, 3 or more also add the tagline when it
  // fits; 0 draws nothing.
  if (height >= 1) lines.push_back(title_line(title, palette, width));
  std::string_view hint = next_step;
  // Only the prompt hint has a shorter form; the connect hint stays even when it is wider than the
  // area.
  if (term::display_width(hint) > width && connected) hint = kShortPromptHint;
  if (height >= 3) {
    if (term::display_width(kTagline) <= width)
      lines.push_back(centred(kTagline, palette.foreground));
    lines.push_back(centred(hint, palette.muted));
  } else if (height == 2) {
    lines.push_back(centred(hint, palette.muted));
  }
  draw_lines(buffer, area, center_vertically(std::move(lines), height));
}

void draw_refreshing_panel(term::Buffer& buffer, term::Rect area, const AppState& state,
                           const ResolvedPalette& palette) {
  const term::Style muted = fg_when_set(palette.muted);
  std::vector<term::Line> lines{term::Line(std::string(kRefreshingText), muted)};
  // The model label goes below a blank row only when there are more than two rows. The panel is
  // drawn from the top, not centred.
  if (area.height > 2) {
    if (std::optional<std::string> label = model_label(state)) {
      lines.emplace_back();
      lines.emplace_back(display::sanitize_text(*label), muted);
    }
  }
  draw_lines(buffer, area, std::move(lines));
}

}  // namespace nimb::tui::ui
