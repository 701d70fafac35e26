// Moving through the conversation from the followed view, where the last prompt is pinned above
// the newest rows: page up, line up and Home reach every row, and a page up followed by a page
// down shows the same screen again, for conversations shorter than, as tall as and taller than the
// viewport. The rows a screen must reach come from a fresh layout of the whole transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "render/transcript_builder.hpp"
#include "render/transcript_rows.hpp"
#include "screen/transcript_area.hpp"
#include "test_palettes.hpp"

namespace nimb::tui {
namespace {

using testing::TranscriptBuilder;

constexpr std::uint16_t kWidth = 40;
// The area keeps a strip and a padding row above the rows and one padding row below them.
constexpr std::uint16_t kPadding = 3;

// Turn t: a user prompt of `asked` lines "u<t>.<i>" and an answer of `answered` paragraphs
// "a<t>.<i>", each one row at this width.
TranscriptBuilder conversation(int turns, int asked, int answered) {
  TranscriptBuilder b;
  for (int t = 1; t <= turns; ++t) {
    std::string prompt;
    for (int i = 1; i <= asked; ++i) {
      prompt += (i > 1 ? "\n" : "") + ("u" + std::to_string(t) + "." + std::to_string(i));
    }
    std::string answer;
    for (int i = 1; i <= answered; ++i) {
      answer += "a" + std::to_string(t) + "." + std::to_string(i) + "\n\n";
    }
    b.user(prompt).assistant(answer);
  }
  return b;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool is_label(const std::string& text) {
  return text.size() >= 4 && (text[0] == 'u' || text[0] == 'a') && text.find('.') != text.npos;
}

// Every row of the transcript at the rows' width, laid out afresh from the first entry: the
// total row count and the labelled rows in order.
struct WholeLayout {
  std::size_t rows = 0;
  std::vector<std::string> labels;
};

WholeLayout whole_layout(const Transcript& transcript, std::uint64_t width) {
  WholeLayout out;
  TranscriptLayoutCache cache;
  std::optional<RowAnchor> at = RowAnchor::header(transcript.entries().front().id);
  while (at) {
    const std::optional<CachedRow> row = transcript_view::layout_row(cache, transcript, *at, width);
    if (!row) break;
    ++out.rows;
    std::string text;
    for (const StyledSpan& span : row->row.spans) text += span.text;
    text = trimmed(text);
    if (is_label(text)) out.labels.push_back(text);
    at = row->next;
  }
  return out;
}

struct View {
  AppState state{"acme", "m-large"};
  TranscriptScroll scroll;
  TranscriptLayoutCache cache;
  term::Rect area;

  std::vector<std::string> draw() {
    term::Buffer buffer(area);
    ui::draw_transcript_area(buffer, area, area, state, scroll, cache, false, std::nullopt, "demo",
                             0, std::nullopt, testing::monochrome_palette(),
                             KeyBindings::defaults(), StartupLogo::Classic);
    std::vector<std::string> lines;
    for (const std::string& line : buffer.lines()) lines.push_back(trimmed(line));
    return lines;
  }
  std::vector<std::string> after(ScrollKind kind, std::int32_t count = 0) {
    transcript_view::scroll_at_live_edge(scroll, kind, count, *state.transcript, cache);
    return draw();
  }
};

// The labels on a screen; the scrollbar in the last column is not part of a row's text.
void collect(const std::vector<std::string>& screen, std::set<std::string>& seen) {
  for (const std::string& line : screen) {
    const std::string text = line.substr(0, line.find(' '));
    if (is_label(text)) seen.insert(text);
  }
}

// Repeats a move from the followed view until the screen stops changing; the labels seen.
std::set<std::string> journey(View& view, ScrollKind kind, std::int32_t count) {
  std::set<std::string> seen;
  std::vector<std::string> screen = view.draw();
  collect(screen, seen);
  for (int step = 0; step < 200; ++step) {
    std::vector<std::string> next = view.after(kind, count);
    collect(next, seen);
    if (next == screen) break;
    screen = std::move(next);
  }
  return seen;
}

std::vector<std::string> missing(const std::vector<std::string>& all,
                                 const std::set<std::string>& seen) {
  std::vector<std::string> out;
  for (const std::string& label : all) {
    if (!seen.contains(label)) out.push_back(label);
  }
  return out;
}

TEST(TranscriptPaging, EveryRowReachableFromThePinnedView) {
  const struct {
    std::string name;
    int turns, asked, answered;
    int extra_rows;  // viewport rows beyond the transcript's own rows
  } cases[] = {
      {"two short turns, shorter than the viewport", 2, 1, 2, 9},
      {"two turns as tall as the viewport", 2, 2, 3, 0},
      {"one row taller than the viewport", 2, 2, 3, -1},
      {"long history of short turns", 30, 1, 1, -80},
      {"long history, prompts taller than the pinned rows", 12, 6, 3, -70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TranscriptBuilder b = conversation(c.turns, c.asked, c.answered);
    const WholeLayout whole = whole_layout(*b.share(), kWidth - 2);
    const auto height = static_cast<std::uint16_t>(static_cast<int>(whole.rows) + c.extra_rows);
    const auto fresh = [&] {
      View view;
      view.state.transcript = b.share();
      view.area = term::Rect(0, 0, kWidth, static_cast<std::uint16_t>(height + kPadding));
      return view;
    };

    View paging = fresh();
    EXPECT_EQ(missing(whole.labels, journey(paging, ScrollKind::PageUp, 0)),
              std::vector<std::string>{})
        << "page up";
    View wheel = fresh();
    EXPECT_EQ(missing(whole.labels, journey(wheel, ScrollKind::Lines, -3)),
              std::vector<std::string>{})
        << "wheel up";

    // Paging down from the top passes over no row either and ends in the followed view.
    View down = fresh();
    const std::vector<std::string> followed = down.draw();
    const std::vector<std::string> top = down.after(ScrollKind::Home);
    std::set<std::string> seen;
    collect(top, seen);
    EXPECT_TRUE(seen.contains(whole.labels.front())) << "home";
    std::vector<std::string> screen = top;
    for (int step = 0; step < 200 && !down.scroll.follow_tail; ++step) {
      screen = down.after(ScrollKind::PageDown);
      collect(screen, seen);
    }
    EXPECT_EQ(missing(whole.labels, seen), std::vector<std::string>{}) << "page down";
    EXPECT_EQ(screen, followed) << "page down ends at the tail";

    // A page up and a page down return to the screen they left, from the tail and from above;
    // from above only while the page up moved a whole page.
    View round = fresh();
    std::vector<std::string> before = round.draw();
    for (int page = 0; page < 3; ++page) {
      const ScrollOutcome up = transcript_view::scroll_at_live_edge(
          round.scroll, ScrollKind::PageUp, 0, *round.state.transcript, round.cache);
      (void)round.draw();
      if (page > 0 && up.shortfall() > 0) break;
      EXPECT_EQ(round.after(ScrollKind::PageDown), before) << "round trip " << page;
      before = round.after(ScrollKind::PageUp);
    }
  }
}

}  // namespace
}  // namespace nimb::tui
