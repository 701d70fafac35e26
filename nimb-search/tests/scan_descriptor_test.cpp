// The scanner through real descriptors: argument checks, line splitting, context, budgets, binary
// detection, the line limit, cancellation and descriptor hygiene.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <thread>

#include "scan_fixture.hpp"

namespace nimb::search {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::options_for;
using testing::TempFile;

// Scans the bytes through a fresh temporary file with a flag that is never set, returning the
// error instead of failing the test.
std::expected<ScanResult, SearchError> scan_bytes(std::string_view bytes,
                                                  const ScanOptions& options) {
  const TempFile file(bytes);
  const std::atomic<bool> cancelled{false};
  return scan_descriptor(file.fd(), options, cancelled);
}

// Records a failed scan with its displayed error and returns an empty result so the test can go on
// checking.
ScanResult scan_ok(std::string_view bytes, const ScanOptions& options) {
  auto result = scan_bytes(bytes, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return result ? std::move(*result) : ScanResult{};
}

// The number returned is no longer open, so the reopen through /proc/self/fd fails, seen below as
// os error 2.
int closed_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

TEST(ScanDescriptor, ChecksArgumentsInOrder) {
  const TempFile file("x\n");
  const std::atomic<bool> cancelled{false};
  ScanOptions empty_pattern = options_for("");
  ScanOptions zero_limit = options_for("x");
  zero_limit.max_line_chars = 0;
  struct Case {
    std::int64_t fd;
    const ScanOptions* options;
    std::string display;
  };
  // Each case breaks more than one rule, and the first rule checked decides the message: the
  // descriptor's sign, then the reopen, then the pattern, then the line limit; the closed
  // descriptor reports an I/O error although its pattern is empty too.
  const Case cases[] = {
      {-1, &empty_pattern, "file descriptor must be non-negative"},
      {closed_descriptor(), &empty_pattern,
       "native grep I/O error: No such file or directory (os error 2)"},
      {file.fd(), &empty_pattern, "literal grep pattern must not be empty"},
      {file.fd(), &zero_limit, "max_line_chars must be greater than zero"},
  };
  for (const Case& c : cases) {
    const auto result = scan_descriptor(c.fd, *c.options, cancelled);
    ASSERT_FALSE(result.has_value()) << c.display;
    EXPECT_EQ(result.error().display(), c.display);
  }
  // The Io detail keeps the raw errno and the text without the prefix that display adds.
  const auto io = scan_descriptor(closed_descriptor(), empty_pattern, cancelled);
  const auto* detail = std::get_if<SearchError::Io>(&io.error().detail);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->os_error, ENOENT);
  EXPECT_EQ(detail->text, "No such file or directory (os error 2)");
}

TEST(ScanDescriptor, LeavesTheCallersPositionAlone) {
  const TempFile file("one hit\ntwo hit\n");
  char sink[64];
  // Reading all 16 bytes moves the caller's offset to the end; the scan still finds both hits
  // because its reopened description starts at offset 0.
  ASSERT_EQ(::read(file.fd(), sink, sizeof sink), 16);
  const std::atomic<bool> cancelled{false};
  const auto result = scan_descriptor(file.fd(), options_for("hit"), cancelled);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->match_count, 2u);
  EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 16);
}

TEST(ScanDescriptor, EmptyFileIsCompleteAndEmpty) {
  // The first read returns 0 with nothing carried, so the scan ends at once as complete.
  const ScanResult r = scan_ok("", options_for("x"));
  EXPECT_EQ(r.status, ScanStatus::Complete);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.byte_count, 0u);
  EXPECT_EQ(r.match_count, 0u);
}

// Wide context shows every line of the file with its number, which exposes where lines break.
TEST(ScanDescriptor, SplitsLinesAtEveryTerminator) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb", {"f:1:a", "f-2-b"}},
      {"a\r\rb", {"f:1:a", "f-2-", "f-3-b"}},
      {"a\rb", {"f:1:a", "f-2-b"}},
      {"a\r", {"f:1:a"}},
      {"a\n", {"f:1:a"}},
      {"a", {"f:1:a"}},
      {"\na", {"f-1-", "f:2:a"}},
      {"a\r\n\r\nb", {"f:1:a", "f-2-", "f-3-b"}},
      {"a\xe2\x80\xa8"
       "b\xc2\x85"
       "c\x0c"
       "d\xe2\x80\xa9"
       "e",
       {"f:1:a", "f-2-b", "f-3-c", "f-4-d", "f-5-e"}},
      {"a\x0b\x1c\x1d\x1e"
       "b",
       {"f:1:a", "f-2-", "f-3-", "f-4-", "f-5-b"}},
      {"a\tb\xc2\xa9\xe2\x80\x9c", {"f:1:a\tb\xc2\xa9\xe2\x80\x9c"}},
  };
  for (const Case& c : cases) {
    ScanOptions o = options_for("a");
    o.context_lines = 10;
    o.remaining_matches = 1;
    EXPECT_THAT(scan_ok(c.bytes, o).lines.to_vector(), ElementsAreArray(c.lines)) << c.bytes;
  }
}

