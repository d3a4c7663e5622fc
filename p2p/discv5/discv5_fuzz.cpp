// Feeds datagrams from outside to decodePacket three ways: the bytes as
// they came, the bytes behind a correct prefix (random signatures), and a
// datagram signed here over the bytes as type and record. Decoding must
// never crash or allocate what a damaged length claims; a decoded packet
// must hash and copy its datagram, name the signer, and re-encode its
// record to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "p2p/discv5/discv5.h"
#include "p2p/discv5/packet.h"
#include "p2p/discv5/testing.h"
#include "p2p/netutil/net.h"

namespace {

using namespace state;
using namespace state::p2p::discv5;

const crypto::PrivateKey* key;
NodeID keyID;

// Checks a decoded packet against its datagram; true when it decoded.
bool Check(std::span<const uint8_t> d, bool signedHere) {
  ingressPacket pkt;
  Error err = decodePacket(d, &pkt);
  if (signedHere && (err == errPacketTooSmall || err == errBadPrefix ||
                     err == crypto::secp256k1::ErrRecoverFailed)) {
    abort();
  }
  if (err) return false;
  if (pkt.rawData.size() != d.size() || !std::equal(d.begin(), d.end(), pkt.rawData.begin()))
    abort();
  if (pkt.hash != crypto::Keccak256Hash(d.subspan(versionPrefixSize))) abort();
  if (signedHere && pkt.remoteID != keyID) abort();
  if (pkt.data.index() != d[headSize]) abort();
  std::vector<uint8_t> enc = testing::EncodeRecord(pkt.data);
  std::span<const uint8_t> rest = d.subspan(headSize + 1);
  if (enc.size() > rest.size() || !std::equal(enc.begin(), enc.end(), rest.begin())) abort();
  // Node lists come from peers too.
  const UDPAddr sender{common::ip::IP{8, 8, 8, 8}, 30303};
  if (const auto* nb = std::get_if<neighbors>(&pkt.data)) {
    for (const rpcNode& rn : nb->Nodes) {
      auto [n, nerr] = nodeFromRPC(sender, rn);
      if (n && n->ID != rn.ID) abort();
      if (n && !nerr) (void)n->String();
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crypto::Init();
  p2p::netutil::Init();
  Init();
  key = new crypto::PrivateKey(testing::Key(testing::kKeyA));
  keyID = testing::IDOf(*key);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  Check(in, false);
  std::vector<uint8_t> prefixed(versionPrefix.data(), versionPrefix.data() + versionPrefixSize);
  prefixed.insert(prefixed.end(), in.begin(), in.end());
  Check(prefixed, false);
  if (!in.empty()) Check(testing::Datagram(*key, in[0], in.subspan(1)), true);
  return 0;
}
