// Styled text for widgets: a `Span` is a run of one style, a `Line` one row of spans, a `Text` a
// list of lines. Their styles patch from the outside in: text, then line, then span.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimb/term/style.hpp"

namespace nimb::term {

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}  // NOLINT
  Span(const char* text, Style s = {}) : content(text), style(s) {}             // NOLINT
  Span(std::string_view text, Style s = {}) : content(text), style(s) {}        // NOLINT

  std::size_t width() const noexcept;
};

struct Line {
  std::vector<Span> spans;
  Style style;

  Line() = default;
  Line(std::string text, Style s = {}) : style(s) {  // NOLINT
    spans.emplace_back(std::move(text));
  }
  Line(const char* text, Style s = {}) : Line(std::string(text), s) {}  // NOLINT
  Line(std::vector<Span> s, Style line_style = {})
      : spans(std::move(s)), style(line_style) {}  // NOLINT

  std::size_t width() const noexcept;
};

struct Text {
  std::vector<Line> lines;
  Style style;

  Text() = default;
  Text(std::vector<Line> l, Style s = {}) : lines(std::move(l)), style(s) {}  // NOLINT
  Text(Line line) { lines.push_back(std::move(line)); }                       // NOLINT
  // One line per line feed-separated part; a trailing line feed ends the last line without adding
  // one.
  static Text from(std::string_view text, Style style = {});
};

}  // namespace nimb::term
