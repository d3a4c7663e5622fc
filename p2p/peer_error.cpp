/*
 * Turns peer error codes and disconnect reasons into text through the header's tables; an unknown
 * code ends the process, an unknown reason only gets a fallback text.
 */
#include "p2p/peer_error.h"

#include "common/errors/panic.h"

namespace state::p2p {

namespace detail {

Error makePeerError(int code, bool hasDetail, std::string detail) {
  for (const auto& [c, text] : errorToString) {
    if (c != code) continue;
    std::string message(text);
    if (hasDetail) message += ": " + detail;
    return Error::Make<peerError>(code, std::move(message));
  }
  common::errors::Fatal("invalid error code");
}

}  // namespace detail

std::string DiscReason::String() const {
  // The table has 17 entries, so 16 is the last value looked up.
  if (v_ >= discReasonToString.size()) return fmt::format("unknown disconnect reason {}", v_);
  return std::string(discReasonToString[v_]);
}

}  // namespace state::p2p
