// Opt-in timing of history loading: one JSON line per timed stage, appended to a file of this
// process when NIMB_HYDRATION_PROFILE_DIR names a directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace nimb::tui::hydration_profile {

inline constexpr const char* kDirectoryVariable = "NIMB_HYDRATION_PROFILE_DIR";

// Appends {"count":..,"duration_ms":..,"pid":..,"stage":..} and a line feed to "zarn-<pid>.jsonl"
// in that directory. Never fails and never reports: without the variable it does nothing, and a
// file that cannot be opened or written is skipped. Safe to call from several threads at once.
void record_stage(std::string_view stage, std::chrono::nanoseconds duration, std::uint64_t count);

}  // namespace nimb::tui::hydration_profile
