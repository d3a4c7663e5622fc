/*
 * Converts between 64-byte node identifiers, node records and node URLs, and recovers an
 * identifier from a signature. ParseNode tries the identifier-only pattern first and the URL
 * parser second; both paths decode the digits through NodeIDOf and finish in NewNode, which
 * normalises the address and computes sha from the identifier. Parsing builds a fresh value and
 * hands it back beside an Error, so the value means something only when the Error is empty. No
 * state is shared between calls.
 */
#include "p2p/discv5/node.h"

#include <cstring>

#include "common/bytes.h"
#include "common/url/url.h"
#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"
#include "p2p/enode/id.h"

namespace state::p2p::discv5 {

namespace ip = common::ip;

std::string NodeID::String() const { return common::Bytes2Hex(View()); }

std::string NodeID::GoString() const { return "discover.HexID(\"" + String() + "\")"; }

std::string NodeID::TerminalString() const { return common::Bytes2Hex(View().first(8)); }

std::pair<crypto::PublicKey, Error> NodeID::Pubkey() const {
  crypto::PublicKey p{&crypto::S256(), common::math::BigInt::FromBytes(View().first(32)),
                      common::math::BigInt::FromBytes(View().last(32))};
  if (!p.Curve->IsOnCurve(p.X, p.Y)) return {crypto::PublicKey{}, errInvalidCurvePoint};
  return {std::move(p), Error()};
}

std::string UDPAddr::String() const {
  std::string host = ip::String(IP);
  // Only IPv6 text holds a colon; the brackets keep the port's colon distinct, so 2001:db8::1 with
  // port 3 reads [2001:db8::1]:3.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(Port);
}

Error Node::validateComplete() const {
  if (Incomplete()) return errIncompleteNode;
  if (UDP == 0) return errMissingUDP;
  if (TCP == 0) return errMissingTCP;
  if (ip::IsMulticast(IP) || ip::IsUnspecified(IP)) return errInvalidIP;
  return ID.Pubkey().second;
}

UDPAddr Node::addr() const { return UDPAddr{IP, UDP}; }

std::string Node::String() const { return enode::detail::NodeURL(ID.String(), IP, TCP, UDP); }

Error Node::UnmarshalText(std::string_view text) {
  auto [n, err] = ParseNode(text);
  if (err) return err;
  *this = std::move(n);
  return Error();
}

Node NewNode(const NodeID& id, std::span<const uint8_t> addr, uint16_t udpPort, uint16_t tcpPort) {
  Node n;
  if (auto v4 = ip::To4(addr)) {
    n.IP.assign(v4->begin(), v4->end());
  } else {
    n.IP.assign(addr.begin(), addr.end());
  }
  n.UDP = udpPort;
  n.TCP = tcpPort;
  n.ID = id;
  n.sha = crypto::Keccak256Hash(id.View());
  return n;
}

std::pair<NodeID, Error> HexID(std::string_view text) {
  NodeID id;
  if (Error err = enode::detail::DecodeFixedHex(text, std::span<uint8_t>(id.data(), id.size()))) {
    return {NodeID(), err};
  }
  return {id, Error()};
}

namespace {

std::pair<NodeID, Error> NodeIDOf(std::string_view hex) {
  auto [id, err] = HexID(hex);
  if (err) return {NodeID(), common::errors::Errorf("invalid node ID ({})", err)};
  return {id, Error()};
}

}  // namespace

std::pair<Node, Error> ParseNode(std::string_view text) {
  if (std::optional<std::string_view> hex = enode::incompleteNodeURL.Match(text)) {
    auto [id, err] = NodeIDOf(*hex);
    if (err) return {Node(), err};
    return {NewNode(id, {}, 0, 0), Error()};
  }
  auto [u, err] = common::url::Parse(text);
  if (err) return {Node(), err};
  if (u.Scheme != "enode") return {Node(), errInvalidScheme};
  if (!u.User) return {Node(), errNoNodeID};
  auto [id, ierr] = NodeIDOf(u.User->String());
  if (ierr) return {Node(), ierr};
  // The URL reader has already split host and port; only a missing port is
  // left for the split to refuse.
  if (u.Port.empty()) {
    // u.Host holds an IPv6 address without brackets; they are put back so the message shows [::1]
    // as it was written.
    std::string host = u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host;
    return {Node(),
            common::errors::Errorf("invalid host: address {}: missing port in address", host)};
  }
  std::optional<ip::IP> addr = ip::Parse(u.Host);
  if (!addr) return {Node(), errInvalidIPAddress};
  // Both stay unset until ParsePorts succeeds. It takes tcp before udp, while NewNode takes udp
  // before tcp.
  uint16_t tcp, udp;
  if (Error perr = enode::detail::ParsePorts(u, tcp, udp)) return {Node(), perr};
  return {NewNode(id, *addr, udp, tcp), Error()};
}

std::pair<NodeID, Error> recoverNodeID(std::span<const uint8_t> hash,
                                       std::span<const uint8_t> sig) {
  std::array<uint8_t, 65> pub;
  if (Error err = crypto::secp256k1::RecoverPubkeyTo(hash, sig, pub)) return {NodeID(), err};
  NodeID id;
  // Skips the format byte, leaving 65 - 1 = 64 bytes of X and Y.
  std::memcpy(id.data(), pub.data() + 1, id.size());
  return {id, Error()};
}

int logdist(const common::Hash& a, const common::Hash& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    uint8_t x = a[i] ^ b[i];
    // Leading zero bits are 8 for each equal byte plus those of the first differing one. Hashes
    // that differ only in the last bit give 256 - (8 * 31 + 7) = 1.
    if (x != 0) return static_cast<int>(hashBits - (8 * i + lzcount[x]));
  }
  return 0;
}

}  // namespace state::p2p::discv5
