// The queue strip's rows: order and labels, the one-line preview, and the cut to the width.
#include "screen/queue_strip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimb::tui {
namespace {

// Turns queue snapshots into strip rows with ui::queue_strip_lines for a row count and width, then
// flattens each row to text while checking that no span or line carries a style. The cases show
// steering items before follow-up items under "steer: " and "later: " labels, whitespace collapsed
// into one line, rows cut to the width with "…", and previews capped at 160 characters whatever
// the width.
QueueItem item(std::string text) { return {std::nullopt, std::move(text), std::nullopt, 0}; }

std::vector<std::string> texts(const std::vector<term::Line>& lines) {
  std::vector<std::string> out;
  for (const term::Line& line : lines) {
    std::string text;
    for (const term::Span& span : line.spans) {
      EXPECT_EQ(span.style, term::Style{});
      text += span.content;
    }
    EXPECT_EQ(line.style, term::Style{});
    out.push_back(text);
  }
  return out;
}

TEST(QueueStrip, Rows) {
  QueueSnapshot mixed;
  mixed.steering = {item("fix the\ttests"), item("line one\nline two")};
  mixed.follow_up = {item("then bench"), item("then lint"), item("x"), item("y"), item("z")};
  QueueSnapshot later_only;
  later_only.follow_up = {item("first"), item("second")};
  QueueSnapshot long_item;
  long_item.steering = {item(std::string(200, 'a'))};

  using Texts = std::vector<std::string>;
  const struct {
    std::string name;
    const QueueSnapshot* queue;
    std::size_t rows;
    std::size_t width;
    Texts expected;
  } cases[] = {
      {"mixed",
       &mixed,
       3,
       40,
       {"steer: fix the tests", "steer: line one line two", "later: then bench"}},
      {"one row", &mixed, 1, 40, {"steer: fix the tests"}},
      {"no rows", &mixed, 0, 40, {}},
      {"later only", &later_only, 3, 40, {"later: first", "later: second"}},
      {"cut", &mixed, 2, 12, {"steer: fix …", "steer: line…"}},
      {"width 1", &mixed, 1, 1, {"…"}},
      {"width 0", &mixed, 1, 0, {""}},
      {"long preview", &long_item, 1, 400, {"steer: " + std::string(160, 'a') + "…"}},
  };
  // A case with more rows than items yields only as many lines as items, and a zero width still
  // yields an empty line.
  for (const auto& c : cases) {
    EXPECT_EQ(texts(ui::queue_strip_lines(*c.queue, c.rows, c.width)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nimb::tui
