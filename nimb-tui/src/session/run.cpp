// Start-up in its fixed order, and the teardown that follows every session whatever it returned.
#include "session/run.hpp"

#include <signal.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <utility>

#include "nimb/protocol/schema.hpp"
#include "nimb/term/unicode.hpp"
#include "runtime/final_report.hpp"
#include "runtime/hydration_profile.hpp"
#include "runtime/panic_hook.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/stderr_drainer.hpp"
#include "runtime/termination.hpp"
#include "runtime/version_gate.hpp"
#include "session/event_loop.hpp"
#include "state/inbound_frame.hpp"

namespace nimb::tui::lib {
namespace {

using Result = std::expected<void, FrontendError>;

std::string warning_text(std::string_view reason) {
  std::string text(kKeybindingWarningPrefix);
  text += reason;
  return text;
}

std::optional<std::string> bindings_variable() {
  const std::string name(process::kBindingsVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Waits for the child's exit within `duration`, cut short by a signal deferred after `cut`: true
// once it has exited, whatever its status.
std::expected<bool, FrontendError> exited_within(process::BackendProcess& backend,
                                                 std::chrono::nanoseconds duration, Clock& clock,
                                                 const termination::Mark* cut) {
  auto waited = process::wait_for_exit(backend, duration, clock, cut);
  if (!waited) return std::unexpected(std::move(waited.error()));
  return waited->has_value();
}

Result join_writer(std::optional<Task<void>>& writer_task, transport::OutcomeSlot& outcome) {
  if (!writer_task) return {};
  auto joined = runtime::join_task_with_deadline(BackgroundTask::RpcWriter, *writer_task);
  writer_task.reset();
  if (!joined) return joined;
  return event_loop::wait_oneshot(outcome);
}

// The first error in the order given; success when there is none.
Result first_error(std::initializer_list<const Result*> outcomes) {
  for (const Result* outcome : outcomes) {
    if (!*outcome) return *outcome;
  }
  return {};
}

// Teardown steps 6 to 9 once the backend is stopped: the tasks joined, and the run's outcome
// chosen; the drainer's tail, when it delivered one, goes to `tail`.
Result join_tasks(BackendTransport& tasks, process::BackendProcess& backend,
                  const Result& session_outcome, const Result& cleanup_outcome,
                  std::optional<StderrTail>& tail) {
  // A backend that exited successfully has written all it had to say; a helper it left holding
  // its stderr must not turn the clean end into a stuck drainer.
  if (auto status = backend.try_wait(); status && *status && (*status)->success()) {
    tasks.backend_exited.set(true);
  }
  const Result writer_result = join_writer(tasks.writer_task, tasks.writer_outcome);
  const Result reader_result =
      runtime::join_task_with_deadline(BackgroundTask::RpcReader, tasks.reader_task);
  tasks.reader_outcome.reset();
  auto drained =
      runtime::join_task_with_deadline(BackgroundTask::StderrDrainer, tasks.drainer_task);
  Result drainer_result;
  if (!drained) {
    drainer_result = std::unexpected(std::move(drained.error()));
  } else if (!*drained) {
    drainer_result = std::unexpected(std::move(drained->error()));
  } else {
    tail = std::move(**drained);
  }
  return first_error(
      {&session_outcome, &cleanup_outcome, &writer_result, &reader_result, &drainer_result});
}

// The schemas every frame after the request is checked against take up to several milliseconds
// each to compile. The backend needs far longer to start, so they are compiled on threads of their
// own meanwhile rather than on the first frame of each direction: the handshake answer's first, as
// it is the first frame read. Each accessor compiles once; a caller that comes early waits for the
// compilation already under way.
std::array<std::jthread, 2> compile_wire_schemas() {
  return {std::jthread([] { (void)protocol::live_event_schema(); }), std::jthread([] {
            (void)protocol::handshake_response_schema();
            (void)protocol::commands_schema();
          })};
}

}  // namespace

BackendTransport start_transport(process::BackendProcess& backend) {
  const std::shared_ptr<Waker> waker = Waker::create();
  const std::shared_ptr<ReadPacing> pacing = ReadPacing::create(waker);
  auto [writer_sender, writer_receiver] = BoundedChannel<transport::WriterRequest>::create(
      transport::kWriterChannelCapacity, nullptr, waker);
  auto [handshake_sender, handshake_receiver] = OneShot<transport::HandshakeOutcome>::create();
  auto [event_sender, event_receiver] =
      BoundedChannel<InboundEvent>::create(transport::kEventChannelCapacity, waker);
  auto budget = Semaphore::create(transport::kInboundByteBudget);
  auto [reader_outcome_sender, reader_outcome_receiver] =
      OneShot<transport::TaskOutcome>::create(waker);
  auto [writer_outcome_sender, writer_outcome_receiver] =
      OneShot<transport::TaskOutcome>::create(waker);

  const auto task_failures = std::make_shared<transport::FirstTaskFailure>();

  // The pipes were made with the child and are taken once here, so taking them cannot fail.
  auto writer_task = Task<void>::spawn(
      std::string(task_name(BackgroundTask::RpcWriter)),
      [pipe = std::move(*backend.take_stdin()), requests = std::move(writer_receiver),
       outcome = std::move(writer_outcome_sender), task_failures]() mutable {
        auto written = transport::run_writer(std::move(pipe), std::move(requests));
        task_failures->record(written);
        (void)std::move(outcome).send(std::move(written));
      });
  auto reader_task = Task<void>::spawn(
      std::string(task_name(BackgroundTask::RpcReader)),
      [pipe = std::move(*backend.take_stdout()), sender = std::move(event_sender), budget, pacing,
       handshake = std::move(handshake_sender), outcome = std::move(reader_outcome_sender),
       task_failures]() mutable {
        // The reader's outcome passes through here, so that its failure is recorded before the
        // session can learn of it. A reader that ended in the handshake sends none.
        auto [relay, relayed] = OneShot<transport::TaskOutcome>::create();
        transport::run_reader<InboundEvent>(
            std::move(pipe), std::move(sender), budget, std::move(handshake), std::move(relay),
            event_projection::frame_projection(hydration_profile::StageTimer(steady_clock())),
            transport::kReaderAdmissionTimeout, pacing);
        if (auto read = relayed.try_take()) {
          task_failures->record(*read);
          (void)std::move(outcome).send(std::move(*read));
        }
      });
  auto [exited_sender, exited_receiver] = WatchFlag::create(false);
  auto drainer_task = Task<DrainerResult>::spawn(
      std::string(task_name(BackgroundTask::StderrDrainer)),
      [pipe = std::move(*backend.take_stderr()), exited = std::move(exited_receiver)]() mutable {
        return runtime::drain_backend_stderr(std::move(pipe), std::move(exited));
      });
  return BackendTransport{
      .waker = waker,
      .pacing = pacing,
      .writer = std::move(writer_sender),
      .handshake = std::move(handshake_receiver),
      .events = std::move(event_receiver),
      .reader_outcome = std::move(reader_outcome_receiver),
      .writer_outcome = std::move(writer_outcome_receiver),
      .writer_task = std::move(writer_task),
      .reader_task = std::move(reader_task),
      .drainer_task = std::move(drainer_task),
      .backend_exited = std::move(exited_sender),
      .task_failures = task_failures,
  };
}

LoadedBindings load_keybindings(const std::optional<std::string>& snapshot) {
  if (!snapshot) return {KeyBindings::defaults(), std::nullopt};
  if (nimb::term::to_valid_utf8(*snapshot) != *snapshot) {
    return {KeyBindings::defaults(), warning_text(kBindingsNotUtf8)};
  }
  auto loaded = KeyBindings::from_json(*snapshot);
  if (!loaded) return {KeyBindings::defaults(), warning_text(loaded.error().text)};
  return {std::move(*loaded), std::nullopt};
}

Result stop_backend(process::BackendProcess& backend, termination::Mark stop_from, Clock& clock) {
  auto exited = exited_within(backend, kInputClosedExitTimeout, clock, &stop_from);
  if (!exited) return std::unexpected(std::move(exited.error()));
  if (*exited) return {};
  auto polled = backend.try_wait();
  if (!polled) return std::unexpected(std::move(polled.error()));
  if (polled->has_value()) return {};
  for (const int signal : {SIGTERM, SIGKILL}) {
    auto sent = backend.signal(signal);
    if (!sent) return sent;
    // A signal while SIGTERM has its time sends SIGKILL at once; the wait after SIGKILL is whole.
    const termination::Mark sent_at = termination::Mark::now();
    exited =
        exited_within(backend, kSignalExitTimeout, clock, signal == SIGTERM ? &sent_at : nullptr);
    if (!exited) return std::unexpected(std::move(exited.error()));
    if (*exited) return std::unexpected(FrontendError::cleanup_required(signal));
  }
  return std::unexpected(FrontendError::kill_failed());
}

RunEnding run_with_session(Cli cli, const SessionBody& session, int report_fd) {
  if (auto gate = backend_version_form(cli.expected_backend_version); !gate) {
    print_fatal_error(gate.error(), report_fd);
    return {.status = 1};
  }

  LoadedBindings loaded = load_keybindings(bindings_variable());
  if (loaded.warning) print_report_line(*loaded.warning, report_fd);

  const std::shared_ptr<const PreviousPanicHook> previous_hook = install_panic_hook();
  // From before the backend starts until it is stopped, a terminating signal waits for the
  // teardown instead of leaving the backend behind.
  std::optional<termination::Deferral> deferral(std::in_place);
  const termination::Mark run_start = termination::Mark::now();

  auto spawned = process::spawn_backend(cli.backend);
  if (!spawned) {
    const int signal = deferral->signal();
    deferral.reset();
    restore_panic_hook(previous_hook);
    if (signal != 0) return {.signal = signal};
    print_fatal_error(spawned.error(), report_fd);
    return {.status = 1};
  }
  std::optional<process::BackendProcess> backend_holder(std::move(*spawned));
  process::BackendProcess& backend = *backend_holder;
  const std::array<std::jthread, 2> schema_compilers = compile_wire_schemas();

  BackendTransport tasks = start_transport(backend);

  Result session_outcome;
  termination::Mark stop_from = run_start;
  {
    SessionResources resources{
        .bindings = std::move(loaded.bindings),
        .keybinding_warning = std::move(loaded.warning),
        .cli = cli,
        .writer = *tasks.writer,
        .events = *tasks.events,
        .reader_outcome = tasks.reader_outcome,
        .writer_outcome = tasks.writer_outcome,
        .backend = backend,
        .writer_task = tasks.writer_task,
        .handshake = std::move(tasks.handshake),
        .waker = tasks.waker,
        .pacing = tasks.pacing,
        .task_failures = *tasks.task_failures,
        .signals = *deferral,
        .stop_from = stop_from,
    };
    session_outcome = session(resources);
  }
  if (!session_outcome) {
    session_outcome = std::unexpected(tasks.task_failures->cause_of(session_outcome.error()));
  }

  // Never waiting for room: a full channel means the writer is busy, and dropping the last
  // sender ends it as well.
  (void)tasks.writer->try_send(transport::WriterRequest(transport::CloseRequest{}));
  tasks.writer.reset();
  const Result cleanup_outcome = stop_backend(backend, stop_from);
  // After a terminating signal nothing is reported: the tasks are not waited for, and stop at
  // their next wait as they are released.
  Result outcome;
  std::optional<StderrTail> tail;
  if (deferral->signal() == 0) {
    outcome = join_tasks(tasks, backend, session_outcome, cleanup_outcome, tail);
  }
  const int signal = deferral->signal();
  if (signal == 0 && !outcome && tail && !tail->retained.empty()) {
    print_stderr_tail(*tail, report_fd);
  }

  tasks.writer_outcome.reset();
  tasks.events.reset();
  backend_holder.reset();
  deferral.reset();
  restore_panic_hook(previous_hook);
  if (signal != 0) return {.signal = signal};
  if (!outcome) {
    print_fatal_error(outcome.error(), report_fd);
    return {.status = 1};
  }
  return {};
}

}  // namespace nimb::tui::lib
