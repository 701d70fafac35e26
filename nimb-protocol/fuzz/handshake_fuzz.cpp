// Fuzz target: the first inbound frame, decoded and classified.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.hpp"
#include "fuzz_target.hpp"
#include "nimb/protocol/handshake.hpp"
#include "nimb/protocol/schema.hpp"

// The embedded documents are compiled before the fuzzer starts forking, not once per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimb::protocol::handshake_response_schema();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimb::protocol;
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto response = decode_handshake_frame(frame);
  if (!response) {
    // ReportCheck and BuilderRefusal are left out, so a reply refused with either kind fails the
    // has-kind check in require_known_refusal and aborts the run.
    static constexpr ProtocolErrorKind kinds[] = {ProtocolErrorKind::Read,
                                                  ProtocolErrorKind::NoDiscriminator,
                                                  ProtocolErrorKind::UnknownDiscriminator,
                                                  ProtocolErrorKind::Schema,
                                                  ProtocolErrorKind::Invariant,
                                                  ProtocolErrorKind::TypedRead};
    // Besides the kind, the text must match: a Read refusal has to begin with one of
    // reader_errors, and the others must carry their fixed sentence or prefix.
    fuzz::require_known_refusal(response.error(), kinds);
    return 0;
  }
  (void)backend_package_version(*response);
  // Exactly one of the two optionals may be present; a decoded reply yielding both a rejection and
  // limits, or neither, aborts.
  fuzz::require(handshake_rejection(*response).has_value() !=
                    accepted_transport_limits(*response).has_value(),
                "a reply is either a rejection or carries limits");
  return 0;
}
