// The one way the program stops on a broken invariant that only a programming fault can cause.
#pragma once

#include <string_view>

namespace nimb::protocol {

// Writes the fixed text (and, when given, ": " and the detail) to standard error and aborts.
//
// When a pre-stop callback is set, it runs once, first: before the text is written, so that the
// text lands on a terminal the callback has put back in order. A fault inside the callback that
// calls fatal() again does not run it a second time.
[[noreturn]] void fatal(std::string_view text, std::string_view detail = {});

// Sets the process-wide pre-stop callback (null clears it). There is one: a later call replaces the
// earlier callback. The callback must be safe to run on any thread, at any point.
void set_fatal_pre_stop(void (*callback)() noexcept) noexcept;

}  // namespace nimb::protocol
