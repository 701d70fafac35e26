// Task ids, thread names, the panic callback and the finish signal of tasks.
#include "runtime/task.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "nimb/protocol/fatal.hpp"

namespace nimb::tui {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kThreadNameBytes = 15;

// Ids start at 1 and only have to be distinct, so relaxed ordering is enough; each TaskCore takes
// the next one in its constructor.
std::atomic<std::uint64_t> next_task_id{1};

std::mutex panic_callback_mutex;
// Held through a shared_ptr so that report_panic can copy it under the lock and call it outside,
// keeping a replaced callback alive until a call already running ends.
std::shared_ptr<const TaskPanicCallback> panic_callback;

void report_panic(const TaskPanic& panic) {
  std::shared_ptr<const TaskPanicCallback> callback;
  {
    const std::lock_guard lock(panic_callback_mutex);
    callback = panic_callback;
  }
  // Skips both a callback that was never set and one set to an empty std::function.
  if (callback && *callback) (*callback)(panic);
}

}  // namespace

TaskPanicCallback set_task_panic_callback(TaskPanicCallback callback) {
  auto replacement = std::make_shared<const TaskPanicCallback>(std::move(callback));
  std::shared_ptr<const TaskPanicCallback> previous;
  {
    const std::lock_guard lock(panic_callback_mutex);
    previous = std::exchange(panic_callback, std::move(replacement));
  }
  // Gives an empty callback when none was set before.
  return previous ? *previous : TaskPanicCallback{};
}

namespace detail {

TaskCore::TaskCore(std::string name, UniqueFd stop_fd) noexcept
    : id_(next_task_id.fetch_add(1, std::memory_order_relaxed)),
      name_(std::move(name)),
      stop_fd_(std::move(stop_fd)) {}

void TaskCore::name_thread() const noexcept {
  // A 20-byte name, for example, shows as its first 15 bytes, since a longer one would make
  // pthread_setname_np fail and leave the thread unnamed.
  const std::string shown = name_.substr(0, kThreadNameBytes);
  ::pthread_setname_np(::pthread_self(), shown.c_str());
}

TaskFailure TaskCore::panicked(std::optional<std::string_view> message) const {
  report_panic(TaskPanic{id_, name_, message});
  // An exception that is not a std::exception has no what(), so it becomes Panicked with an empty
  // message.
  if (!message) return TaskFailure{TaskFailure::Kind::Panicked, id_, {}};
  return TaskFailure{TaskFailure::Kind::PanickedWithMessage, id_, std::string(*message)};
}

TaskFailure TaskCore::cancelled() const {
  return TaskFailure{TaskFailure::Kind::Cancelled, id_, {}};
}

void TaskCore::finish() noexcept {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex so a waiter cannot miss it between checking the flag and sleeping; all
    // waiters are woken after the lock is let go.
    finished_ = true;
  }
  finished_queue_.notify_all();
}

bool TaskCore::wait_finished(Instant deadline) {
  std::unique_lock lock(mutex_);
  // True only when woken with finished_ set; false once the deadline passes first.
  return finished_queue_.wait(lock, deadline, [this] { return finished_; }) == detail::Woken::Ready;
}

void SignalStopFd::operator()() const noexcept {
  const std::uint64_t one = 1;
  // Retries only when interrupted; any other failure is dropped, as this noexcept call cannot
  // report it.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

std::jthread start_thread(std::move_only_function<void(std::stop_token)> run) {
  try {
    return std::jthread(std::move(run));
  } catch (const std::system_error& error) {
    nimb::protocol::fatal(kRuntimeBuildFailure, error.what());
  }
}

}  // namespace detail

}  // namespace nimb::tui
