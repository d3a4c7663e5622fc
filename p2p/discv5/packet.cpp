/*
 * Decodes received datagrams and signs outgoing ones, and converts endpoints and node records to
 * and from their wire form. On receipt the signature is recovered to an identifier before the
 * record is decoded by a table indexed by packet type. On sending, the record is already in place
 * behind empty head space, which signPacket fills in.
 */
#include "p2p/discv5/packet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <variant>

#include "p2p/netutil/net.h"

namespace state::p2p::discv5 {

namespace {

// Decodes the record after the type byte into a fresh alternative of data.
template <class R>
Error DecodeRecord(std::span<const uint8_t> rest, packetData& data) {
  rlp::BytesReader src(rest);
  // emplace discards the previous alternative, so a reused packet keeps no fields of an earlier
  // record.
  return rlp::Decode(src, &data.emplace<R>());
}

// The decoder of each packet type, by type: the variant's alternatives.
template <size_t... I>
constexpr auto MakeDecoders(std::index_sequence<I...>) {
  using Decoder = Error (*)(std::span<const uint8_t>, packetData&);
  // Slot 0 is null because alternative 0 is the empty monostate; eight record types make nine
  // slots, and type 1 selects ping.
  return std::array<Decoder, sizeof...(I) + 1>{
      nullptr, &DecodeRecord<std::variant_alternative_t<I + 1, packetData>>...};
}
constexpr auto kDecoders =
    MakeDecoders(std::make_index_sequence<std::variant_size_v<packetData> - 1>());

}  // namespace

Error decodePacket(std::span<const uint8_t> datagram, ingressPacket* pkt) {
  if (datagram.size() < headSize + 1) return errPacketTooSmall;
  std::vector<uint8_t> buf(datagram.begin(), datagram.end());
  if (std::memcmp(buf.data(), versionPrefix.data(), versionPrefixSize) != 0) return errBadPrefix;
  std::span<const uint8_t> all(buf);
  crypto::keccak::Digest256 sighash = crypto::Keccak256(all.subspan(headSize));
  auto [from, err] = recoverNodeID(sighash, all.subspan(versionPrefixSize, sigSize));
  if (err) return err;
  pkt->hash = crypto::Keccak256Hash(all.subspan(versionPrefixSize));
  pkt->remoteID = from;
  // Read before the move below, which empties buf.
  uint8_t type = buf[headSize];
  pkt->ev = static_cast<nodeEvent>(type);
  pkt->rawData = std::move(buf);
  std::span<const uint8_t> rest = std::span<const uint8_t>(pkt->rawData).subspan(headSize + 1);
  // Guards the table: type 0 would call a null pointer and type 9 would index past the end.
  if (type == 0 || type >= kDecoders.size()) {
    pkt->data.emplace<std::monostate>();
    return common::errors::Errorf("unknown packet type: {}", type);
  }
  return kDecoders[type](rest, pkt->data);
}

namespace detail {

std::pair<encodedPacket, Error> signPacket(const crypto::PrivateKey& key, std::vector<uint8_t> b) {
  std::span<const uint8_t> all(b);
  // The order matters: the signature covers the bytes from headSize on, and the hash covers the
  // signature, so it is computed after the copy. b must not be resized meanwhile, since all views
  // its storage.
  auto [sig, err] = crypto::Sign(crypto::Keccak256(all.subspan(headSize)), key);
  if (err) return {encodedPacket{}, err};
  std::memcpy(b.data(), versionPrefix.data(), versionPrefixSize);
  std::copy(sig.begin(), sig.end(), b.begin() + versionPrefixSize);
  common::Hash hash = crypto::Keccak256Hash(all.subspan(versionPrefixSize));
  return {encodedPacket{std::move(b), hash}, Error()};
}

}  // namespace detail

rpcEndpoint makeEndpoint(const UDPAddr& addr, uint16_t tcpPort) {
  rpcEndpoint e;
  e.UDP = addr.Port;
  e.TCP = tcpPort;
  // Tried first so that a mapped IPv4 address is sent as 4 bytes instead of 16.
  if (auto v4 = common::ip::To4(addr.IP)) {
    e.IP.assign(v4->begin(), v4->end());
  } else if (auto v6 = common::ip::To16(addr.IP)) {
    e.IP.assign(v6->begin(), v6->end());
  }
  return e;
}

std::pair<std::optional<Node>, Error> nodeFromRPC(const UDPAddr& sender, const rpcNode& rn) {
  if (Error err = netutil::CheckRelayIP(sender.IP, rn.IP)) return {std::nullopt, err};
  Node n = NewNode(rn.ID, rn.IP, rn.UDP, rn.TCP);
  // A failed check does not drop the node, so callers must look at the error even when a node is
  // present.
  Error err = n.validateComplete();
  return {std::move(n), err};
}

common::Hash topicHash(const std::vector<Topic>& topics) { return rlpHash(topics); }

}  // namespace state::p2p::discv5
