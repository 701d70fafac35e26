// Background tasks: a named thread with a process-wide id whose outcome is its body's result, or
// the failure of an exception that left the body, or its cancellation. Cancellation is a stop
// request that every wait inside the task watches, so the task ends at its next wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "nimb/protocol/fatal.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime/wait.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui {

// What the process-wide callback learns of an exception that left a task's body, on the task's
// own thread, before the task ends with its failure.
struct TaskPanic {
  std::uint64_t task_id;
  std::string_view task_name;
  std::optional<std::string_view> message;  // what() of a std::exception
};

using TaskPanicCallback = std::function<void(const TaskPanic&)>;

// Sets the callback for every task from now on (empty for none); returns the one it replaces.
TaskPanicCallback set_task_panic_callback(TaskPanicCallback callback);

namespace detail {

// The part of a task that does not depend on its result type.
class TaskCore {
 public:
  TaskCore(std::string name, UniqueFd stop_fd) noexcept;

  std::uint64_t id() const noexcept { return id_; }
  const std::string& name() const noexcept { return name_; }
  int stop_fd() const noexcept { return stop_fd_.get(); }

  // Runs `body` as the task, on its thread: names the thread, watches `token` and turns an
  // exception into the task's failure.
  template <class T, class Body>
  std::expected<T, TaskFailure> run(std::stop_token token, Body& body);

  void finish() noexcept;
  // True once the body has ended; waits for that until `deadline`.
  bool wait_finished(Instant deadline);

 private:
  void name_thread() const noexcept;
  // Reports to the panic callback first.
  TaskFailure panicked(std::optional<std::string_view> message) const;
  TaskFailure cancelled() const;

  const std::uint64_t id_;
  const std::string name_;
  UniqueFd stop_fd_;
  std::mutex mutex_;
  WaitQueue finished_queue_;
  bool finished_ = false;
};

// Writes the stop eventfd when the task is asked to stop.
struct SignalStopFd {
  int fd;
  void operator()() const noexcept;
};

// Starts a thread, stopping the program with kRuntimeBuildFailure when none can be made.
std::jthread start_thread(std::move_only_function<void(std::stop_token)> run);

template <class T, class Body>
std::expected<T, TaskFailure> TaskCore::run(std::stop_token token, Body& body) {
  name_thread();
  const std::stop_callback<SignalStopFd> on_stop(token, SignalStopFd{stop_fd()});
  const this_task::Scope scope(token, stop_fd());
  try {
    if constexpr (std::is_void_v<T>) {
      body();
      if (token.stop_requested()) return std::unexpected(cancelled());
      return {};
    } else {
      T value = body();
      if (token.stop_requested()) return std::unexpected(cancelled());
      return value;
    }
  } catch (const std::exception& error) {
    return std::unexpected(panicked(std::string_view(error.what())));
  } catch (...) {
    return std::unexpected(panicked(std::nullopt));
  }
}

}  // namespace detail

// A running task and the handle to its outcome. Dropping the handle asks the task to stop and
// waits for it to end.
template <class T>
class Task {
 public:
  // `body` may own what it works on (pipes, channel ends): it is moved, never copied.
  static Task spawn(std::string name, std::move_only_function<T()> body) {
    auto state = std::make_shared<State>(std::move(name));
    std::jthread thread =
        detail::start_thread([state, body = std::move(body)](std::stop_token token) mutable {
          auto outcome = state->core.template run<T>(std::move(token), body);
          {
            const std::lock_guard lock(state->mutex);
            state->outcome.emplace(std::move(outcome));
          }
          state->core.finish();
        });
    return Task(std::move(state), std::move(thread));
  }

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() = default;

  std::uint64_t id() const noexcept { return state_->core.id(); }
  const std::string& name() const noexcept { return state_->core.name(); }

  void request_stop() noexcept { thread_.request_stop(); }
  // Waits until the task has ended or `deadline` has passed; true when it has ended.
  bool wait_until(Instant deadline) { return state_->core.wait_finished(deadline); }
  // The outcome of an ended task (wait_until() said so), taken out once.
  std::expected<T, TaskFailure> take_outcome() {
    if (thread_.joinable()) thread_.join();
    const std::lock_guard lock(state_->mutex);
    if (!state_->outcome) nimb::protocol::fatal("task outcome taken before the task ended");
    auto outcome = std::move(*state_->outcome);
    state_->outcome.reset();
    return outcome;
  }

 private:
  struct State {
    explicit State(std::string name) : core(std::move(name), make_event_fd()) {}
    detail::TaskCore core;
    std::mutex mutex;
    std::optional<std::expected<T, TaskFailure>> outcome;
  };

  Task(std::shared_ptr<State> state, std::jthread thread) noexcept
      : state_(std::move(state)), thread_(std::move(thread)) {}

  std::shared_ptr<State> state_;
  // Last, so that it stops and joins before the state it shares goes.
  std::jthread thread_;
};

namespace runtime {

inline constexpr std::chrono::seconds kTaskJoinTimeout{1};

// Joins a transport task within `timeout`: its result, or TaskFailed when it panicked or was
// cancelled. At the deadline the task is asked to stop and waited for without a further deadline;
// its result is dropped and the join gives TaskStuck with the task's name.
template <class T>
std::expected<T, FrontendError> join_task_with_deadline(
    BackgroundTask which, Task<T>& task, std::chrono::nanoseconds timeout = kTaskJoinTimeout) {
  const Instant deadline = deadline_after(timeout, std::chrono::steady_clock::now());
  if (!task.wait_until(deadline)) {
    task.request_stop();
    task.wait_until(kNoDeadline);
    task.take_outcome();
    return std::unexpected(FrontendError::task_stuck(which));
  }
  auto outcome = task.take_outcome();
  if (!outcome) return std::unexpected(FrontendError::task_failed(std::move(outcome.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace runtime

}  // namespace nimb::tui
