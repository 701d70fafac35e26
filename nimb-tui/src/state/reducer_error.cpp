// The texts of a reducer's refusal.
#include "state/reducer_error.hpp"

namespace nimb::tui {

// Each kind wraps its payload in one fixed sentence, for example NoPendingApproval with payload
// "c7" gives "no pending approval matches call c7". SessionOperationActive ignores the payload.
std::string ReducerError::display() const {
  switch (kind) {
    case ReducerErrorKind::PromptActive:
      return "cannot submit a prompt while command " + payload + " is active";
    case ReducerErrorKind::NoPendingApproval:
      return "no pending approval matches call " + payload;
    case ReducerErrorKind::NoPendingTrust:
      return "no pending trust request matches " + payload;
    case ReducerErrorKind::InvalidCommand:
      return "invalid generated RPC command: " + payload;
    case ReducerErrorKind::SessionOperationActive:
      return "session operation is active";
  }
  // Reached only for a kind value outside the enumerators, which gets an empty text.
  return {};
}

}  // namespace nimb::tui
