// Markdown answers as a model streams them, for the streaming benchmarks: a heading, then
// paragraphs with bold words and code spans, bullet lists, fenced code, tables and subheadings in
// a fixed pseudo-random order, cut into deltas of one to four words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace nimb::tui::bench {

// Each instance draws from its own generator with a fixed seed, so two instances built alike give
// the same answers and cuts; next_answer and cut share that generator, so the order of calls
// changes what each returns.
class ModelAnswers {
 public:
  // The size is a floor: blocks are added whole until it is reached, so an answer runs past it by
  // up to one block.
  explicit ModelAnswers(std::size_t answer_bytes = 12'000) : answer_bytes_(answer_bytes) {}

  // The next answer's text, whole.
  std::string next_answer() {
    // The count makes each answer's heading distinct: the first answer is Step 1.
    ++number_;
    std::string text = "## Step " + std::to_string(number_) + ": what changed\n\n";
    while (text.size() < answer_bytes_) {
      switch (below(5)) {
        case 0: {
          const std::size_t sentences = between(2, 5);
          for (std::size_t i = 0; i < sentences; ++i) {
            if (i != 0) text += ' ';
            text += sentence();
          }
          text += "\n\n";
          break;
        }
        case 1: {
          const std::size_t items = between(2, 5);
          for (std::size_t i = 0; i < items; ++i) text += "- " + sentence() + "\n";
          text += "\n";
          break;
        }
        case 2: {
          text += "```cpp\n";
          const std::size_t lines = between(3, 8);
          for (std::size_t line = 0; line < lines; ++line) {
            text += "int " + std::string(word()) + "_" + std::to_string(line) + " = read(frame, " +
                    std::to_string(line) + ");\n";
          }
          text += "```\n\n";
          break;
        }
        case 3: {
          text += "| name | rows | bytes |\n|---|---:|---:|\n";
          const std::size_t rows = between(2, 5);
          for (std::size_t row = 0; row < rows; ++row) {
            text += "| " + std::string(word()) + " | " + std::to_string(between(1, 99)) + " | " +
                    std::to_string(between(100, 99'999)) + " |\n";
          }
          text += "\n";
          break;
        }
        default: {
          std::string heading = sentence();
          // Drops the full stop that sentence() ends with.
          heading.pop_back();
          text += "### " + heading + "\n\n";
        }
      }
    }
    return text;
  }

  // `text` cut into deltas of one to four words, each delta starting at a space.
  std::vector<std::string> cut(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = start;
      const std::size_t words = between(1, 4);
      for (std::size_t i = 0; i < words && end < text.size(); ++i) {
        // Searching from end + 1 skips the space a delta starts at; for "a b c" cut one word at a
        // time this gives "a", " b" and " c", and the pieces joined give the text back.
        const std::size_t found = text.find(' ', end + 1);
        end = found == std::string_view::npos ? text.size() : found;
      }
      pieces.emplace_back(text.substr(start, end - start));
      start = end;
    }
    return pieces;
  }

 private:
  static constexpr std::array<std::string_view, 24> kWords = {
      "the",   "frame",  "reader", "writer", "queue", "rows",      "cache",  "terminal",
      "slow",  "drains", "marks",  "laid",   "names", "links",     "target", "graph",
      "build", "holds",  "moved",  "whole",  "never", "libraries", "stops",  "change"};

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  // Both bounds are included: between(2, 5) gives 2, 3, 4 or 5.
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
  std::string_view word() { return kWords[below(kWords.size())]; }

  std::string sentence() {
    std::vector<std::string> words(between(8, 18));
    for (auto& w : words) w = word();
    // The bold word and the code-span word are placed at random and may land on the same word, in
    // which case only the code span remains.
    words[below(words.size())] = "**" + std::string(word()) + "**";
    words[below(words.size())] = "`" + std::string(word()) + "()`";
    std::string text;
    for (const auto& w : words) {
      if (!text.empty()) text += ' ';
      text += w;
    }
    // Only a lowercase ASCII first letter is raised; a sentence opening with a marked word keeps
    // its asterisks or backquote first.
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
  }

  std::size_t answer_bytes_;
  std::uint64_t number_ = 0;
  // Seeded with 65, so every run of a benchmark sees the same text.
  std::mt19937_64 random_{65};
};

}  // namespace nimb::tui::bench
