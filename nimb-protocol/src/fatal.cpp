// Stopping the program with a fixed text, after the pre-stop callback.
#include "nimb/protocol/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace nimb::protocol {
namespace {

using PreStop = void (*)() noexcept;

std::atomic<PreStop> pre_stop{nullptr};

}  // namespace

void set_fatal_pre_stop(PreStop callback) noexcept { pre_stop.store(callback); }

void fatal(std::string_view text, std::string_view detail) {
  // Taken out before it runs, so that a fatal() inside the callback, or on another thread at the
  // same time, does not run it again.
  if (const PreStop callback = pre_stop.exchange(nullptr); callback != nullptr) {
    callback();
  }
  // One write, so that a concurrent writer on another thread cannot split the line.
  std::string line(text);
  if (!detail.empty()) {
    line += ": ";
    line += detail;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace nimb::protocol
