// The handler of the terminating signals, installed while the terminal is entered or a deferral
// lives, and what it shares with the main thread.
#include "runtime/termination.hpp"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "nimb/protocol/fatal.hpp"
#include "runtime/waker.hpp"

namespace nimb::tui::termination {

namespace {

constexpr std::array kTerminatingSignals = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr std::string_view kSecondDeferral = "one deferral of the terminating signals at a time";

// What the handler reads; each is lock-free, so reading it in a handler is safe.
std::atomic<SignalRestore> signal_restore{nullptr};
std::atomic<bool> deferring{false};
std::atomic<int> announce_fd{-1};
std::atomic<int> first_deferred{0};
// Every signal deferred in the process's life, so that marks outlive a deferral.
std::atomic<std::uint64_t> deferred_count{0};
static_assert(std::atomic<SignalRestore>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The installation, changed on the main thread only.
std::mutex installation_mutex;
bool installed = false;
std::array<struct sigaction, kTerminatingSignals.size()> previous_actions{};
std::array<bool, kTerminatingSignals.size()> handler_installed{};

void take_default_action(int signal) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

extern "C" void on_terminating_signal(int signal) {
  const int saved_errno = errno;
  if (deferring.load()) {
    int none = 0;
    first_deferred.compare_exchange_strong(none, signal);
    deferred_count.fetch_add(1);
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all the announcement has to say.
    [[maybe_unused]] const ssize_t written = ::write(announce_fd.load(), &one, sizeof one);
    errno = saved_errno;
    return;
  }
  // Also the way a handler left behind by whoever took the signal over after it (the SIGINT
  // stream puts back what it found) ends the process once it is no longer wanted.
  if (const SignalRestore restore = signal_restore.load()) restore();
  errno = saved_errno;
  take_default_action(signal);
  // Blocked until this handler returns; then it ends the process as it would have without us.
  ::raise(signal);
}

// Installs the handler while the terminal or a deferral wants it, and puts back what it replaced
// once neither does. Only a signal at its default action is taken: one the user ignores stays
// ignored, and one that a handler of this process already takes (the SIGINT stream) stays with it.
void update_installation() noexcept {
  const std::lock_guard lock(installation_mutex);
  const bool wanted = signal_restore.load() != nullptr || deferring.load();
  if (wanted == installed) return;
  installed = wanted;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    const int signal = kTerminatingSignals[i];
    if (wanted) {
      handler_installed[i] = false;
      if (::sigaction(signal, nullptr, &previous_actions[i]) != 0) continue;
      if (previous_actions[i].sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_terminating_signal;
      ::sigemptyset(&action.sa_mask);
      for (const int other : kTerminatingSignals) ::sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESTART;
      handler_installed[i] = ::sigaction(signal, &action, nullptr) == 0;
      continue;
    }
    // A signal taken over since (SIGINT by its stream) stays with its new owner.
    struct sigaction current {};
    if (handler_installed[i] && ::sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler == on_terminating_signal) {
      ::sigaction(signal, &previous_actions[i], nullptr);
    }
    handler_installed[i] = false;
  }
}

}  // namespace

void set_signal_restore(SignalRestore restore) noexcept {
  signal_restore.store(restore);
  update_installation();
}

void clear_signal_restore() noexcept {
  signal_restore.store(nullptr);
  update_installation();
}

Deferral::Deferral() : announced_(make_event_fd()) {
  if (deferring.load()) nimb::protocol::fatal(kSecondDeferral);
  first_deferred.store(0);
  announce_fd.store(announced_.get());
  deferring.store(true);
  update_installation();
}

Deferral::~Deferral() {
  deferring.store(false);
  update_installation();
  // The handler no longer writes to it.
  announce_fd.store(-1);
}

int Deferral::signal() const noexcept { return first_deferred.load(); }

Mark Mark::now() noexcept { return Mark(deferred_count.load()); }

bool Mark::passed() const noexcept { return deferred_count.load() != seen_; }

[[noreturn]] void end_with(int signal) noexcept {
  take_default_action(signal);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached for the signals above, whose default action ends the process.
  std::_Exit(128 + signal);
}

}  // namespace nimb::tui::termination
