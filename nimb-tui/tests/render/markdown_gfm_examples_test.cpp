// The GFM reference examples (shipped with cmark-gfm) as a differential check. Each example whose
// HTML from cmark-gfm (run with the renderer's extensions) equals the expected HTML is rendered and
// laid out at widths 200 and 20: every visible character of cmark's text content must show up in
// the laid-out lines at least as often, and at width 200 in the same order.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nimb/term/unicode.hpp"
#include "render/markdown.hpp"
#include "render/markdown_dump.hpp"
#include "render/table_layout.hpp"

namespace nimb::tui::testing {
namespace {

// The gzipped spec text from the cmark-gfm package. The test skips when the file is absent.
constexpr const char* kExamplesPath = "/usr/share/doc/cmark-gfm/spec.txt.gz";
// The 32-backtick fence that opens and closes each example in the spec text.
constexpr std::string_view kFence = "````````````````````````````````";

struct Example {
  std::size_t number = 0;
  std::string markdown;
  std::string html;
};

// Deleter so the pipe is closed with `pclose` on every return path.
struct PipeCloser {
  void operator()(FILE* pipe) const noexcept { pclose(pipe); }
};

// Runs the command through the shell and returns its standard output. It returns empty if `popen`
// fails, and the exit status is not checked.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, got);
  return out;
}

// The spec writes each tab as the arrow "→", a 3-byte UTF-8 sequence, so exactly 3 bytes are
// replaced by one tab character.
std::string tabs_restored(std::string text) {
  for (std::size_t pos = 0; (pos = text.find("→", pos)) != std::string::npos;) {
    text.replace(pos, 3, "\t");
  }
  return text;
}

// Examples are numbered from 1 in file order. The Markdown runs from the line after the fence
// header to a line holding only ".", and the HTML runs from there to the closing fence.
std::vector<Example> examples() {
  const std::string examples_text = run(std::string("gzip -dc ") + kExamplesPath);
  std::vector<Example> out;
  std::size_t pos = 0;
  while ((pos = examples_text.find(std::string(kFence) + " example", pos)) != std::string::npos) {
    // The body starts just after the "example" header line.
    const std::size_t body = examples_text.find('\n', pos) + 1;
    // The search starts at `body - 1` so that a "." on the first body line, meaning empty
    // Markdown, still matches the "\n.\n" pattern.
    const std::size_t dot = examples_text.find("\n.\n", body - 1);
    const std::size_t end = examples_text.find(std::string("\n") + std::string(kFence), dot);
    Example example;
    example.number = out.size() + 1;
    // `dot + 1` keeps the newline that ends the Markdown's last line.
    example.markdown = tabs_restored(examples_text.substr(body, dot + 1 - body));
    // Skips the 3 bytes of "\n.\n" and keeps the HTML's final newline.
    example.html = tabs_restored(examples_text.substr(dot + 3, end + 1 - (dot + 3)));
    out.push_back(std::move(example));
    // The next search continues past the closing fence's newline.
    pos = end + 1;
  }
  return out;
}

// Visible characters: no white space, controls and malformed bytes as U+FFFD, no "|".
std::vector<char32_t> visible(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const term::Utf8Char c = term::decode_utf8(text, pos);
    pos += c.length;
    // Malformed bytes and control characters both become U+FFFD, so they count as the same visible
    // character on both sides.
    char32_t scalar = c.valid ? c.scalar : term::kReplacementCharacter;
    if (term::is_control(scalar)) scalar = term::kReplacementCharacter;
    // White space and "|" are dropped from both sides, so only the other characters are compared.
    if (term::is_white_space(scalar) || scalar == U'|') continue;
    out.push_back(scalar);
  }
  return out;
}

