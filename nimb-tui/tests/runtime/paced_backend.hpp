// A backend behind a pipe whose output the real reader reads at the pace of a ReadPacing: after
// the handshake reply each frame is a number, and becomes one event of the reader's channel.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/read_pacing.hpp"
#include "runtime/reader.hpp"
#include "runtime/task.hpp"

namespace nimb::tui::testing {

// A numbered frame as the reader's item, with its share of the inbound budget.
struct NumberedEvent {
  int id = 0;
  InboundBytePermit permit;
};

inline std::expected<void, FrontendError> project_number(
    std::string_view frame, transport::EventChannelSlot<NumberedEvent> slot,
    InboundBytePermit permit) {
  std::move(slot).send(NumberedEvent{std::stoi(std::string(frame)), std::move(permit)});
  return {};
}

// The frames numbered `first` to `last`.
inline std::string numbered_frames(int first, int last) {
  std::string frames;
  for (int id = first; id <= last; ++id) frames += std::to_string(id) + "\n";
  return frames;
}

class PacedBackend {
 public:
  // Starts the reader over a new pipe, filling `events` within `budget` at the pace of `pacing`
  // and ending with `outcome`; the handshake is done when this returns.
  PacedBackend(ChannelSender<NumberedEvent> events, std::shared_ptr<Semaphore> budget,
               transport::OutcomeSender outcome, std::shared_ptr<ReadPacing> pacing,
               std::chrono::nanoseconds admission = transport::kReaderAdmissionTimeout)
      : pacing_(pacing) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    read_fd_ = fds[0];
    write_end_ = UniqueFd(fds[1]);
    auto [handshake_tx, handshake_rx] = OneShot<transport::HandshakeOutcome>::create();
    reader_ = Task<void>::spawn(
        "RPC reader", [out = UniqueFd(fds[0]), tx = std::move(events), budget = std::move(budget),
                       htx = std::move(handshake_tx), otx = std::move(outcome),
                       pacing = std::move(pacing), admission]() mutable {
          transport::run_reader<NumberedEvent>(std::move(out), std::move(tx), budget,
                                               std::move(htx), std::move(otx), project_number,
                                               admission, pacing);
        });
    write(R"({"backend_package_version":"0.2.0va7","capabilities":[],"limits":{)"
          R"("max_client_frame_bytes":1048576,"max_server_frame_bytes":65536},)"
          R"("type":"rpc.handshake.accepted"})"
          "\n");
    EXPECT_TRUE(handshake_rx.wait().has_value());
  }
  PacedBackend(const PacedBackend&) = delete;
  PacedBackend& operator=(const PacedBackend&) = delete;
  ~PacedBackend() { end(); }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(write_end_.get(), bytes.data(), bytes.size());
      ASSERT_GT(put, 0);
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  void write_numbers(int first, int last) { write(numbered_frames(first, last)); }
  // Ends the output; the reader sees the end at its next read.
  void close() { write_end_.reset(); }
  // Ends the output and waits for the reader to end. Whoever paced it is done by then, so a hold
  // left in force no longer keeps the reader from reading the end.
  void end() {
    close();
    if (!reader_) return;
    pacing_->release();
    reader_->wait_until(kNoDeadline);
    reader_.reset();
  }
  // The reader's end of the pipe, as the reader's waits watch it.
  int read_fd() const { return read_fd_; }

 private:
  std::shared_ptr<ReadPacing> pacing_;
  UniqueFd write_end_;
  int read_fd_ = -1;
  std::optional<Task<void>> reader_;
};

}  // namespace nimb::tui::testing