TEST(ScanDescriptor, MatchesExactBytesOnly) {
  // Matching is byte for byte, so case and accents must agree exactly.
  EXPECT_THAT(scan_ok("word\nWord\nWORD\n", options_for("WORD")).lines.to_vector(),
              ElementsAre("f:3:WORD"));
  EXPECT_THAT(scan_ok("caf\xc3\xa9\ncafe\n", options_for("caf\xc3\xa9")).lines.to_vector(),
              ElementsAre("f:1:caf\xc3\xa9"));
  // A pattern holding a terminator can never match a line.
  EXPECT_EQ(scan_ok("a\nb\n", options_for("a\nb")).match_count, 0u);
}

std::string ten_lines_hits_at_5_and_7() {
  std::string text;
  for (int i = 1; i <= 10; ++i)
    text += (i == 5 || i == 7 ? "hit " : "line ") + std::to_string(i) + "\n";
  return text;
}

TEST(ScanDescriptor, ContextAndMatchLimits) {
  const std::string text = ten_lines_hits_at_5_and_7();
  struct Case {
    std::uint64_t remaining;
    std::vector<std::string> lines;
    std::uint64_t match_count;
    bool had_extra_match;
  };
  const Case cases[] = {
      {1000,
       {"f-3-line 3", "f-4-line 4", "f:5:hit 5", "f-6-line 6", "f:7:hit 7", "f-8-line 8",
        "f-9-line 9"},
       2,
       false},
      {1, {"f-3-line 3", "f-4-line 4", "f:5:hit 5", "f-6-line 6"}, 1, true},
      {0, {}, 0, true},
  };
  for (const Case& c : cases) {
    ScanOptions o = options_for("hit");
    o.context_lines = 2;
    o.remaining_matches = c.remaining;
    const ScanResult r = scan_ok(text, o);
    EXPECT_THAT(r.lines.to_vector(), ElementsAreArray(c.lines)) << c.remaining;
    EXPECT_EQ(r.match_count, c.match_count);
    EXPECT_EQ(r.had_extra_match, c.had_extra_match);
    EXPECT_EQ(r.status, ScanStatus::Complete);
    EXPECT_FALSE(r.exhausted);
  }
}

TEST(ScanDescriptor, OutputBudgets) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t context, prior_lines, prior_bytes, max_lines, max_bytes;
    bool prefix;
    std::vector<std::string> lines;
    std::uint64_t byte_count;
    bool exhausted;
  };
  // A line costs its length plus a line feed, except the first line of the whole output; the first
  // line of a prefixed scan also reserves 1 line and 3 bytes. In the third case the first line
  // costs 3 + 5 + 1 = 9 of the 9 bytes and the second adds 6 to byte_count, reaching 12 and
  // exhausting the budget, since a match is output even when over.
  const Case cases[] = {
      // The very first line of the whole output costs no line feed.
      {"first line fits exactly", "x\nx\n", 0, 0, 0, 10, 5, false, {"f:1:x", "f:2:x"}, 11, true},
      {"one byte over after prior output", "x\nx\n", 0, 1, 0, 10, 5, false, {"f:1:x"}, 6, true},
      // The separator reserve: 3 bytes and 1 line, on the first line only.
      {"separator reserve fits", "x\nx\n", 0, 0, 0, 2, 9, true, {"f:1:x", "f:2:x"}, 12, true},
      {"separator reserve overflows", "x\n", 0, 0, 0, 2, 8, true, {"f:1:x"}, 6, true},
      {"separator line counts", "x\n", 0, 0, 0, 1, 100, true, {"f:1:x"}, 6, true},
      // A match line is always output; context that does not fit is dropped and ends the scan.
      {"zero line budget", "x\nx\n", 0, 0, 0, 0, 100, false, {"f:1:x"}, 5, true},
      {"after-context dropped", "x\nmid\nx\n", 1, 0, 0, 1, 100, false, {"f:1:x"}, 5, true},
      // Dropped before-context sets the flag; a match that fits clears it and the scan goes on.
      {"match clears dropped context",
       "a long line here\nx\nyy x\n",
       1,
       0,
       0,
       10,
       5,
       false,
       {"f:2:x", "f:3:yy x"},
       14,
       true},
      {"prior bytes count", "x\n", 0, 3, 96, 10, 100, false, {"f:1:x"}, 6, true},
  };
  for (const Case& c : cases) {
    ScanOptions o = options_for("x");
    o.context_lines = c.context;
    o.prior_lines = c.prior_lines;
    o.prior_bytes = c.prior_bytes;
    o.max_output_lines = c.max_lines;
    o.max_output_bytes = c.max_bytes;
    o.prefix_separator = c.prefix;
    const ScanResult r = scan_ok(c.text, o);
    EXPECT_THAT(r.lines.to_vector(), ElementsAreArray(c.lines)) << c.name;
    EXPECT_EQ(r.byte_count, c.byte_count) << c.name;
    EXPECT_EQ(r.exhausted, c.exhausted) << c.name;
  }
}

