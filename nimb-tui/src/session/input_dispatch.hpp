// The dispatch of one terminal input the main loop held back: dropped when the screen it was meant
// for has changed, otherwise routed to the key help, the clipboard keys, the mouse or the
// controller's key handler, with the file picker kept in step around it.
#pragma once

#include <cstdint>
#include <expected>

#include "controller/app.hpp"
#include "controller/input_routing.hpp"
#include "runtime/frontend_error.hpp"
#include "runtime/wait.hpp"
#include "runtime/writer.hpp"

namespace nimb::tui::lib {

// Whether the input still means what it meant when it was read, judged against `current`.
bool input_goes_ahead(const ClassifiedInput& input, const InputContext& current);

// True when the input asked to quit; the first controller error unchanged. A stale input is
// dropped with a redraw, never an error.
std::expected<bool, FrontendError> dispatch_input(ClassifiedInput input, App& app,
                                                  transport::WriterSender& writer,
                                                  std::uint64_t frame_limit, Instant now);

}  // namespace nimb::tui::lib
