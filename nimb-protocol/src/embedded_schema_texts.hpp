// The texts of the four schema documents, generated into the build from nimb-protocol/schemas/.
#pragma once

#include <string_view>

namespace nimb::protocol::embedded {

std::string_view handshake_request_text();
std::string_view handshake_response_text();
std::string_view commands_text();
std::string_view live_event_text();

}  // namespace nimb::protocol::embedded
