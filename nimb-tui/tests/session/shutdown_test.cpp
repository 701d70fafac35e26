// The graceful shutdown against the scripted backend over the real transport tasks: each way the
// backend can answer, confirm and exit.
#include "session/shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/handshake.hpp"
#include "runtime/transport_fixture.hpp"
#include "session/run.hpp"

namespace nimb::tui::lib {
namespace {

using testing::ScratchDir;

// The fake backend after an accepted handshake, with the run's channels and tasks.
class ShutdownFixture {
 public:
  explicit ShutdownFixture(std::vector<std::string> args,
                           const termination::Deferral* signals = nullptr)
      : backend_(testing::spawn_fake(std::move(args))),
        tasks_(start_transport(backend_)),
        signals_(signals) {
    auto negotiated = runtime::run_handshake(*tasks_.writer, tasks_.handshake, "0.2.0va7");
    EXPECT_TRUE(negotiated.has_value()) << negotiated.error().display();
    if (negotiated) limit_ = negotiated->outbound_limit;
  }

  std::expected<void, FrontendError> shutdown(std::chrono::nanoseconds window = kShutdownWindow) {
    const ShutdownSources sources{
        .writer = *tasks_.writer,
        .outbound_limit = limit_,
        .events = *tasks_.events,
        .held = held_,
        .reader_outcome = tasks_.reader_outcome,
        .writer_outcome = tasks_.writer_outcome,
        .writer_task = tasks_.writer_task,
        .backend = backend_,
        .waker = *tasks_.waker,
        .signals = signals_,
    };
    return shutdown_backend(sources, window);
  }

 private:
  process::BackendProcess backend_;
  BackendTransport tasks_;
  std::optional<InboundEvent> held_;
  std::uint64_t limit_ = 0;
  const termination::Deferral* signals_;
};

TEST(GracefulShutdown, EachWayTheBackendEnds) {
  const ScratchDir scratch;
  // Enough events that the backend blocks on its output unless the shutdown keeps taking them.
  const std::string flood =
      scratch.write("flood.jsonl", "{\"delta_bytes\": 2048, \"count\": 150}\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // empty for success
  } cases[] = {
      {"confirms, ends its output, exits 0", {}, ""},
      {"still writing events when asked", {"--script", flood}, ""},
      {"confirms and exits 1",
       {"--after-shutdown", "exit", "--exit-code", "1"},
       "backend exited unsuccessfully with exit status: 1"},
      {"exits 0 without confirming",
       {"--shutdown", "ignored", "--after-shutdown", "exit"},
       "backend exited without a successful shutdown completion event"},
      {"confirms and keeps running",
       {"--after-shutdown", "hang"},
       "backend did not exit before the graceful shutdown deadline"},
      {"reports the shutdown failed",
       {"--shutdown", "failed"},
       "shutdown command failed: shutdown failed"},
      {"never reads its input",
       {"--stop-reading"},
       "backend exited without a successful shutdown completion event"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ShutdownFixture fixture(row.args);
    const auto result = fixture.shutdown();
    if (row.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), row.error);
    }
  }
}

// Ctrl-C while a backend that never confirms holds up the shutdown: the wait ends there, however
// long the window.
TEST(GracefulShutdown, ATerminatingSignalEndsTheWindow) {
  const ScratchDir scratch;
  const std::string record = scratch.file("record").string();
  const termination::Deferral deferral;
  ShutdownFixture fixture({"--shutdown", "ignored", "--ignore-stdin-eof", "--record", record},
                          &deferral);
  const std::jthread interrupt([&] {
    // The backend read the end of its input: the shutdown was sent, and waits for its answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (scratch.read("record").find("<end of input>") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::raise(SIGINT);
  });
  const auto result = fixture.shutdown(std::chrono::hours(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), FrontendErrorKind::ShutdownIncomplete);
  EXPECT_EQ(deferral.signal(), SIGINT);
}

// The shutdown counts the reader as finished once its outcome was taken.
TEST(GracefulShutdown, ReaderOutcomeTakenOnce) {
  auto [sender, receiver] = OneShot<transport::TaskOutcome>::create();
  transport::OutcomeSlot slot(std::move(receiver));
  EXPECT_TRUE(transport::take_ready_outcome(slot).has_value());
  EXPECT_TRUE(slot.has_value());
  (void)std::move(sender).send(std::unexpected(FrontendError::incomplete_frame()));
  auto taken = transport::take_ready_outcome(slot);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind(), FrontendErrorKind::IncompleteFrame);
  EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(transport::take_ready_outcome(slot).has_value());

  auto [gone, closed] = OneShot<transport::TaskOutcome>::create();
  transport::OutcomeSlot closed_slot(std::move(closed));
  { auto dropped = std::move(gone); }
  auto stopped = transport::take_ready_outcome(closed_slot);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), FrontendErrorKind::ReaderStopped);
}

}  // namespace
}  // namespace nimb::tui::lib
