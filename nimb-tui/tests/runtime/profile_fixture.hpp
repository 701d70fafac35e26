// What the tests of timed history loading use: a scratch directory that the hydration profile
// writes to while it lives, and a clock on which every timed stage lasts one step.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nimb/protocol/json_reader.hpp"
#include "runtime/hydration_profile.hpp"
#include "runtime/wait.hpp"

namespace nimb::tui::testing {

// Each reading is one step after the one before. Nothing may wait on it.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}

  Instant now() override { return now_ += step_; }
  void sleep_for(std::chrono::nanoseconds /*duration*/) override {
    ADD_FAILURE() << "a wait on the stepping clock";
  }
  std::expected<PollOutcome, std::error_code> poll_until(std::span<pollfd> /*fds*/,
                                                         Instant /*deadline*/) override {
    ADD_FAILURE() << "a wait on the stepping clock";
    return PollOutcome::TimedOut;
  }

 private:
  std::chrono::nanoseconds step_;
  Instant now_{};
};

// The profile goes to a fresh directory while this lives.
class ProfileDirectory {
 public:
  ProfileDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimb-profile-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    setenv(hydration_profile::kDirectoryVariable, directory_.c_str(), 1);
  }
  ~ProfileDirectory() {
    unsetenv(hydration_profile::kDirectoryVariable);
    std::filesystem::remove_all(directory_);
  }
  ProfileDirectory(const ProfileDirectory&) = delete;
  ProfileDirectory& operator=(const ProfileDirectory&) = delete;

  // The lines this process appended, in order.
  std::vector<std::string> lines() const {
    std::ifstream in(directory_ / ("zarn-" + std::to_string(getpid()) + ".jsonl"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The stage each line names, in order.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      out.push_back(protocol::read_strict_json(line).value()["stage"].get<std::string>());
    }
    return out;
  }

 private:
  std::filesystem::path directory_;
};

// The line the profile holds for a stage: `duration_ms` as the profile writes it.
inline std::string profile_line(std::string_view stage, std::uint64_t count,
                                std::string_view duration_ms) {
  return R"({"count":)" + std::to_string(count) + R"(,"duration_ms":)" + std::string(duration_ms) +
         R"(,"pid":)" + std::to_string(getpid()) + R"(,"stage":")" + std::string(stage) + R"("})";
}

}  // namespace nimb::tui::testing
