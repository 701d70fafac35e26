// A pseudo-terminal for tests, and standard descriptors put in place for one test's lifetime.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/unique_fd.hpp"

namespace nimb::tui::testing {

// Ends what a test reads from the master: written to the slave after the bytes under test, so
// everything before it has arrived once it has.
inline constexpr std::string_view kEndMark = "<end-of-test-output>";

struct Pty {
  UniqueFd master;
  UniqueFd slave;

  Pty() {
    int m = -1;
    int s = -1;
    EXPECT_EQ(::openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    master.reset(m);
    slave.reset(s);
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
  }

  // What reached the master since the last call, up to the end mark written now.
  std::string output() const {
    if (::write(slave.get(), kEndMark.data(), kEndMark.size()) !=
        static_cast<ssize_t>(kEndMark.size())) {
      ADD_FAILURE() << "cannot write the end mark";
      return {};
    }
    std::string out;
    while (out.size() < kEndMark.size() ||
           std::string_view(out).substr(out.size() - kEndMark.size()) != kEndMark) {
      pollfd fd{master.get(), POLLIN, 0};
      if (::poll(&fd, 1, 10'000) <= 0) {
        ADD_FAILURE() << "no end mark after: " << out;
        return out;
      }
      char buffer[4096];
      const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        ADD_FAILURE() << "the master ended after: " << out;
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
    out.resize(out.size() - kEndMark.size());
    return out;
  }

  // Canonical input with echo: the state a shell expects.
  bool cooked() const {
    termios mode{};
    return ::tcgetattr(slave.get(), &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
           (mode.c_lflag & ECHO) != 0;
  }
};

// Puts `fd` in place of descriptor `target` until it goes.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(::dup(target)) {
    std::fflush(stdout);
    EXPECT_GE(::dup2(fd, target), 0);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() {
    std::fflush(stdout);
    ::dup2(saved_.get(), target_);
  }

 private:
  int target_;
  UniqueFd saved_;
};

}  // namespace nimb::tui::testing
