// Messages of the sub-protocols that run on a peer connection (Msg), the
// capabilities that name those protocols (Cap), and the interfaces that read
// and write messages.
//
// Payloads come from peers: decoding one never trusts its content, and a
// failure is a peerError, never a crash.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "p2p/peer_error.h"
#include "rlp/rlp.h"

namespace state::p2p {

// A sub-protocol and version a peer supports: "eth/63".
struct Cap {
  std::string Name;
  unsigned Version = 0;

  // "<Name>/<Version>".
  std::string String() const;

  friend bool operator==(const Cap&, const Cap&) = default;
};
RLP_FIELDS(Cap, (Name), (Version))

struct Msg {
  uint64_t Code = 0;
  uint32_t Size = 0;                     // of the payload, in bytes
  std::shared_ptr<rlp::Reader> Payload;  // the RLP-encoded payload; none: empty
  std::chrono::system_clock::time_point ReceivedAt{};
  // Set when the message is written through a protocol's pipe.
  Cap meterCap;
  uint64_t meterCode = 0;
  uint32_t meterSize = 0;

  // Decodes one value from the payload, read as at most Size bytes, into
  // *val. A failure is a peerError: "invalid message: (code <hex>) (size <n>)
  // <decoder's error>".
  template <class T>
  Error Decode(T* val) const;

  // Reads the rest of the payload and drops it. A read that fails ends the
  // process with status 1, its error written to standard error after the
  // date and time.
  void Discard() const;

  // "msg #<Code> (<Size> bytes)".
  std::string String() const;
};

class MsgWriter {
 public:
  virtual ~MsgWriter() = default;
  // Sends msg; returns once it is written or failed.
  virtual Error WriteMsg(Msg msg) = 0;
};

class MsgReadWriter : public MsgWriter {
 public:
  // The next message; waits until one arrives or the reader ends.
  virtual std::pair<Msg, Error> ReadMsg() = 0;
};

template <class T>
Error Msg::Decode(T* val) const {
  rlp::BytesReader none;
  rlp::Stream s(Payload ? *Payload : static_cast<rlp::Reader&>(none), Size);
  if (Error err = s.Decode(val)) {
    return newPeerError(errInvalidMsg, "(code {:x}) (size {}) {}", Code, Size, err);
  }
  return Error();
}

}  // namespace state::p2p
