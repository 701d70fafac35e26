// Newline framing: the decoder's edge table fed through a packet socket (each chunk arrives as one
// read), whole and byte by byte, and the write side's edges on a non-blocking pipe.
#include "runtime/framing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/sigint.hpp"
#include "runtime/task.hpp"

namespace nimb::tui::framing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEnd = "<end>";
// What a decoder that waits for more input shows: the guard stopped its task.
constexpr std::string_view kWaiting = "<waiting>";

// Feeds `chunks` as separate reads, then ends the stream if `end`, and decodes until the first
// error or the end: every frame, "<end>", the error's text, or "<waiting>" when the decoder went
// on to read what never came.
std::vector<std::string> decode(const std::vector<std::string>& chunks, std::uint64_t limit,
                                bool end) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets) != 0) {
    ADD_FAILURE() << "socketpair";
    return {};
  }
  UniqueFd feed(sockets[1]);
  for (const auto& chunk : chunks) {
    EXPECT_EQ(::write(feed.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  if (end) feed.reset();

  std::vector<std::string> out;
  auto task = Task<void>::spawn("decoder", [stream = UniqueFd(sockets[0]), limit, &out]() mutable {
    FrameReader reader{std::move(stream)};
    for (;;) {
      auto frame = next_frame(reader, limit);
      if (!frame) {
        out.push_back(this_task::stop_token().stop_requested() ? std::string(kWaiting)
                                                               : frame.error().display());
        return;
      }
      if (!*frame) {
        out.emplace_back(kEnd);
        return;
      }
      out.emplace_back(**frame);
    }
  });
  // A decoder that went back to reading after the last chunk would wait for ever.
  if (!task.wait_until(deadline_after(300ms, std::chrono::steady_clock::now()))) {
    task.request_stop();
  }
  task.wait_until(kNoDeadline);
  return out;
}

std::vector<std::string> bytewise(const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    for (char byte : chunk) out.emplace_back(1, byte);
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> chunks;
  std::uint64_t limit;
  bool end;
  std::vector<std::string> expected;
};

const std::string kTooLarge4 = "RPC frame exceeds the 4-byte limit";
const std::string kIncomplete = "RPC stream ended with an incomplete frame";

TEST(FramingTest, DecoderEdgeTableWholeAndByteByByte) {
  const std::string end(kEnd);
  const std::string waiting(kWaiting);
  const std::vector<DecodeCase> cases = {
      {"line feed", {"ab\n"}, 10, true, {"ab", end}},
      {"carriage return and line feed", {"ab\r\n"}, 10, true, {"ab", end}},
      {"only one carriage return goes", {"ab\r\r\n"}, 10, true, {"ab\r", end}},
      {"two frames in one read", {"a\nb\n"}, 10, true, {"a", "b", end}},
      {"empty frames", {"\n\r\n"}, 10, true, {"", "", end}},
      {"frame split over reads", {"{\"a\"", ":1", "}\n"}, 10, true, {"{\"a\":1}", end}},
      {"at the limit with CR LF", {"abcd\r\n"}, 4, true, {"abcd", end}},
      {"one byte over the limit", {"abcde\n"}, 4, true, {kTooLarge4}},
      {"limit + 2 without a line feed fails before reading", {"abcdef"}, 4, false, {kTooLarge4}},
      {"limit + 1 may wait for its line feed", {"abcd\r"}, 4, false, {waiting}},
      {"end of file cuts a brace", {"{"}, 10, true, {kIncomplete}},
      {"end of file at the limit", {"abcd"}, 4, true, {kIncomplete}},
      {"end of file over the limit", {"abcde"}, 4, true, {kTooLarge4}},
      {"nothing at all", {}, 10, true, {end}},
      {"frames stay for later calls", {"a\nb"}, 10, false, {"a", waiting}},
      {"largest limit", {"ab\n"}, UINT64_MAX, true, {"ab", end}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.chunks, c.limit, c.end), c.expected) << c.name << ", whole";
    EXPECT_EQ(decode(bytewise(c.chunks), c.limit, c.end), c.expected) << c.name << ", bytewise";
  }
}

TEST(FramingTest, BufferStaysWithinTheLimitForALongFrame) {
  // 20000 bytes in 8192-byte reads under a 10000-byte limit: refused once limit + 2 are held,
  // and the buffer never grew past that.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets), 0);
  UniqueFd feed(sockets[1]);
  const std::string bytes(20000, 'x');
  ASSERT_EQ(::write(feed.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  FrameReader reader{UniqueFd(sockets[0])};
  auto frame = next_frame(reader, 10000);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().display(), "RPC frame exceeds the 10000-byte limit");
  EXPECT_LE(reader.capacity(), 10002u);
}

// A non-blocking pipe: {read end, write end}.
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string drain(const UniqueFd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(FramingTest, WriterAddsOneLineFeedAndRefusesOversizedPayloads) {
  auto [in, out] = make_pipe();
  ASSERT_TRUE(transport::write_frame(out, "", 4, kNoDeadline));
  EXPECT_EQ(drain(in), "\n");
  ASSERT_TRUE(transport::write_frame(out, "abcd", 4, kNoDeadline));
  EXPECT_EQ(drain(in), "abcd\n");
  auto over = transport::write_frame(out, "abcde", 4, kNoDeadline);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), kTooLarge4);
  EXPECT_EQ(drain(in), "");
}

TEST(FramingTest, WriterFailuresOnAFullOrClosedPipe) {
  ignore_sigpipe();
  {
    auto [in, out] = make_pipe();
    const std::string big(1 << 20, 'x');
    auto full = transport::write_frame(out, big, big.size(),
                                       deadline_after(20ms, std::chrono::steady_clock::now()));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind(), FrontendErrorKind::WriterTimeout);
  }
  {
    auto [in, out] = make_pipe();
    in.reset();
    auto broken = transport::write_frame(out, "ab", 4, kNoDeadline);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().display(), "I/O failure: Broken pipe (os error 32)");
  }
}

}  // namespace
}  // namespace nimb::tui::framing
