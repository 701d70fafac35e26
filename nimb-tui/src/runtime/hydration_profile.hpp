// Opt-in timing of history loading: one JSON line per timed stage, appended to a file of this
// process when NIMB_HYDRATION_PROFILE_DIR names a directory, and the timer that times the stages.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/wait.hpp"

namespace nimb::tui::hydration_profile {

inline constexpr const char* kDirectoryVariable = "NIMB_HYDRATION_PROFILE_DIR";

// Appends {"count":..,"duration_ms":..,"pid":..,"stage":..} and a line feed to "zarn-<pid>.jsonl"
// in that directory. Never fails and never reports: without the variable it does nothing, and a
// file that cannot be opened or written is skipped. Safe to call from several threads at once.
void record_stage(std::string_view stage, std::chrono::nanoseconds duration, std::uint64_t count);

// How a stage of history loading runs: the code doing the work names the stage and its work
// returns the count to record, while the timer's owner decides whether the work is timed, so that
// code reads no clock and writes no profile of its own. Untimed, the work just runs.
class StageTimer {
 public:
  // Runs the work untimed and records nothing.
  StageTimer() = default;
  // Times the work on `clock` and records the stage with record_stage.
  explicit StageTimer(Clock& clock) : clock_(&clock) {}

  // Runs `work` once. It returns the stage's count, or none when the stage is not to be recorded.
  template <class Work>
  void run(std::string_view stage, Work&& work) const {
    if (clock_ == nullptr) {
      static_cast<void>(work());
      return;
    }
    const Instant started = clock_->now();
    const std::optional<std::uint64_t> count = work();
    if (count) record_stage(stage, clock_->now() - started, *count);
  }

 private:
  Clock* clock_ = nullptr;
};

}  // namespace nimb::tui::hydration_profile
