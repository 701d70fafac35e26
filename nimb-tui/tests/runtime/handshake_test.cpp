// The session's handshake against the fake backend, with the real writer and
// reader tasks: the accepted path and its exact request bytes, and one case per
// way it fails.
#include "runtime/handshake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "transport_fixture.hpp"

namespace nimb::tui::lib {
namespace {

using namespace std::chrono_literals;
using transport::DecodedEvent;

// The fake backend with its writer and reader tasks, as the run wires them.
struct Wired {
  // Members are destroyed in reverse order of declaration, so the scratch directory holding the
  // record file outlives the child process and both tasks; `wire` fills these fields by position,
  // so their order must match its constructor call.
  testing::ScratchDir scratch;
  process::BackendProcess child;
  transport::WriterSender writer;
  transport::HandshakeReceiver reply;
  ChannelReceiver<DecodedEvent> events;
  Task<std::expected<void, FrontendError>> writer_task;
  Task<void> reader_task;
};

// Starts the fake backend with `--record` pointing into a fresh scratch directory, so every line
// the fake receives can be read back. It wires the child's stdin to the writer task and its stdout
// to the reader task, which answers the handshake through `reply`.
std::unique_ptr<Wired> wire(std::vector<std::string> args) {
  testing::ScratchDir scratch;
  args.emplace_back("--record");
  args.emplace_back(scratch.file("record").string());
  auto child = testing::spawn_fake(args);
  auto in = child.take_stdin();
  auto out = child.take_stdout();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void.
  EXPECT_TRUE(in && out);
  auto [writer, requests] = BoundedChannel<transport::WriterRequest>::create(1);
  auto [events_tx, events] = BoundedChannel<DecodedEvent>::create(transport::kEventChannelCapacity);
  auto [reply_tx, reply] = OneShot<transport::HandshakeOutcome>::create();
  auto [outcome_tx, outcome] = OneShot<transport::TaskOutcome>::create();
  auto writer_task = Task<std::expected<void, FrontendError>>::spawn(
      "RPC writer", [in = std::move(*in), rx = std::move(requests)]() mutable {
        return transport::run_writer(std::move(in), std::move(rx));
      });
  auto reader_task = Task<void>::spawn(
      "RPC reader", [out = std::move(*out), tx = std::move(events_tx), htx = std::move(reply_tx),
                     otx = std::move(outcome_tx)]() mutable {
        transport::run_reader<DecodedEvent>(
            std::move(out), std::move(tx), Semaphore::create(transport::kInboundByteBudget),
            std::move(htx), std::move(otx), transport::decode_event_frame);
      });
  return std::make_unique<Wired>(std::move(scratch), std::move(child), std::move(writer),
                                 std::move(reply), std::move(events), std::move(writer_task),
                                 std::move(reader_task));
}

TEST(HandshakeTest, AcceptedReplyGivesTheClientLimitAndTheVersion) {
  auto wired = wire({"--max-client", "100000"});
  // `--max-client 100000` makes the fake advertise 100000 as the client frame limit. The accepted
  // session carries that limit and the backend's package version.
  auto session = runtime::run_handshake(wired->writer, wired->reply, "0.2.0va7");
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->outbound_limit, 100000u);
  EXPECT_EQ(session->backend_package_version, "0.2.0va7");
  // A frame over the handshake's 65536 bytes is now within the limit.
  const std::string big = R"({"id":")" + std::string(70000, 'x') + R"(","type":"get_state"})";
  ASSERT_TRUE(transport::submit_frame_with_ack(wired->writer, nimb::protocol::CleansedString(big),
                                               session->outbound_limit));
  { auto last = std::move(wired->writer); }
  ASSERT_TRUE(runtime::join_task_with_deadline(BackgroundTask::RpcWriter, wired->writer_task, 30s));
  // The child must have exited before the record file is read, or its last lines could still be
  // missing.
  ASSERT_TRUE(process::wait_for_exit(wired->child, 30s));
  // The request is one line with its keys in sorted order and empty capability lists, followed by
  // the big frame verbatim and the fake's end marker.
  EXPECT_EQ(wired->scratch.read("record"),
            R"({"frontend_name":"nimb-zarn-tui","frontend_version":"0.2.0va7",)"
            R"("required_capabilities":[],"supported_capabilities":[],)"
            R"("type":"rpc.handshake.request"})"
            "\n" +
                big + "\n<end of input>\n");
}

TEST(HandshakeTest, EveryFailureEndsTheSessionWithItsError) {
  struct Case {
    std::vector<std::string> args;
    std::string expected_version;
    std::string error;
  };
  // A version differing only in case, or by a suffix, is refused: the match must be exact.
  const std::vector<Case> cases = {
      {{"--handshake", "reject"},
       "0.2.0va7",
       "backend rejected RPC negotiation (unsupported_capability): frontend "
       "not supported"},
      {{"--version", "0.2.0VA7"},
       "0.2.0va7",
       R"(backend package version "0.2.0VA7" does not match required version )"
       R"("0.2.0va7")"},
      {{"--version", "0.2.0va7.post1"},
       "0.2.0va7",
       R"(backend package version "0.2.0va7.post1" does not match required version )"
       R"("0.2.0va7")"},
      {{"--handshake", "non-json"},
       "0.2.0va7",
       "invalid UTF-8 JSON RPC object: expected ident at line 1 column 2"},
      {{"--handshake", "oversized"}, "0.2.0va7", "RPC frame exceeds the 65536-byte limit"},
      {{"--handshake", "silent-exit"},
       "0.2.0va7",
       "RPC stream ended before the handshake response"},
      {{"--handshake", "silent"},
       "0.2.0va7",
       "RPC backend did not complete the handshake within 5 seconds"},
  };
  for (const auto& c : cases) {
    // Each case gets its own fake backend and channels, so an earlier failure cannot leak into the
    // next one.
    auto wired = wire(c.args);
    auto session = runtime::run_handshake(wired->writer, wired->reply, c.expected_version,
                                          c.args.back() == "silent" ? 200ms : 60s);
    ASSERT_FALSE(session) << c.error;
    EXPECT_EQ(session.error().display(), c.error);
  }
}

TEST(HandshakeTest, RefusedRequestAndMissingWriter) {
  auto wired = wire({});
  // An expected version of "not a version" makes the handshake fail with a Protocol-kind error.
  auto refused = runtime::run_handshake(wired->writer, wired->reply, "not a version");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FrontendErrorKind::Protocol);

  auto [writer, requests] = BoundedChannel<transport::WriterRequest>::create(1);
  { auto gone = std::move(requests); }
  auto stopped = runtime::run_handshake(writer, wired->reply, "0.2.0va7");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "RPC writer stopped unexpectedly");
}

}  // namespace
}  // namespace nimb::tui::lib