std::vector<char32_t> content_of(std::string_view markdown) {
  std::vector<char32_t> out;
  // Only these four event kinds add text to the content; every other event contributes nothing.
  for (const markdown::MarkdownEvent& event : markdown::parse(markdown).events) {
    switch (event.kind) {
      case markdown::MarkdownEventKind::Text:
      case markdown::MarkdownEventKind::Code:
      case markdown::MarkdownEventKind::Html:
      case markdown::MarkdownEventKind::InlineHtml: {
        const std::vector<char32_t> chars = visible(event.text);
        out.insert(out.end(), chars.begin(), chars.end());
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::vector<char32_t> shown_at(std::string_view markdown, std::uint64_t width) {
  // Renders the Markdown, then lays out tables for the width. The newlines used to join lines are
  // dropped again by `visible`.
  const auto lines = markdown::render(markdown, 0, {}).lines;
  std::string text;
  for (const SharedMarkdownLine& line : table_layout::layout_table(lines, width)) {
    text += line_text(*line) + "\n";
  }
  return visible(text);
}

// Checks multiset containment: each wanted character must occur in `shown` at least as often, and
// extra characters are allowed. For shown "aab", wanted "aa" passes and "aaa" fails.
bool contains_counts(const std::vector<char32_t>& shown, const std::vector<char32_t>& wanted) {
  std::map<char32_t, long> counts;
  for (const char32_t c : shown) ++counts[c];
  for (const char32_t c : wanted) {
    // A count below zero means `shown` has fewer copies of `c` than `wanted`.
    if (--counts[c] < 0) return false;
  }
  return true;
}

// Checks for a subsequence: the wanted characters are matched greedily in order and others are
// skipped, so "axbyc" contains "abc".
bool contains_in_order(const std::vector<char32_t>& shown, const std::vector<char32_t>& wanted) {
  std::size_t next = 0;
  for (const char32_t c : shown) {
    if (next < wanted.size() && wanted[next] == c) ++next;
  }
  return next == wanted.size();
}

TEST(MarkdownGfmExamples, ExamplesKeepTheirTextContent) {
  if (!std::filesystem::exists(kExamplesPath)) GTEST_SKIP() << "the cmark-gfm package is missing";
  const std::vector<Example> all = examples();
  // Parsing must find exactly 673 examples, otherwise the test stops here.
  ASSERT_EQ(all.size(), 673U);
  // One shell runs cmark-gfm over every example: forking this (sanitized) process 673 times
  // would take far longer.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("nimb-gfm-examples-" + std::to_string(getpid()));
  // The directory name includes the process id, so concurrent runs get separate directories.
  std::filesystem::create_directories(dir);
  for (const Example& example : all) {
    std::ofstream(dir / (std::to_string(example.number) + ".md"), std::ios::binary)
        << example.markdown;
  }
  // A single shell loop writes each example's HTML next to its input as "<n>.md.html".
  run("cd '" + dir.string() +
      "' && for f in *.md; do cmark-gfm --unsafe -e table -e strikethrough -e tasklist \"$f\" "
      "> \"$f.html\"; done");
  std::size_t passing = 0;
  for (const Example& example : all) {
    std::ifstream in(dir / (std::to_string(example.number) + ".md.html"), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only examples whose cmark-gfm output equals the spec's HTML are checked and counted.
    if (html != example.html) continue;  // cmark-gfm itself differs with these options
    ++passing;
    const std::vector<char32_t> wanted = content_of(example.markdown);
    // At width 200 the characters must also appear in order, while at width 20 only their counts
    // are required.
    EXPECT_TRUE(contains_in_order(shown_at(example.markdown, 200), wanted))
        << "example " << example.number << ":\n"
        << example.markdown;
    EXPECT_TRUE(contains_counts(shown_at(example.markdown, 20), wanted))
        << "example " << example.number << ":\n"
        << example.markdown;
  }
  // Removed only after the loop, once every example has been read back.
  std::filesystem::remove_all(dir);
  // The count of checked examples is recorded as a test property and printed.
  RecordProperty("passing_examples", static_cast<int>(passing));
  std::printf("GFM examples cmark-gfm passes with these options: %zu of %zu\n", passing,
              all.size());
  // More than 600 of the 673 examples must pass the HTML comparison and be checked.
  EXPECT_GT(passing, 600U);
}

}  // namespace
}  // namespace nimb::tui::testing
