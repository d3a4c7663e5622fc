/*
 * Checks record signatures and derives node addresses from the key that a record carries. Both
 * key-based schemes share one address routine, so a node has the same ID whether it came from a
 * signed record or a node URL. V4ID hashes the content as it is encoded and tests the signature,
 * v4CompatID only proves that the key loads, and NullID accepts everything. The scheme objects
 * hold no state, and the maps built over them are never freed.
 */
#include "p2p/enode/schemes.h"

#include "crypto/crypto.h"
#include "crypto/keccak/keccak.h"
#include "crypto/secp256k1/secp256k1.h"

namespace state::p2p::enode {

namespace {

// Feeds what it is written into a Keccak sponge, so that a record's content
// is hashed without being built.
class SpongeWriter final : public rlp::Writer {
 public:
  // Keeps only a reference, so the sponge must outlive the writer.
  explicit SpongeWriter(crypto::keccak::Sponge& s) : s_(s) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    s_.Write(b);
    return {b.size(), Error()};
  }

 private:
  crypto::keccak::Sponge& s_;
};

// Keccak-256 of X || Y of the 33-byte key in the record; none without one.
enr::NodeAddress V4Address(const enr::Record& r) {
  std::array<uint8_t, 33> key;
  // Loading into a fixed array makes any other length fail. The empty address returned then is too
  // short for an ID, so New refuses the record.
  if (r.Load(enr::generic<std::array<uint8_t, 33>>{"secp256k1", &key})) return {};
  auto full = crypto::secp256k1::DecompressPubkeyBytes(key);
  if (!full) return {};
  // Skips the leading format byte of the 65-byte form and hashes the 64 bytes of X || Y.
  crypto::keccak::Digest256 d = crypto::Keccak256(std::span<const uint8_t>(full->data() + 1, 64));
  return enr::NodeAddress(d);
}

}  // namespace

Error Secp256k1::EncodeRLP(rlp::Writer& w) const {
  return rlp::Encode(w, crypto::CompressPubkey(value));
}

Error Secp256k1::DecodeRLP(rlp::Stream& s) {
  std::vector<uint8_t> b;
  if (Error err = s.Decode(&b)) return err;
  auto [key, err] = crypto::DecompressPubkey(b);
  if (err) return err;
  // Reached only with a valid point, so a failed read leaves the old value in place.
  value = std::move(key);
  return Error();
}

Error s256raw::DecodeRLP(rlp::Stream& s) {
  auto [kind, size, err] = s.Kind();
  if (err) return err;
  // Kind only looks at the next item, and Decode still reads it. A 33-byte string fills the array;
  // a 32-byte one goes to the vector below, where a list fails.
  if (kind == rlp::Kind::String && size == key_.size()) {
    if (Error derr = s.Decode(&key_)) return derr;
    held_ = true;
    other_.clear();
    return Error();
  }
  if (Error derr = s.Decode(&other_)) return derr;
  held_ = false;
  return Error();
}

enr::NodeAddress V4ID::NodeAddr(const enr::Record& r) const { return V4Address(r); }

Error V4ID::Verify(const enr::Record& r, std::span<const uint8_t> sig) const {
  s256raw key;
  if (Error err = r.Load(key)) return err;
  // The raw load accepts any length, so this must come before the bytes are used as a key.
  if (key.bytes().size() != 33) return crypto::ErrInvalidPublicKey;
  crypto::keccak::Sponge h = crypto::keccak::NewKeccak256();
  SpongeWriter w(h);
  if (Error err = r.EncodeContent(w)) return err;
  crypto::keccak::Digest256 digest;
  h.SumInto(digest);
  if (!crypto::VerifySignature(key.bytes(), digest, sig)) return enr::ErrInvalidSig;
  return Error();
}

enr::NodeAddress v4CompatID::NodeAddr(const enr::Record& r) const { return V4Address(r); }

Error v4CompatID::Verify(const enr::Record& r, std::span<const uint8_t>) const {
  Secp256k1 key;
  return r.Load(key);
}

enr::NodeAddress NullID::NodeAddr(const enr::Record& r) const {
  std::array<uint8_t, 32> addr{};
  // Clears whatever a failed load left behind; the address keeps its 32 bytes, so New still
  // accepts it.
  if (r.Load(enr::generic<std::array<uint8_t, 32>>{"nulladdr", &addr})) addr.fill(0);
  return enr::NodeAddress(addr);
}

Error NullID::Verify(const enr::Record&, std::span<const uint8_t>) const { return Error(); }

const V4ID& TheV4ID() {
  static constexpr V4ID s;
  return s;
}
const v4CompatID& TheV4CompatID() {
  static constexpr v4CompatID s;
  return s;
}
const NullID& TheNullID() {
  static constexpr NullID s;
  return s;
}

const enr::SchemeMap& ValidSchemes() {
  // Deliberately leaked, so references stay valid during static destruction at exit.
  static const enr::SchemeMap* m = new enr::SchemeMap{{"v4", &TheV4ID()}};
  return *m;
}

const enr::SchemeMap& ValidSchemesForTesting() {
  static const enr::SchemeMap* m = new enr::SchemeMap{{"v4", &TheV4ID()}, {"null", &TheNullID()}};
  return *m;
}

void Init() {
  ValidSchemes();
  ValidSchemesForTesting();
}

}  // namespace state::p2p::enode
