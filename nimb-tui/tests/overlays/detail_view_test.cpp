// The detail view: wrapping by grapheme clusters, the top line across scrolls and width changes,
// and the bounds of its caches.
#include "overlays/detail_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui {
namespace {

// Header rows show their text as it is.
DetailRow row(std::uint64_t id, std::string text) {
  DetailRow r;
  r.ordinal = id;
  r.text = std::move(text);
  r.kind = DetailRowKind::Header;
  return r;
}

std::vector<std::string> texts(const std::vector<DetailLine>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const DetailLine& line : lines) out.push_back(line.text);
  return out;
}

TEST(DetailViewWrap, BreaksAtClustersWithinTheWidth) {
  const std::string a100(100, 'a');
  const struct {
    std::string text;
    std::size_t start;
    std::size_t width;
    detail_view::WrappedLine expected;
  } cases[] = {
      {std::string(250, 'a'), 200, 100, {std::string(50, 'a'), 250}},
      {std::string(250, 'a'), 0, 100, {a100, 100}},
      // Columns start again on each wrapped line, so a tab there takes a whole stop.
      {a100 + "\tb", 100, 100, {"    b", 102}},
      {"ab\tc", 0, 100, {"ab  c", 4}},
      // A cluster wider than the pane still gets a line of its own.
      {"\u4e2dx", 0, 1, {"\u4e2d", 3}},
      {"x\u4e2d", 0, 2, {"x", 1}},
      {"e\u0301z", 0, 1, {"e\u0301", 3}},
      {"a\x01", 0, 5, {"a\uFFFD", 2}},
      {"abc", 3, 5, {"", 3}},
      {"abc", 9, 5, {"", 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail_view::wrap_line(c.text, c.start, c.width), c.expected);
  }
}

TEST(DetailView, ShowsAndScrollsWrappedLines) {
  const std::vector<DetailRow> rows{row(4, std::string(250, 'a')), row(5, "tail")};
  DetailView view;
  view.open(9, rows);
  view.relayout(rows, 100, 5);
  const auto lines = view.visible_rows(rows);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0], (DetailLine{std::string(100, 'a'), 4, 0, DetailRowKind::Header}));
  EXPECT_EQ(lines[1].offset, 100U);
  EXPECT_EQ(lines[2].text, std::string(50, 'a'));
  EXPECT_EQ(lines[3], (DetailLine{"tail", 5, 0, DetailRowKind::Header}));

  view.scroll_lines(rows, 1);
  EXPECT_EQ(view.anchor(), (DetailPosition{4, 100}));
  view.scroll_lines(rows, -5);  // stops on the first line
  EXPECT_EQ(view.anchor(), (DetailPosition{4, 0}));
  view.scroll_lines(rows, 10);  // stops on the last line, which may then stand alone
  EXPECT_EQ(view.anchor(), (DetailPosition{5, 0}));
  EXPECT_EQ(texts(view.visible_rows(rows)), std::vector<std::string>{"tail"});
  view.scroll_lines(rows, -1);  // back into the previous row's last line
  EXPECT_EQ(view.anchor(), (DetailPosition{4, 200}));

  view.relayout(rows, 100, 1);
  view.scroll_lines(rows, 1);  // a page on a one-line pane is one line
  EXPECT_EQ(view.anchor(), (DetailPosition{5, 0}));
  view.scroll_to_start(rows);
  EXPECT_EQ(view.anchor(), (DetailPosition{4, 0}));
}

TEST(DetailView, WidthChangeKeepsTheTopText) {
  const std::vector<DetailRow> rows{row(0, std::string(250, 'a'))};
  DetailView view;
  view.open(1, rows);
  view.relayout(rows, 60, 3);
  view.scroll_lines(rows, 2);
  EXPECT_EQ(view.anchor(), (DetailPosition{0, 120}));
  view.relayout(rows, 100, 3);  // byte 120 lies in the line from 100
  EXPECT_EQ(view.anchor(), (DetailPosition{0, 100}));
  view.relayout(rows, 30, 3);  // and byte 100 in the line from 90
  EXPECT_EQ(view.anchor(), (DetailPosition{0, 90}));
  EXPECT_EQ(view.visible_rows(rows).front().offset, 90U);

  // A row that has gone drops the anchor; the next draw starts at the first row.
  const std::vector<DetailRow> other{row(7, "x")};
  view.relayout(other, 40, 3);
  EXPECT_FALSE(view.anchor());
  EXPECT_EQ(texts(view.visible_rows(other)), std::vector<std::string>{"x"});
  EXPECT_EQ(view.anchor(), (DetailPosition{7, 0}));
}