TEST(ScanDescriptor, BinaryInput) {
  // 4 + 70001 bytes, more than one 65536-byte piece, so the trailing NUL lies in the second read.
  const std::string big_prefix = "hit\n" + std::string(70000, 'a') + "\n";
  ScanOptions stop_at_first = options_for("hit");
  stop_at_first.remaining_matches = 0;
  struct Case {
    const char* name;
    std::string bytes;
    ScanOptions options;
    ScanStatus status;
  };
  // A binary verdict drops the matches already found, including those before the bad byte.
  const Case cases[] = {
      {"NUL after matches", std::string("hit\nhit\0\n", 9), options_for("hit"), ScanStatus::Binary},
      {"invalid UTF-8", "hit\n\xff\n", options_for("hit"), ScanStatus::Binary},
      {"surrogate", "hit\n\xed\xa0\x80\n", options_for("hit"), ScanStatus::Binary},
      {"ends inside a character", "hit\n\xc3", options_for("hit"), ScanStatus::Binary},
      // The scan stops in the first piece, so the NUL in a later piece is never read.
      {"NUL after the stop", big_prefix + std::string("\0", 1), stop_at_first,
       ScanStatus::Complete},
  };
  for (const Case& c : cases) {
    const ScanResult r = scan_ok(c.bytes, c.options);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == ScanStatus::Binary) {
      EXPECT_THAT(r.lines.to_vector(), IsEmpty()) << c.name;
      EXPECT_EQ(r.match_count, 0u) << c.name;
    }
  }
}

TEST(ScanDescriptor, CharacterAcrossThePieceBoundaryIsJoined) {
  // 65535 bytes of short lines, then a three-byte character that the first read cuts after one
  // byte.
  std::string text;
  while (text.size() < 65535 - 10) text += "abcdefghi\n";
  text += std::string(65535 - text.size(), 'z');
  text += "\xe4\xb8\xad tail\n";
  const ScanResult r = scan_ok(text, options_for("z\xe4\xb8\xad"));
  ASSERT_EQ(r.match_count, 1u);
  EXPECT_EQ(r.lines[0].substr(0, 8), "f:6554:z");
}

TEST(ScanDescriptor, LineLimitCountsCharacters) {
  ScanOptions o = options_for("hit");
  o.max_line_chars = 5;
  // Five two-byte characters fit a limit of 5 because characters, not bytes, are counted.
  EXPECT_EQ(scan_ok("hit\n12345\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n", o).match_count, 1u);
  // Six characters fail whether the line is terminated, holds a tab or ends the file.
  for (const std::string text : {"hit\n123456\n", "hit\nhit\nhit\n12\t456",
                                 "hit\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}) {
    const auto r = scan_bytes(text, o);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().display(), "grep encountered a line longer than 5 characters");
  }
  // A line past the point where the scan stops is never read.
  o.remaining_matches = 0;
  EXPECT_TRUE(scan_bytes("hit\nhit\n123456\n", o).has_value());
}

