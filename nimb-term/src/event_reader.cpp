// The event reader: poll(2) over the terminal and a self-pipe that the SIGWINCH handler writes to.
#include "nimb/term/event_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace nimb::term {

namespace {

std::mutex winch_mutex;
// Written under the mutex; read without it by `resize_count`.
std::atomic<int> winch_users = 0;
std::atomic<std::uint64_t> winch_count = 0;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counted in a signal handler");
int winch_pipe[2] = {-1, -1};
struct sigaction previous_winch_action {};

extern "C" void on_winch(int) {
  const int saved = errno;
  winch_count.fetch_add(1, std::memory_order_relaxed);
  const char byte = 1;
  // A full pipe already holds an unread resize, which is all this needs to say.
  [[maybe_unused]] const ssize_t ignored = ::write(winch_pipe[1], &byte, 1);
  errno = saved;
}

std::error_code errno_code() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> register_winch() {
  const std::lock_guard lock(winch_mutex);
  if (winch_pipe[0] < 0 && pipe2(winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    winch_pipe[0] = winch_pipe[1] = -1;
    return std::unexpected(errno_code());
  }
  if (winch_users == 0) {
    struct sigaction action {};
    action.sa_handler = on_winch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGWINCH, &action, &previous_winch_action) != 0) {
      return std::unexpected(errno_code());
    }
  }
  ++winch_users;
  return {};
}

void unregister_winch() noexcept {
  const std::lock_guard lock(winch_mutex);
  if (--winch_users == 0) sigaction(SIGWINCH, &previous_winch_action, nullptr);
}

// Empties the self-pipe; true when it held anything.
bool drain_winch() noexcept {
  bool any = false;
  char bytes[64];
  while (::read(winch_pipe[0], bytes, sizeof bytes) > 0) any = true;
  return any;
}

}  // namespace

std::optional<std::uint64_t> resize_count() noexcept {
  if (winch_users.load(std::memory_order_acquire) == 0) return std::nullopt;
  return winch_count.load(std::memory_order_relaxed);
}

std::expected<EventReader, std::error_code> EventReader::open(int fd, Now now) {
  if (auto registered = register_winch(); !registered) return std::unexpected(registered.error());
  EventReader reader(fd, std::move(now));
  reader.registered_ = true;
  // A descriptor that cannot tell how much waits is read as if nothing was typed ahead.
  if (int waiting = 0; ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
    reader.typed_ahead_ = static_cast<std::size_t>(waiting);
  }
  return reader;
}

EventReader::EventReader(EventReader&& other) noexcept
    : fd_(other.fd_),
      now_(std::move(other.now_)),
      registered_(other.registered_),
      decoder_(std::move(other.decoder_)),
      queue_(std::move(other.queue_)),
      read_error_(other.read_error_),
      last_input_(other.last_input_),
      paste_flowed_(other.paste_flowed_),
      typed_ahead_(other.typed_ahead_),
      read_typed_ahead_(other.read_typed_ahead_) {
  other.registered_ = false;
}

EventReader& EventReader::operator=(EventReader&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    now_ = std::move(other.now_);
    registered_ = other.registered_;
    decoder_ = std::move(other.decoder_);
    queue_ = std::move(other.queue_);
    read_error_ = other.read_error_;
    last_input_ = other.last_input_;
    paste_flowed_ = other.paste_flowed_;
    typed_ahead_ = other.typed_ahead_;
    read_typed_ahead_ = other.read_typed_ahead_;
    other.registered_ = false;
  }
  return *this;
}

EventReader::~EventReader() { release(); }

void EventReader::release() noexcept {
  if (registered_) unregister_winch();
  registered_ = false;
}

std::expected<bool, std::error_code> EventReader::poll(std::chrono::milliseconds timeout,
                                                       int wake_fd) {
  const bool forever = timeout == kNoTimeout;
  const Clock::time_point deadline = forever ? Clock::time_point::max() : now_() + timeout;
  std::vector<Event> decoded;
  // When the decoder's unfinished input is to be resolved, if it has any: an escape sequence
  // after a short quiet spell, a paste after a long one.
  const auto resolve_at = [this]() -> std::optional<Clock::time_point> {
    if (decoder_.pending()) return last_input_ + kEscapeTimeout;
    if (decoder_.pasting()) return paste_flowed_ + kPasteTimeout;
    return std::nullopt;
  };
  const auto resolve = [this, &decoded] {
    if (decoder_.pending()) {
      decoder_.flush(decoded);
    } else {
      decoder_.end_paste(decoded);
    }
    take(decoded);
  };
  while (true) {
    if (!queue_.empty() || read_error_) return true;
    const Clock::time_point now = now_();
    const std::optional<Clock::time_point> quiet = resolve_at();
    if (quiet && now >= *quiet) {
      resolve();
      continue;
    }
    const Clock::time_point wake = quiet ? std::min(deadline, *quiet) : deadline;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::max<Clock::duration>(wake - now, Clock::duration::zero()));
    // poll(2) passes over an entry whose descriptor is negative.
    pollfd fds[3] = {{fd_, POLLIN, 0}, {winch_pipe[0], POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(
        fds, 3,
        forever && !quiet
            ? -1
            : static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code());
    }
    if ((fds[1].revents & POLLIN) && drain_winch()) queue_.push_back({ResizeEvent{}});
    if (fds[2].revents != 0) {
      // Woken: take in what the terminal already holds, then stop waiting.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_available(decoded);
      return !queue_.empty() || read_error_.has_value();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      read_available(decoded);
      continue;
    }
    if (ready == 0 && now_() >= deadline) {
      // A quiet spell that ends with the timeout is still resolved by the next pass.
      if (const auto due = resolve_at(); due && now_() >= *due) continue;
      return false;
    }
  }
}

void EventReader::read_available(std::vector<Event>& decoded) {
  char bytes[4096];
  const ssize_t n = ::read(fd_, bytes, sizeof bytes);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) read_error_ = errno_code();
  } else if (n == 0) {
    read_error_ = std::make_error_code(std::errc::io_error);  // the terminal's input has ended
  } else {
    const Clock::time_point now = now_();
    const std::string_view read(bytes, static_cast<std::size_t>(n));
    if (decoder_.pasting() && read.front() == '\x03' && now - paste_flowed_ >= kPasteStall) {
      decoder_.end_paste(decoded);
      take(decoded);
    }
    last_input_ = now;
    // Ctrl-C alone, taken as paste text or not, says nothing of a paste still coming.
    if (read.find_first_not_of('\x03') != std::string_view::npos) paste_flowed_ = now;
    const std::size_t early = std::min(read.size(), typed_ahead_);
    typed_ahead_ -= early;
    decoder_.feed_typed_ahead(read.substr(0, early), decoded);
    take(decoded, true);
    decoder_.feed(read.substr(early), decoded);
    take(decoded);
  }
}

void EventReader::take(std::vector<Event>& decoded, bool typed_ahead) {
  for (Event& event : decoded) queue_.push_back({std::move(event), typed_ahead});
  decoded.clear();
}

std::expected<Event, std::error_code> EventReader::read() {
  while (queue_.empty() && !read_error_) {
    if (auto polled = poll(std::chrono::hours(1)); !polled) return std::unexpected(polled.error());
  }
  if (!queue_.empty()) {
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    read_typed_ahead_ = next.typed_ahead;
    return std::move(next.event);
  }
  read_typed_ahead_ = false;
  const std::error_code error = *read_error_;
  read_error_.reset();
  return std::unexpected(error);
}

}  // namespace nimb::term
