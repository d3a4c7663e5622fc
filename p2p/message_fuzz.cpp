// libFuzzer target for messages from peers: any payload, with any claimed
// size, decoded as a protocol handshake and as a capability, either succeeds
// or fails with a peerError of code 1 whose text names the message; a decoded
// handshake re-encodes without error; discarding reads the payload through.
#include <cstdlib>
#include <cstring>

#include "p2p/conn.h"
#include "p2p/message.h"

namespace {

using namespace state;

template <class T>
void DecodeOne(const uint8_t* data, size_t size, uint32_t claimed) {
  p2p::Msg m;
  m.Code = 7;
  m.Size = claimed;
  m.Payload = std::make_shared<rlp::BytesReader>(std::span<const uint8_t>(data, size));
  T value;
  common::errors::Error err = m.Decode(&value);
  if (!err) {
    if (rlp::EncodeToBytes(value).second) abort();
    m.Discard();
    return;
  }
  const p2p::peerError* pe = err.As<p2p::peerError>();
  if (pe == nullptr || pe->code != p2p::errInvalidMsg) abort();
  if (!err.Message().starts_with("invalid message: (code 7) (size ")) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the claimed size: the true one, shorter, or longer.
  const uint8_t pick = data[0];
  data++;
  size--;
  uint32_t claimed = static_cast<uint32_t>(size);
  if (pick % 3 == 1) claimed = static_cast<uint32_t>(size * pick / 256);
  if (pick % 3 == 2) claimed = static_cast<uint32_t>(size + pick);
  DecodeOne<p2p::protoHandshake>(data, size, claimed);
  DecodeOne<p2p::Cap>(data, size, claimed);
  return 0;
}
