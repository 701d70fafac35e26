// The stderr drainer: reads the backend's standard error to its end so the backend never blocks
// on it, keeping only the newest bytes for the report of a failed run.
#pragma once

#include <expected>

#include "runtime/final_report.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/unique_fd.hpp"
#include "runtime/watch.hpp"

namespace nimb::tui::runtime {

// Reads `backend_stderr` (non-blocking) until end of file: the last StderrTail::kRetainedLimit
// bytes as received and the count of earlier ones, or Io (what was kept is dropped). Once
// `backend_exited` turns true (the backend has exited successfully), the pipe is read only while
// it holds bytes: a process the backend left behind may keep it open for ever, and what it may
// still write is nobody's report.
std::expected<StderrTail, FrontendError> drain_backend_stderr(UniqueFd backend_stderr,
                                                              WatchReceiver backend_exited);

}  // namespace nimb::tui::runtime
