// The one way the program stops on a broken invariant that only a programming fault can cause.
#pragma once

#include <string_view>

namespace nimb::protocol {

// Writes the fixed text (and, when given, ": " and the detail) to standard error and aborts.
[[noreturn]] void fatal(std::string_view text, std::string_view detail = {});

}  // namespace nimb::protocol
