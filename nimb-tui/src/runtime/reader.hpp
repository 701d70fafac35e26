// The RPC reader: the one task that reads the backend's standard output. Its
// first frame is the handshake reply, handed to the session; every later frame
// becomes one item of the event channel, admitted only with a free slot and as
// many byte-budget permits as the frame has bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "nimb/protocol/generated/response.hpp"
#include "runtime/channel.hpp"
#include "runtime/framing.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/pipe_io.hpp"
#include "runtime/read_pacing.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task_outcome.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui::transport {

inline constexpr std::size_t kEventChannelCapacity = 64;
inline constexpr std::uint64_t kInboundByteBudget = 67108864;
// Both directions until the handshake has completed.
inline constexpr std::uint64_t kHandshakeFrameLimit = 65536;
inline constexpr std::chrono::seconds kReaderAdmissionTimeout{5};

using HandshakeOutcome = std::expected<nimb::protocol::RpcHandshakeResponse, FrontendError>;
using HandshakeSender = OneShotSender<HandshakeOutcome>;
using HandshakeReceiver = OneShotReceiver<HandshakeOutcome>;

template <class Item>
using EventChannelSlot = ChannelSlot<Item>;

// A frame's way into the event channel: its reserved place and its share of the
// budget.
template <class Item>
struct InboundAdmission {
  EventChannelSlot<Item> slot;
  InboundBytePermit permit;
};

namespace detail {

// admit_inbound_frame with its deadline asked of `deadline()` when a step first has to wait, and
// kept for the other: a frame that finds room and permits free costs no clock read.
// `waiting(true)` goes before each step that waits and `waiting(false)` after it.
template <class Item, class Deadline, class Waiting>
std::expected<InboundAdmission<Item>, FrontendError> admit_inbound_frame(
    ChannelSender<Item>& events, Semaphore& budget, std::string_view frame, Deadline deadline,
    Waiting waiting) {
  auto refused = [](const WaitError& error) {
    switch (error.kind) {
      case WaitErrorKind::TimedOut:
        return FrontendError::reader_admission_stalled();
      case WaitErrorKind::Cancelled:
        return cancelled_io_error();
      case WaitErrorKind::NotReady:
      case WaitErrorKind::Closed:
        break;
    }
    return FrontendError::reader_stopped();
  };
  std::optional<Instant> until;
  auto wait_until = [&] {
    if (!until) until = deadline();
    return *until;
  };
  // Each step first takes what is free at once. A stop request or a closed channel skips that, so
  // that the waiting way reports them even while room and permits are free.
  constexpr WaitError kNotNow{WaitErrorKind::NotReady};
  auto at_once = [&] { return !this_task::stop_requested() && !events.is_closed(); };
  std::expected<EventChannelSlot<Item>, WaitError> slot = std::unexpected(kNotNow);
  if (at_once()) slot = events.try_reserve();
  if (!slot && slot.error().kind == WaitErrorKind::NotReady) {
    waiting(true);
    slot = events.reserve(wait_until());
    waiting(false);
  }
  if (!slot) return std::unexpected(refused(slot.error()));
  if (frame.size() > std::numeric_limits<std::uint32_t>::max()) {
    nimb::protocol::fatal("frame limit fits u32");
  }
  const auto count = static_cast<std::uint32_t>(frame.size());
  std::expected<InboundBytePermit, WaitError> permit = std::unexpected(kNotNow);
  if (at_once()) permit = budget.try_acquire(count);
  if (!permit && permit.error().kind == WaitErrorKind::NotReady) {
    // Only the receiver gives permits back, and it may be asleep until it hears of what is queued.
    events.announce();
    waiting(true);
    permit = budget.acquire(count, wait_until(), events.closed_token());
    waiting(false);
  }
  if (!permit) return std::unexpected(refused(permit.error()));
  return InboundAdmission<Item>{std::move(*slot), std::move(*permit)};
}

}  // namespace detail

