// Errors a peer causes (peerError) and the reasons a connection is ended
// (DiscReason), with their texts.
#pragma once

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::p2p {

using common::errors::Error;

// The codes of peer errors, and their texts.
inline constexpr int errInvalidMsgCode = 0;
inline constexpr int errInvalidMsg = 1;
inline constexpr std::array<std::pair<int, std::string_view>, 2> errorToString{{
    {errInvalidMsgCode, "invalid message code"},
    {errInvalidMsg, "invalid message"},
}};

// A failure the remote side caused: a message it should not have sent.
class peerError final : public common::errors::ErrorInfo {
 public:
  peerError(int code, std::string message) : code(code), message(std::move(message)) {}
  std::string Message() const override { return message; }

  const int code;
  const std::string message;
};

namespace detail {
// REQUIRES: code is errInvalidMsgCode or errInvalidMsg; any other is a
// broken invariant that ends the process with "invalid error code".
Error makePeerError(int code, bool hasDetail, std::string detail);
}  // namespace detail

// A peerError whose message is the code's text, followed, when format is not
// empty, by ": " and the format filled with args.
template <class... A>
Error newPeerError(int code, fmt::format_string<A...> format, A&&... args) {
  const bool hasDetail = fmt::string_view(format).size() > 0;
  return detail::makePeerError(code, hasDetail, fmt::format(format, std::forward<A>(args)...));
}

// Why a connection ends, as sent to and received from peers.
class DiscReason {
 public:
  constexpr DiscReason() = default;
  constexpr explicit DiscReason(unsigned v) : v_(v) {}
  constexpr unsigned value() const { return v_; }

  // The reason's text; "" for 12 to 15, "unknown disconnect reason <n>"
  // from 17 on.
  std::string String() const;
  // The same text: a reason is also an error.
  std::string Error() const { return String(); }

  friend constexpr bool operator==(DiscReason, DiscReason) = default;

 private:
  unsigned v_ = 0;
};

inline constexpr DiscReason DiscRequested{0};
inline constexpr DiscReason DiscNetworkError{1};
inline constexpr DiscReason DiscProtocolError{2};
inline constexpr DiscReason DiscUselessPeer{3};
inline constexpr DiscReason DiscTooManyPeers{4};
inline constexpr DiscReason DiscAlreadyConnected{5};
inline constexpr DiscReason DiscIncompatibleVersion{6};
inline constexpr DiscReason DiscInvalidIdentity{7};
inline constexpr DiscReason DiscQuitting{8};
inline constexpr DiscReason DiscUnexpectedIdentity{9};
inline constexpr DiscReason DiscSelf{10};
inline constexpr DiscReason DiscReadTimeout{11};
inline constexpr DiscReason DiscSubprotocolError{16};

// The texts of reasons 0 to 16 (12 to 15 have none).
inline constexpr std::array<std::string_view, 17> discReasonToString{
    "disconnect requested",
    "network error",
    "breach of protocol",
    "useless peer",
    "too many peers",
    "already connected",
    "incompatible p2p protocol version",
    "invalid node identity",
    "client quitting",
    "unexpected identity",
    "connected to self",
    "read timeout",
    "",
    "",
    "",
    "",
    "subprotocol error",
};

}  // namespace state::p2p
