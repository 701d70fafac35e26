// The session from the handshake to its three endings (a quit, the end of the backend's output,
// a fatal error), with the common end every one of them passes through.
#include "session/session.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/front_door.hpp"
#include "nimb/term/event_reader.hpp"
#include "runtime/final_report.hpp"
#include "runtime/handshake.hpp"
#include "runtime/sigint.hpp"
#include "runtime/terminal_guard.hpp"
#include "runtime/terminal_input.hpp"
#include "runtime/watch.hpp"
#include "session/event_loop.hpp"
#include "session/session_setup.hpp"
#include "session/shutdown.hpp"
#include "state/exit_report.hpp"

namespace nimb::tui::lib {
namespace {

using Result = std::expected<void, FrontendError>;
using InputResult = std::expected<void, FrontendError>;

constexpr std::string_view kInputTaskName = "terminal input";

// How the main loop ended when it did not fail.
enum class Ending : std::uint8_t { Quit, OutputEnded };

// The terminal-input thread and the two ends the session keeps of it.
struct InputThread {
  // The input's own wake-up, which the main loop watches even while backend events wait for the
  // next frame.
  std::shared_ptr<Waker> waker;
  ChannelReceiver<InputEvent> receiver;
  WatchSender stop;
  Task<InputResult> task;
};

InputThread start_input(bool mouse_enabled) {
  std::shared_ptr<Waker> waker = Waker::create();
  auto [input_sender, input_receiver] =
      BoundedChannel<InputEvent>::create(kInputChannelCapacity, waker);
  auto [stop_sender, stop_receiver] = WatchFlag::create(false);
  auto task = Task<InputResult>::spawn(
      std::string(kInputTaskName),
      [sender = std::move(input_sender), stop = std::move(stop_receiver),
       mouse_enabled]() mutable -> InputResult {
        auto reader = nimb::term::EventReader::open();
        if (!reader) {
          return std::unexpected(FrontendError::io(IoError::from_error_code(reader.error())));
        }
        return runtime::read_terminal_input(*reader, std::move(sender), stop, mouse_enabled);
      });
  return InputThread{std::move(waker), std::move(input_receiver), std::move(stop_sender),
                     std::move(task)};
}

// Stops the thread and waits for it: its own result, or TaskFailed when it did not complete.
Result stop_input(InputThread& input) {
  input.stop.set(true);
  input.receiver.close();
  while (input.receiver.try_recv()) {}
  input.task.wait_until(kNoDeadline);
  auto outcome = input.task.take_outcome();
  if (!outcome) return std::unexpected(FrontendError::task_failed(std::move(outcome.error())));
  return std::move(*outcome);
}

// Once the backend's output has ended: how the backend itself ended, after at most 100 ms.
Result backend_ending(process::BackendProcess& backend) {
  auto waited = process::wait_for_exit(backend, kInputClosedExitTimeout);
  if (!waited) return std::unexpected(std::move(waited.error()));
  auto status = backend.try_wait();
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status) return std::unexpected(FrontendError::stdout_ended());
  const ExitStatus exit = **status;
  if (exit.success()) {
    return std::unexpected(FrontendError::backend_exited(exit));
  }
  return std::unexpected(FrontendError::backend_failed(exit));
}

// Ends the session at a terminating signal, which leaves the teardown its full steps: the run
// stops the backend and ends the process with the signal, reporting nothing.
Result heed_signal(SessionResources& run) {
  run.stop_from = termination::Mark::now();
  return {};
}

}  // namespace

std::expected<void, FrontendError> run_session(SessionResources& run) {
  auto negotiated =
      runtime::run_handshake(run.writer, run.handshake, run.cli.expected_backend_version);
  if (!negotiated) return std::unexpected(std::move(negotiated.error()));
  if (run.signals.signal() != 0) return heed_signal(run);
  const std::uint64_t limit = negotiated->outbound_limit;
  const SessionSettings settings = read_session_settings(std::chrono::system_clock::now());

  auto entered = enter_terminal(settings.mouse_enabled);
  if (!entered) return std::unexpected(std::move(entered.error()));
  std::optional<TerminalGuard> guard(std::in_place, std::move(*entered));
  InputThread input = start_input(settings.mouse_enabled);

  FrontDoor client(CommandSink(run.writer, limit), std::move(run.bindings), run.keybinding_warning,
                   settings, negotiated->backend_package_version,
                   // A panic hook may have given the terminal back already: the screen is the
                   // user's again.
                   [&guard]() { return guard->live_terminal(); });

  std::optional<InboundEvent> held;
  std::optional<SigintStream> sigint;
  std::optional<std::string> exit_notice;
  auto ended = [&]() -> std::expected<Ending, FrontendError> {
    if (auto requested = client.request_initial_state(); !requested) {
      return std::unexpected(std::move(requested.error()));
    }
    auto registered = SigintStream::register_stream();
    if (!registered) {
      return std::unexpected(FrontendError::io(IoError::from_error_code(registered.error())));
    }
    sigint.emplace(std::move(*registered));
    auto looped = event_loop::run<InboundEvent>(
        client, event_loop::Sources<InboundEvent>{
                    run.events, held, input.receiver, run.reader_outcome, run.writer_outcome,
                    *sigint, *run.waker, *input.waker, run.pacing.get(), &run.signals});
    if (!looped) return std::unexpected(std::move(looped.error()));
    return *looped ? Ending::OutputEnded : Ending::Quit;
  }();
  // From here a SIGINT ends the client like the other terminating signals, and once the terminal
  // is back the user's Ctrl-C is one.
  sigint.reset();
  if (run.signals.signal() != 0) {
    // Where it stands: no last frame, no notice, no shutdown.
    (void)stop_input(input);
    guard.reset();
    return heed_signal(run);
  }

  Result result;
  if (ended && *ended == Ending::OutputEnded) {
    // The screen shows the stopped backend until the terminal is given back.
    (void)client.close_connection();
    exit_notice = client.partial_response_notice();
    result = backend_ending(run.backend);
  } else if (!ended) {
    // A task that stopped is reported by why it stopped, in the notice as in the final line.
    result = std::unexpected(run.task_failures.cause_of(std::move(ended.error())));
    const AbandonedEvents abandoned = abandon_events(run.events, held);
    exit_notice = abandoned_events_notice(result.error(), abandoned);
    (void)client.close_connection();
  }

  const Result input_result = stop_input(input);
  guard.reset();
  std::string report;
  if (exit_notice) report += *exit_notice + "\n";
  for (const std::string& line : client.unsent_queue_lines()) {
    report += line + "\n";
  }
  if (!report.empty()) print_report_line(std::string_view(report).substr(0, report.size() - 1));

  if (!result) return result;
  if (!input_result) return input_result;
  return shutdown_backend(ShutdownSources{
      .writer = run.writer,
      .outbound_limit = limit,
      .events = run.events,
      .held = held,
      .reader_outcome = run.reader_outcome,
      .writer_outcome = run.writer_outcome,
      .writer_task = run.writer_task,
      .backend = run.backend,
      .waker = *run.waker,
      .signals = &run.signals,
  });
}

}  // namespace nimb::tui::lib