TEST(DetailView, EndShowsAFullLastPage) {
  std::vector<DetailRow> rows;
  rows.reserve(30);
  for (std::uint64_t i = 0; i < 30; ++i) rows.push_back(row(i, "line " + std::to_string(i)));
  DetailView view;
  view.open(1, rows);
  view.relayout(rows, 20, 10);
  view.scroll_to_end(rows);
  EXPECT_EQ(view.anchor(), (DetailPosition{20, 0}));
  EXPECT_EQ(view.visible_rows(rows).size(), 10U);

  // The last row's last wrapped line ends the page.
  const std::vector<DetailRow> wide{row(0, "x"), row(1, std::string(45, 'b'))};
  view.open(2, wide);
  view.relayout(wide, 20, 2);
  view.scroll_to_end(wide);
  EXPECT_EQ(view.anchor(), (DetailPosition{1, 20}));

  // Shorter than the pane: the first line stays on top.
  const std::vector<DetailRow> few{row(0, "a"), row(1, "b")};
  view.open(3, few);
  view.relayout(few, 20, 5);
  view.scroll_to_end(few);
  EXPECT_EQ(view.anchor(), (DetailPosition{0, 0}));
}

TEST(DetailView, OpenAndCloseStartOver) {
  const std::vector<DetailRow> rows{row(0, "one"), row(1, "two")};
  DetailView view;
  EXPECT_FALSE(view.is_open());
  EXPECT_EQ(view.width(), 1U);
  EXPECT_EQ(view.height(), 1U);

  view.open(3, rows);
  EXPECT_EQ(view.open_entry(), 3U);
  EXPECT_EQ(view.retained_bytes(), 6U);
  view.relayout(rows, 10, 1);
  view.scroll_lines(rows, 1);
  view.close();
  EXPECT_FALSE(view.is_open());
  EXPECT_FALSE(view.anchor());
  EXPECT_EQ(view.retained_bytes(), 0U);
  EXPECT_EQ(view.cached_lines(), 0U);
  EXPECT_EQ(view.width(), 10U);

  view.open(3, rows);
  EXPECT_EQ(view.anchor(), (DetailPosition{0, 0}));

  // No rows: nothing to show and nowhere to go.
  view.open(4, {});
  EXPECT_TRUE(view.visible_rows({}).empty());
  view.scroll_lines({}, 1);
  view.scroll_to_end({});
  EXPECT_FALSE(view.anchor());
}

TEST(DetailView, CachesStayWithinTheirBounds) {
  // More lines than the cache holds: the oldest go, with the links back to them.
  std::vector<DetailRow> many;
  many.reserve(1100);
  for (std::uint64_t i = 0; i < 1100; ++i) many.push_back(row(i, "r"));
  DetailView view;
  view.open(1, many);
  view.relayout(many, 10, 1100);
  EXPECT_EQ(view.visible_rows(many).size(), 1100U);
  EXPECT_EQ(view.cached_lines(), DetailView::kMaxWrappedLines);
  EXPECT_EQ(view.previous_links(), view.cached_lines() - 1);
  // An evicted line is found again by wrapping.
  EXPECT_EQ(view.previous_line(many, 1, 0), (DetailPosition{0, 0}));

  // Long lines reach the byte bound first.
  std::vector<DetailRow> wide;
  wide.reserve(100);
  for (std::uint64_t i = 0; i < 100; ++i) wide.push_back(row(i, std::string(3000, 'w')));
  view.open(2, wide);
  EXPECT_EQ(view.retained_bytes(), 300000U);
  view.relayout(wide, 1000, 300);
  EXPECT_EQ(view.visible_rows(wide).size(), 300U);
  EXPECT_LE(view.retained_bytes(), DetailView::kMaxRetainedBytes);
  EXPECT_LT(view.cached_lines(), 300U);
  EXPECT_EQ(view.previous_links(), view.cached_lines() - 1);
  view.scroll_lines(wide, 299);
  view.scroll_lines(wide, -299);
  EXPECT_EQ(view.anchor(), (DetailPosition{0, 0}));
}

}  // namespace
}  // namespace nimb::tui
