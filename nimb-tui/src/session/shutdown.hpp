// The graceful shutdown after a quit: the backend is sent `shutdown` and the end of its input,
// then has a short window to confirm, finish its output and exit successfully. Backend events that
// still arrive are only looked at for the confirmation; taking them keeps the reader from
// blocking on a full event channel while the backend is asked to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "runtime/channel.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/process.hpp"
#include "runtime/task.hpp"
#include "runtime/task_outcome.hpp"
#include "runtime/termination.hpp"
#include "runtime/waker.hpp"
#include "runtime/writer.hpp"
#include "state/inbound_event.hpp"

namespace nimb::tui::lib {

inline constexpr std::chrono::seconds kShutdownWindow{2};
inline constexpr std::chrono::milliseconds kShutdownPollInterval{100};
inline constexpr std::string_view kWriterStillOwned = "RPC writer is still owned";

struct ShutdownTracker {
  // The backend's successful finish of the shutdown command was seen.
  bool acknowledged = false;
  // The child was seen to exit with a successful status.
  bool exited_ok = false;
};

// What the shutdown borrows from the session. The channels and slots signal `waker`, and so does
// a place freed in the writer channel.
struct ShutdownSources {
  transport::WriterSender& writer;
  std::uint64_t outbound_limit = 0;
  ChannelReceiver<InboundEvent>& events;
  // The event the main loop held back, if any.
  std::optional<InboundEvent>& held;
  transport::OutcomeSlot& reader_outcome;
  transport::OutcomeSlot& writer_outcome;
  // Joined and emptied here; it must still be held.
  std::optional<Task<void>>& writer_task;
  process::BackendProcess& backend;
  Waker& waker;
  // A terminating signal deferred here brings every wait's deadline forward to now.
  const termination::Deferral* signals = nullptr;
};

// Sends the shutdown and the close request (each admitted within `admission`), joins the writer,
// then waits up to `window` for the confirmation, a successful exit and the reader's clean end,
// polling the child at least every kShutdownPollInterval. Nothing here signals the backend. A
// terminating signal ends the send with ShutdownIncomplete, and the window as its deadline does.
std::expected<void, FrontendError> shutdown_backend(
    const ShutdownSources& sources, std::chrono::nanoseconds window = kShutdownWindow,
    std::chrono::nanoseconds admission = transport::kWriterAdmissionTimeout);

}  // namespace nimb::tui::lib
