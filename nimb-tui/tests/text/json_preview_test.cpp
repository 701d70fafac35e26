// The argument preview: compact JSON within a 1024-byte budget, made one line, cut with one "…".
#include "text/json_preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace nimb::tui::display {
namespace {

using protocol::Json;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UiJsonPreview, WriterKeepsTheBudgetAndFailsOnce) {
  PreviewWriter writer;
  EXPECT_TRUE(writer.write("").has_value());
  EXPECT_TRUE(writer.write(std::string(1000, 'a')).has_value());
  EXPECT_FALSE(writer.truncated());
  const auto over = writer.write(std::string(30, 'b'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "decision preview limit reached");
  EXPECT_TRUE(writer.truncated());
  EXPECT_EQ(writer.bytes(), std::string(1000, 'a') + std::string(24, 'b'));
  EXPECT_FALSE(writer.write("c").has_value());  // full: nothing more fits
  EXPECT_TRUE(writer.write("").has_value());
  EXPECT_EQ(writer.bytes().size(), PreviewWriter::kBudget);
}

TEST(UiJsonPreview, Previews) {
  // Seven bytes, one cluster: 146 of them and the opening quote leave one byte for what follows.
  const std::string heavy = repeat("e\u0301\u0301\u0301", 146);
  const struct {
    Json arguments;
    std::string expected;
  } cases[] = {
      {Json::object(), "{}"},
      {Json::parse(R"({"b":1,"a":[true,null,-2,1.5]})"), R"({"a":[true,null,-2,1.5],"b":1})"},
      {Json{{"z", Json::object()}, {"a", {{"y", 1.0}}}}, R"({"a":{"y":1.0},"z":{}})"},
      {Json("line\nbreak\t\"q\"\\"), R"("line\nbreak\t\"q\"\\")"},
      {Json("\x1b\u0085\u202E\u061Cx"), "\"\\u001b\uFFFD\uFFFD\uFFFDx\""},
      {Json(std::numeric_limits<double>::quiet_NaN()), "<invalid arguments>"},
      // The budget cuts a character: it becomes one U+FFFD, and the preview ends in "…".
      {Json(heavy + "日日"), "\"" + heavy + "\uFFFD…"},
      {Json(heavy.substr(7) + "aaaaa\U0001F600"), "\"" + heavy.substr(7) + "aaaaa\uFFFD…"},
      // The cluster cut comes first: one "…" for both cuts.
      {Json{{"k", std::string(2000, 'a')}}, "{\"k\":\"" + std::string(154, 'a') + "…"},
      {Json{{"content", std::string(1 << 20, 'x')}},
       "{\"content\":\"" + std::string(148, 'x') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_argument_preview(c.arguments), c.expected);
}

}  // namespace
}  // namespace nimb::tui::display