TEST(ScanDescriptor, FlagSetBeforeTheCall) {
  const TempFile file("hit\n");
  const std::atomic<bool> cancelled{true};
  // The argument checks run before the read loop's first look at the flag, so a set flag gives a
  // cancelled result, not an error.
  const auto r = scan_descriptor(file.fd(), options_for("hit"), cancelled);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, ScanStatus::Cancelled);
  EXPECT_TRUE(r->lines.empty());
  // The argument checks still come first.
  EXPECT_FALSE(scan_descriptor(closed_descriptor(), options_for("hit"), cancelled).has_value());
}

TEST(ScanDescriptor, CancelledWhileReadingAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::atomic<bool> cancelled{false};
  // The flag is set before the second write and the close, so whichever of these the scan's read
  // returns on, its next check finds the flag set; the cancelled result carries no lines or
  // matches even if a hit was already scanned.
  std::jthread writer([&] {
    const std::string chunk = "hit\n";
    (void)!::write(fds[1], chunk.data(), chunk.size());
    cancelled.store(true);
    (void)!::write(fds[1], chunk.data(), chunk.size());
    ::close(fds[1]);
  });
  const auto r = scan_descriptor(fds[0], options_for("hit"), cancelled);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, ScanStatus::Cancelled);
  EXPECT_TRUE(r->lines.empty());
  EXPECT_EQ(r->match_count, 0u);
}

// The count includes "." and ".." and the directory's own descriptor; only the difference between
// two counts is used.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

TEST(ScanDescriptor, ClosesItsDescriptorOnEveryPath) {
  const TempFile ok("hit\n");
  const TempFile binary(std::string("hit\0", 4));
  const TempFile too_long("hit\n" + std::string(100, 'x'));
  ScanOptions short_lines = options_for("hit");
  short_lines.max_line_chars = 10;
  const std::atomic<bool> running{false};
  const std::atomic<bool> cancelled{true};
  // Covers a success, a binary verdict, a line-limit error, an argument error after the reopen and
  // a cancelled scan; an unchanged count shows each path closed its reopened descriptor.
  const std::size_t before = open_descriptors();
  EXPECT_TRUE(scan_descriptor(ok.fd(), options_for("hit"), running).has_value());
  EXPECT_TRUE(scan_descriptor(binary.fd(), options_for("hit"), running).has_value());
  EXPECT_FALSE(scan_descriptor(too_long.fd(), short_lines, running).has_value());
  EXPECT_FALSE(scan_descriptor(ok.fd(), options_for(""), running).has_value());
  EXPECT_TRUE(scan_descriptor(ok.fd(), options_for("hit"), cancelled).has_value());
  EXPECT_EQ(open_descriptors(), before);
}

// Reopening a FIFO or pipe that has no writer must not wait for one: it reads as what its writers
// left.
TEST(ScanDescriptor, PipesWithoutWritersEndAtOnce) {
  // mkdtemp replaces the trailing X characters in place, hence the writable buffer.
  std::string dir = std::string(::testing::TempDir()) + "nimb_search_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fifo_path = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  // A non-blocking read-only open of a FIFO succeeds with no writer present.
  const int fifo = ::open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  int drained[2];
  int unread[2];
  ASSERT_EQ(::pipe2(drained, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
  ::close(drained[1]);
  // The four bytes stay in the pipe after its write end closes, and the reopened descriptor reads
  // them.
  ASSERT_EQ(::write(unread[1], "hit\n", 4), 4);
  ::close(unread[1]);
  struct Case {
    const char* name;
    int fd;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"FIFO that never had a writer", fifo, {}},
      {"pipe whose writer closed", drained[0], {}},
      {"pipe whose writer closed after writing", unread[0], {"f:1:hit"}},
  };
  const std::atomic<bool> never{false};
  // Counted after the test's own descriptors exist, so only the scans' reopened descriptors could
  // change it.
  const std::size_t before = open_descriptors();
  for (const Case& c : cases) {
    const auto r = scan_descriptor(c.fd, options_for("hit"), never);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    EXPECT_EQ(r->status, ScanStatus::Complete) << c.name;
    EXPECT_EQ(r->lines.to_vector(), c.lines) << c.name;
  }
  EXPECT_EQ(open_descriptors(), before);
  for (const int fd : {fifo, drained[0], unread[0]}) ::close(fd);
  ::unlink(fifo_path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace nimb::search
