// The RPC reader with the event projection: a recorded backend session, handshake first, arrives
// as client events in frame order, each holding its frame's share of the byte budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/pipe_io.hpp"
#include "runtime/reader.hpp"
#include "state/inbound_frame.hpp"

namespace nimb::tui {
namespace {

// Reads the recording in binary mode so every byte, line endings included, reaches the pipe
// unchanged, because the byte counts checked at the end depend on it. A missing file gives an
// empty string, and the next assertion stops the test.
std::string recorded_session() {
  std::ifstream in(std::string(NIMB_PROTOCOL_TEST_DIR) + "/streams/session.jsonl",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InboundEventsTest, RecordedSessionArrivesAsClientEvents) {
  const std::string stream = recorded_session();
  ASSERT_FALSE(stream.empty());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  // Writing runs on its own thread because a pipe buffer is bounded: a recording larger than that
  // buffer would block a single-threaded write before anything drained it.
  std::jthread backend([fd = UniqueFd(fds[1]), &stream]() mutable {
    (void)write_all(fd.get(), stream, {}, kNoDeadline);
  });

  auto [sender, receiver] = BoundedChannel<InboundEvent>::create(transport::kEventChannelCapacity);
  auto budget = Semaphore::create(transport::kInboundByteBudget);
  auto [handshake_tx, handshake_rx] = OneShot<transport::HandshakeOutcome>::create();
  auto [outcome_tx, outcome_rx] = OneShot<transport::TaskOutcome>::create();
  // The reader thread takes ownership of the read end, the sender and both one-shots. The budget
  // is captured as a shared handle, so the test can read its level afterwards.
  std::jthread reader([fd = std::move(read_end), tx = std::move(sender), budget,
                       htx = std::move(handshake_tx), otx = std::move(outcome_tx)]() mutable {
    transport::run_reader<InboundEvent>(std::move(fd), std::move(tx), budget, std::move(htx),
                                        std::move(otx), event_projection::frame_projection());
  });

  std::vector<ClientEventKind> kinds;
  std::uint64_t permits = 0;
  // Drains events until recv returns nothing. Each item is dropped at the end of its iteration,
  // and the final check expects the budget to be full again once every item is gone.
  for (;;) {
    auto item = receiver.recv();
    if (!item) break;
    kinds.push_back(item->event.kind());
    permits += item->permit.count();
  }
  // Joining first guarantees the reader has finished, so both one-shots have been filled before
  // try_take reads them.
  reader.join();
  auto handshake = handshake_rx.try_take();
  ASSERT_TRUE(handshake && *handshake);
  auto outcome = outcome_rx.try_take();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->has_value()) << outcome->error().display();

  // One event per frame after the handshake, each holding its frame's bytes.
  const std::size_t frames =
      static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
  // Example: the stream "H\nA\nB\n" has 6 bytes and 3 frames, and first_frame is 2. That gives 2
  // events and 6 - 2 - 2 = 2 permits, which is the frame bytes without their newlines.
  const std::size_t first_frame = stream.find('\n') + 1;
  EXPECT_EQ(kinds.size(), frames - 1);
  EXPECT_EQ(permits, stream.size() - first_frame - (frames - 1));
  EXPECT_EQ(budget->available(), transport::kInboundByteBudget);
  EXPECT_EQ(kinds.front(), ClientEventKind::Other);  // rpc.command.started
  // This indexes the second event, so the recording must yield at least two frames after the
  // handshake.
  EXPECT_EQ(kinds[1], ClientEventKind::AgentMode);
}

}  // namespace
}  // namespace nimb::tui
