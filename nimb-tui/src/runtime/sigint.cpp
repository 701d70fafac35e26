// The SIGINT self-pipe and the process-wide SIGPIPE disposition.
#include "runtime/sigint.hpp"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace nimb::tui {

namespace {

std::mutex registration_mutex;
bool registered = false;
struct sigaction previous_action {};
std::atomic<int> write_end{-1};
// Set after each signal's byte is written, cleared before the pipe is read: while it is clear, the
// pipe holds no signal that was not seen set.
std::atomic<bool> raised{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_sigint(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds an untaken signal, which is all the stream has to say.
  [[maybe_unused]] const ssize_t ignored =
      ::write(write_end.load(std::memory_order_relaxed), &byte, 1);
  raised.store(true, std::memory_order_release);
  errno = saved;
}

std::error_code errno_code() { return {errno, std::system_category()}; }

}  // namespace

std::expected<SigintStream, std::error_code> SigintStream::register_stream() {
  const std::lock_guard lock(registration_mutex);
  if (registered) return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return std::unexpected(errno_code());
  UniqueFd read_end(ends[0]);
  write_end.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &previous_action) != 0) {
    const std::error_code failure = errno_code();
    ::close(write_end.exchange(-1));
    return std::unexpected(failure);
  }
  registered = true;
  return SigintStream(std::move(read_end));
}

SigintStream::SigintStream(SigintStream&& other) noexcept : read_end_(std::move(other.read_end_)) {}

SigintStream::~SigintStream() {
  if (!read_end_) return;
  const std::lock_guard lock(registration_mutex);
  // The handler is gone before its pipe is, so it never writes to a closed descriptor.
  ::sigaction(SIGINT, &previous_action, nullptr);
  ::close(write_end.exchange(-1));
  registered = false;
}

bool SigintStream::pending() const noexcept { return raised.load(std::memory_order_acquire); }

std::expected<bool, std::error_code> SigintStream::try_next() {
  raised.store(false, std::memory_order_seq_cst);
  bool any = false;
  char bytes[64];
  for (;;) {
    const ssize_t got = ::read(read_end_.get(), bytes, sizeof bytes);
    if (got > 0) {
      any = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) return std::unexpected(errno_code());
    return any;
  }
}

std::expected<bool, std::error_code> SigintStream::next(Instant deadline) {
  for (;;) {
    auto taken = try_next();
    if (!taken || *taken) return taken;
    pollfd watched{read_end_.get(), POLLIN, 0};
    auto outcome = poll_until({&watched, 1}, deadline);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == PollOutcome::TimedOut) return false;
    if (*outcome == PollOutcome::Cancelled) {
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
  }
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace nimb::tui
