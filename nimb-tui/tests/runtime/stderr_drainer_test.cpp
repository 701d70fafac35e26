// The stderr drainer over a pipe fed by a thread: the bound, the dropped count, order and raw
// bytes.
#include "runtime/stderr_drainer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nimb::tui::lib {
namespace {

// Bytes whose order shows: no short period lines up with the ring's size.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return out;
}

// Writes `data` in pieces of the given sizes (cycled), then closes, while the drainer reads.
StderrTail drain_pieces(const std::string& data, const std::vector<std::size_t>& sizes) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::thread feeder([&data, &sizes, fd = fds[1]] {
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
      const std::size_t piece = std::min(sizes[i % sizes.size()], data.size() - at);
      EXPECT_EQ(::write(fd, data.data() + at, piece), static_cast<ssize_t>(piece));
      at += piece;
    }
    ::close(fd);
  });
  auto tail = runtime::drain_backend_stderr(UniqueFd(fds[0]), WatchFlag::create(false).second);
  feeder.join();
  EXPECT_TRUE(tail);
  return tail ? *tail : StderrTail{};
}

TEST(StderrDrainerTest, KeepsTheNewestBytesAndCountsTheRest) {
  struct Case {
    const char* name;
    std::size_t total;
    std::vector<std::size_t> pieces;
  };
  const std::vector<Case> cases = {
      {"nothing", 0, {1}},
      {"exactly the bound", 65536, {8192}},
      {"one byte over", 65537, {65537}},
      {"odd pieces", 300001, {1, 7, 4093, 65537, 333, 8191, 2}},
  };
  for (const auto& c : cases) {
    const std::string data = pattern(c.total);
    const StderrTail tail = drain_pieces(data, c.pieces);
    const std::size_t kept = std::min<std::size_t>(c.total, 65536);
    EXPECT_EQ(tail.dropped_bytes, c.total - kept) << c.name;
    EXPECT_TRUE(tail.retained == data.substr(c.total - kept)) << c.name;
  }
}

TEST(StderrDrainerTest, InvalidUtf8IsKeptAsIs) {
  const std::string bytes = "ok \xff\xfe \xc3 \xed\xa0\x80 end\n";
  const StderrTail tail = drain_pieces(bytes, {3});
  EXPECT_EQ(tail.retained, bytes);
  EXPECT_EQ(tail.dropped_bytes, 0u);
}

TEST(StderrDrainerTest, AfterTheBackendExitedItStopsAtThePipesEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  // The write end stays open, as a helper the backend left behind would keep it.
  const UniqueFd helper(fds[1]);
  auto [exited, exited_receiver] = WatchFlag::create(false);
  std::optional<std::expected<StderrTail, FrontendError>> tail;
  std::thread drainer([&, receiver = std::move(exited_receiver)]() mutable {
    tail = runtime::drain_backend_stderr(UniqueFd(fds[0]), std::move(receiver));
  });
  const std::string last_words = "last words\n";
  ASSERT_EQ(::write(helper.get(), last_words.data(), last_words.size()),
            static_cast<ssize_t>(last_words.size()));
  exited.set(true);
  drainer.join();
  ASSERT_TRUE(tail && *tail);
  EXPECT_EQ((*tail)->retained, last_words);
  EXPECT_EQ((*tail)->dropped_bytes, 0u);
}

}  // namespace
}  // namespace nimb::tui::lib
