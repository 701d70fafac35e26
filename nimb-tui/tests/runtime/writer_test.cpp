// The RPC writer against real children: one that never reads (deadlines and a writer that is
// gone), the fake backend's record of a shutdown, and the end of input when every sender goes.
#include "runtime/writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/sigint.hpp"
#include "runtime/stderr_drainer.hpp"
#include "runtime/task.hpp"
#include "transport_fixture.hpp"

namespace nimb::tui::transport {
namespace {

using namespace std::chrono_literals;
using nimb::protocol::CleansedString;

// A handshake request sent verbatim. The shutdown test expects to find it first in the backend's
// record.
constexpr std::string_view kRequest =
    R"({"frontend_name":"nimb-zarn-tui","frontend_version":"0.2.0va7",)"
    R"("required_capabilities":[],"supported_capabilities":[],"type":"rpc.handshake.request"})";

// The producer side of the writer's channel, together with the task that runs run_writer.
struct Writer {
  WriterSender sender;
  Task<std::expected<void, FrontendError>> task;
};

// The task takes ownership of the child's stdin and the receiving end. `frame_timeout` bounds the
// writing of each frame.
Writer start_writer(process::BackendProcess& child, std::chrono::nanoseconds frame_timeout) {
  auto stdin_pipe = child.take_stdin();
  EXPECT_TRUE(stdin_pipe);
  auto [sender, receiver] = BoundedChannel<WriterRequest>::create(kWriterChannelCapacity);
  auto task = Task<std::expected<void, FrontendError>>::spawn(
      "RPC writer",
      [in = std::move(*stdin_pipe), rx = std::move(receiver), frame_timeout]() mutable {
        return run_writer(std::move(in), std::move(rx), frame_timeout);
      });
  return {std::move(sender), std::move(task)};
}

// A join that fails marks the test failed and is returned as writer_stopped, so callers still get
// an error to inspect.
std::expected<void, FrontendError> join(Writer& writer) {
  auto joined = runtime::join_task_with_deadline(BackgroundTask::RpcWriter, writer.task, 30s);
  EXPECT_TRUE(joined);
  return joined ? *joined : std::unexpected(FrontendError::writer_stopped());
}

// The child never reads its input, so a 1 MiB frame fills the pipe and outlasts the 50 ms frame
// timeout. The acknowledged submission fails with WriterStopped, and so does every later send,
// because the writer has ended.
TEST(WriterTest, UnwrittenAcknowledgedFrameFailsAndLeavesNoWriter) {
  // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
  // killing the test process.
  ignore_sigpipe();
  auto child = testing::spawn_sh("exec sleep 1000");
  Writer writer = start_writer(child, 50ms);
  const std::string big(1 << 20, 'x');

  auto submitted = submit_frame_with_ack(writer.sender, CleansedString(big), big.size(), 60s);
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error().kind(), FrontendErrorKind::WriterStopped);

  auto sent = send_frame(writer.sender, CleansedString("{}"), 65536);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), FrontendErrorKind::WriterStopped);

  auto outcome = join(writer);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "RPC writer failed to complete a frame within 5 seconds");
}

TEST(WriterTest, FullChannelStallsAdmissionAndOversizedFramesNeverQueue) {
  ignore_sigpipe();
  auto child = testing::spawn_sh("exec sleep 1000");
  Writer writer = start_writer(child, 60s);
  const std::string big(1 << 20, 'x');

  // Five bytes against a 4-byte limit are refused before anything is queued.
  auto oversized = send_frame(writer.sender, CleansedString("12345"), 4);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().display(), "RPC frame exceeds the 4-byte limit");
  // The writer takes the big frame and stays on it; the next one fills the single place.
  ASSERT_TRUE(send_frame(writer.sender, CleansedString(big), big.size()));
  ASSERT_TRUE(send_frame(writer.sender, CleansedString("1234"), 4));
  // With the channel full, admission waits only 50 ms before failing as stalled.
  auto stalled = send_frame(writer.sender, CleansedString("{}"), 4, 50ms);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().display(), "RPC writer admission stalled for 5 seconds");
  // An acknowledged submission fails the same way, with its own message.
  auto queued = submit_frame_with_ack(writer.sender, CleansedString("{}"), 4, 50ms);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().display(),
            "queue submission was not accepted by the writer within 5 seconds");

  // The backend goes: the blocked write fails instead of waiting out its deadline.
  { auto gone = std::move(child); }
  auto outcome = join(writer);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), FrontendErrorKind::Io);
}

// The shutdown frame is admitted step by step: try_admit reports false while there is no room yet,
// and the loop sleeps 1 ms before trying again until done(). The record shows the request, then
// the shutdown frame, then the end of input, so the writer closes the child's input after the
// shutdown.
TEST(WriterTest, ShutdownIsTheLastFrameBeforeTheEndOfInput) {
  testing::ScratchDir scratch;
  auto child = testing::spawn_fake({"--record", scratch.file("record").string()});
  Writer writer = start_writer(child, kFrameWriteTimeout);
  ASSERT_TRUE(send_frame(writer.sender, CleansedString(kRequest), 65536));
  auto shutdown = ShutdownSend::create(65536);
  ASSERT_TRUE(shutdown);
  while (!shutdown->done()) {
    auto admitted = shutdown->try_admit(writer.sender);
    ASSERT_TRUE(admitted) << admitted.error().display();
    // An error from try_admit stops the test; only "not admitted yet" leads to a retry.
    if (!*admitted) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(join(writer));

  auto exited = process::wait_for_exit(child, 30s);
  ASSERT_TRUE(exited && *exited);
  EXPECT_EQ(scratch.read("record"), std::string(kRequest) +
                                        "\n{\"id\":\"zarn-tui-shutdown\",\"type\":\"shutdown\"}\n"
                                        "<end of input>\n");
}

TEST(WriterTest, LastSenderGoneClosesTheBackendsInput) {
  // sh runs wc -c on its input and writes the count to stderr, which is taken before the writer
  // starts.
  auto child = testing::spawn_sh("wc -c >&2");
  auto err = child.take_stderr();
  ASSERT_TRUE(err);
  Writer writer = start_writer(child, kFrameWriteTimeout);
  ASSERT_TRUE(submit_frame_with_ack(writer.sender, CleansedString("abcd"), 4));
  { auto last = std::move(writer.sender); }
  EXPECT_TRUE(join(writer));
  // The stop flag's sender is dropped at once, so the flag is never set, and the drain runs until
  // stderr closes.
  auto tail = runtime::drain_backend_stderr(std::move(*err), WatchFlag::create(false).second);
  ASSERT_TRUE(tail);
  // "abcd" is 4 bytes; the count of 5 means the writer added one byte after the frame.
  EXPECT_EQ(tail->retained, "5\n");
}

}  // namespace
}  // namespace nimb::tui::transport