// Reserves a slot, then takes one permit per frame byte, both before
// `deadline`: ReaderStopped when the receiver has closed the channel (preferred
// to a grant at the same moment) or the budget is closed,
// ReaderAdmissionStalled at the deadline. What was reserved goes back on
// failure.
template <class Item>
std::expected<InboundAdmission<Item>, FrontendError> admit_inbound_frame(
    ChannelSender<Item>& events, Semaphore& budget, std::string_view frame, Instant deadline) {
  return detail::admit_inbound_frame(
      events, budget, frame, [deadline] { return deadline; }, [](bool) {});
}

// What turns an admitted frame into an item and delivers it through the slot;
// on failure the slot and the permit are simply dropped.
template <class Item>
using FrameProjection = std::function<std::expected<void, FrontendError>(
    std::string_view frame, EventChannelSlot<Item> slot, InboundBytePermit permit)>;

namespace detail {

// The handshake phase: reads the first frame under kHandshakeFrameLimit and
// hands the decoded reply, or why there is none, to the session. The inbound
// limit for the event phase, or none when the reader ends here.
std::optional<std::uint64_t> read_handshake_reply(framing::FrameReader& reader,
                                                  HandshakeSender handshake);

// The event phase: every frame under `limit` to `deliver`, until the first
// failure or a clean end of the stream (success). `before_read` runs whenever
// no whole frame is left in the buffer, before the stream is read again.
TaskOutcome read_event_frames(framing::FrameReader& reader, std::uint64_t limit,
                              const std::function<TaskOutcome(std::string_view)>& deliver,
                              const std::function<void()>& before_read);

}  // namespace detail

// The reader task's body. Its result goes into `outcome`, unless it ends in the
// handshake phase, whose result goes to `handshake` alone. With `pacing`, the event phase reads at
// the pace the main loop sets there.
template <class Item>
void run_reader(UniqueFd backend_stdout, ChannelSender<Item> events,
                std::shared_ptr<Semaphore> budget, HandshakeSender handshake, OutcomeSender outcome,
                FrameProjection<Item> project,
                std::chrono::nanoseconds admission = kReaderAdmissionTimeout,
                std::shared_ptr<ReadPacing> pacing = nullptr) {
  // However the reader ends, the loop waits for it no more.
  struct Finish {
    ReadPacing* pacing;
    ~Finish() {
      if (pacing != nullptr) pacing->finish();
    }
  } finish{pacing.get()};
  framing::FrameReader reader(std::move(backend_stdout));
  const auto limit = detail::read_handshake_reply(reader, std::move(handshake));
  if (!limit) return;
  reader.pace_with(pacing.get());
  // The consumer hears of the events of one read together: they are announced once no whole frame
  // is left to decode, before any wait for room or permits, and at the end. A catch-up that read
  // brought is answered first, so that the loop waiting for it wakes once.
  TaskOutcome result = detail::read_event_frames(
      reader, *limit,
      [&](std::string_view frame) -> TaskOutcome {
        // The 5 seconds run from the first step that has to wait; what came before it took no time
        // to speak of.
        auto admitted = detail::admit_inbound_frame(
            events, *budget, frame,
            [admission] { return deadline_after(admission, std::chrono::steady_clock::now()); },
            [&pacing](bool waiting) {
              if (pacing) pacing->waiting_for_room(waiting);
            });
        if (!admitted) return std::unexpected(std::move(admitted.error()));
        admitted->slot.announce_later();
        auto projected = project(frame, std::move(admitted->slot), std::move(admitted->permit));
        if (!projected) return projected;
        if (events.is_closed()) return std::unexpected(FrontendError::reader_stopped());
        return {};
      },
      [&] {
        if (pacing) pacing->settle(reader.drained());
        events.announce();
      });
  events.announce();
  (void)std::move(outcome).send(std::move(result));
}

}  // namespace nimb::tui::transport
