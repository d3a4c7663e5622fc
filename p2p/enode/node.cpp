/*
 * Builds nodes from signed records and reads their properties back. New admits a record only after
 * its signature verifies and stores the ID derived from it; the getters load the other values from
 * the record on each call. Load returns an error, so a true result means failure, which the
 * getters turn into an empty IP, port 0 or no key.
 */
#include "p2p/enode/node.h"

#include "common/base64/base64.h"
#include "common/bytes.h"
#include "common/url/url.h"
#include "p2p/enode/schemes.h"
#include "p2p/enode/urlv4.h"

namespace state::p2p::enode {

namespace {

using common::errors::FixedError;

constexpr FixedError errMissingIP{"missing IP address"};
constexpr FixedError errMissingUDP{"missing UDP port"};
constexpr FixedError errInvalidIP{"invalid IP (multicast/unspecified)"};

}  // namespace

std::pair<NodePtr, Error> New(const enr::IdentityScheme& validSchemes, enr::Record r) {
  if (Error err = r.VerifySignature(validSchemes)) return {nullptr, err};
  auto n = std::make_shared<Node>();
  n->r_ = std::move(r);
  enr::NodeAddress addr = validSchemes.NodeAddr(n->r_);
  // A shorter address would make the copy below read past its end: 20 bytes are refused with "need
  // 32". Of a longer one, the first 32 bytes are used.
  if (addr.size() < n->id_.size()) {
    return {nullptr, common::errors::Errorf("invalid node ID length {}, need {}", addr.size(),
                                            n->id_.size())};
  }
  std::copy_n(addr.bytes().begin(), n->id_.size(), n->id_.begin());
  return {std::move(n), Error()};
}

common::ip::IP Node::IP() const {
  enr::IPv4 v4;
  // IPv4 wins when the record holds both addresses.
  if (!r_.Load(v4)) return std::move(v4.value);
  enr::IPv6 v6;
  if (!r_.Load(v6)) return std::move(v6.value);
  return {};
}

int Node::UDP() const {
  enr::UDP port;
  return r_.Load(port) ? 0 : port.value;
}

int Node::TCP() const {
  enr::TCP port;
  return r_.Load(port) ? 0 : port.value;
}

std::optional<crypto::PublicKey> Node::Pubkey() const {
  Secp256k1 key;
  if (r_.Load(key)) return std::nullopt;
  return std::move(key.value);
}

bool Node::Incomplete() const { return IP().empty(); }

// The first failing check decides the error. A missing UDP port and a port of 0 count the same,
// and the TCP port is not examined.
Error Node::ValidateComplete() const {
  common::ip::IP ip = IP();
  if (ip.empty()) return errMissingIP;
  if (UDP() == 0) return errMissingUDP;
  if (common::ip::IsMulticast(ip) || common::ip::IsUnspecified(ip)) return errInvalidIP;
  Secp256k1 key;
  return r_.Load(key);
}

std::string Node::String() const {
  enr::ID id;
  bool noID = r_.Load(id) || id.value.empty();
  s256raw key;
  bool hasKey = !r_.Load(key);
  auto sig = r_.SignatureView();
  // The URL form is chosen only for a record with a key but neither a scheme name nor a signature.
  // Others are printed as the whole encoded record.
  if (noID && hasKey && (!sig || sig->empty())) return URLv4();
  auto [enc, err] = rlp::EncodeToBytes(r_);
  return "enr:" + common::base64::RawURLEncode(enc);
}

Error Node::UnmarshalText(std::string_view text) {
  // Parses into a separate node, so a failure leaves this one unchanged.
  auto [n, err] = Parse(ValidSchemes(), text);
  if (err) return err;
  *this = *n;
  return Error();
}

std::string Node::URLv4() const {
  enr::ID scheme;
  (void)r_.Load(scheme);
  std::string nodeid;
  if (std::optional<crypto::PublicKey> key = Pubkey()) {
    std::vector<uint8_t> full = *crypto::FromECDSAPub(&*key);
    // Leaves out the first byte of the encoded key.
    nodeid = common::Bytes2Hex(std::span<const uint8_t>(full).subspan(1));
  } else {
    // Without a usable key, the scheme name and the ID stand in, joined by a dot.
    nodeid = scheme.value + "." + id_.String();
  }
  return detail::NodeURL(nodeid, IP(), TCP(), UDP());
}

}  // namespace state::p2p::enode
