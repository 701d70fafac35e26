// An entry's text against std::string doing the same edits, across the move into a mapping of its
// own; and a long streamed answer held in about its own size at its peak.
#include "transcript/entry_text.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "process_memory.hpp"
#include "transcript/transcript.hpp"

namespace nimb::tui {
namespace {

TEST(EntryText, AppendsAndAssignmentsMatchAString) {
  const std::size_t big = EntryText::kMappedFrom;
  const struct {
    const char* name;
    std::vector<std::size_t> appends;  // sizes of the pieces, each filled with its own letter
  } cases[] = {
      {"small pieces", {1, 7, 64, 500}},
      {"many pieces across the mapping", std::vector<std::size_t>(600, 4093)},
      {"one piece past the mapping", {3, big + 17}},
      {"mapped, then pieces past a page", {big, 1, 4096, 4095, 3 * big}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EntryText text;
    std::string oracle;
    char letter = 'a';
    for (const std::size_t size : row.appends) {
      const std::string piece(size, letter);
      letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
      text += piece;
      oracle += piece;
      ASSERT_EQ(text.size(), oracle.size());
      ASSERT_GE(text.capacity(), text.size());
    }
    EXPECT_TRUE(text.view() == oracle);

    // Its own bytes appended to itself, whichever way the buffer moves meanwhile.
    text += text.view().substr(text.size() / 2);
    oracle += oracle.substr(oracle.size() / 2);
    EXPECT_TRUE(text.view() == oracle);

    // Copies are independent; a move leaves an empty text.
    EntryText copy = text;
    copy += "tail";
    EXPECT_TRUE(text.view() == oracle);
    EXPECT_TRUE(copy.view() == oracle + "tail");
    EntryText moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.size(), oracle.size() + 4);

    // Assigning a short text gives the long one's room back.
    text = std::string("short");
    EXPECT_EQ(text, "short");
    EXPECT_LT(text.capacity(), EntryText::kMappedFrom);
    text = moved;
    EXPECT_TRUE(text == moved);
    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(text.data(), "");
  }
}

// Peak resident growth, in bytes, while `fill` runs.
template <class Fill>
double peak_growth(Fill fill) {
  ::malloc_trim(0);
  if (!testing::reset_peak_rss()) return -1;
  const double baseline = testing::status_kib("VmRSS:");
  fill();
  return (testing::status_kib("VmHWM:") - baseline) * 1024.0;
}

// A doubling string holds the old buffer and the new one at once when it grows: 1.3x to 2x the
// text at its peak. Streamed in ordinary deltas, the answer's peak stays within 1.1x of what the
// same bytes cost written once into one mapping of their own, measured here in the same process
// (which also counts what the build's own instrumentation keeps for each byte written).
TEST(EntryTextMemory, AStreamedAnswerPeaksNearItsOwnSize) {
  constexpr std::size_t kAnswer = std::size_t{48} << 20;
  std::string delta;
  while (delta.size() < 60'000)
    delta += "A line of the streamed answer, plain prose and nothing else.\n";
  const std::size_t deltas = (kAnswer + delta.size() - 1) / delta.size();
  const std::size_t streamed = deltas * delta.size();

  const double written_once = peak_growth([&] {
    void* pages = ::mmap(nullptr, streamed, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    for (std::size_t i = 0; i < deltas; ++i) {
      std::memcpy(static_cast<char*>(pages) + i * delta.size(), delta.data(), delta.size());
    }
    ::munmap(pages, streamed);
  });
  if (written_once < 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
  ASSERT_GE(written_once, 0.9 * static_cast<double>(streamed));

  Transcript transcript;
  transcript.append_assistant_text(1, "");
  const double growth = peak_growth([&] {
    for (std::size_t i = 0; i < deltas; ++i) transcript.append_assistant_text(1, delta);
  });
  EXPECT_EQ(transcript.entries().back().text.size(), streamed);
  EXPECT_LE(growth, 1.1 * written_once)
      << growth / 1048576.0 << " MiB against " << written_once / 1048576.0 << " MiB";
}

}  // namespace
}  // namespace nimb::tui
