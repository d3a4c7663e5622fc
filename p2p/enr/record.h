// Node records: a versioned, signed set of key/value pairs describing one
// peer-to-peer node, and their RLP wire form.
//
//   record  := RLP list [signature, seq, k1, v1, k2, v2, ...]   at most SizeLimit bytes
//   content := RLP list [seq, k1, v1, k2, v2, ...]              what a scheme signs
//
// The signature is a byte string (possibly empty), seq an unsigned 64-bit
// integer, each key a string and each value one complete RLP item. Keys
// stand in strictly ascending byte-wise order (a prefix sorts first).
//
// A record is unsigned or signed. Decoding gives a signed record (its
// signature may be empty); SetSig with a scheme that accepts the signature
// signs it; Set on a signed record raises seq by one and leaves it unsigned;
// SetSeq and SetSig without a scheme leave it unsigned. A signed record keeps
// its complete encoding, so EncodeRLP is a copy of the bytes decoded or
// signed.
//
// A record is a value whose pairs live in an immutable block shared between
// copies: a change builds a new block, so a copy keeps its content, and
// copying never copies pairs.
//
// Thread-safety: a record may be read from many threads while none changes
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors/error.h"
#include "common/errors/panic.h"
#include "p2p/enr/entries.h"
#include "p2p/enr/errors.h"
#include "p2p/enr/scheme.h"
#include "rlp/rlp.h"

namespace state::p2p::enr {

class Record {
 public:
  // Empty, unsigned, sequence number 0.
  Record() = default;

  uint64_t Seq() const { return seq_; }
  // Sets the sequence number and drops the signature.
  void SetSeq(uint64_t s);

  // Decodes the value stored under e's key into e. A missing key gives a
  // KeyError with cause errNotFound; a value e does not accept (it must be
  // exactly one item of e's form) a KeyError with the decoder's error.
  // e may be a temporary generic, which decodes into its variable.
  template <class E>
  requires Entry<std::remove_cvref_t<E>> Error Load(E&& e)
  const {
    std::string_view key = e.ENRKey();
    std::optional<std::span<const uint8_t>> v = Find(key);
    if (!v) return Error::Make<KeyError>(std::string(key), errNotFound);
    if (Error err = rlp::DecodeBytes(*v, &e)) return Error::Make<KeyError>(std::string(key), err);
    return Error();
  }

  // Adds e, or replaces the value under its key. A signed record gets
  // seq + 1 and becomes unsigned. An entry that cannot be encoded is a broken
  // invariant: "enr: can't encode <key>: <error>" ends the process.
  template <Entry E>
  void Set(const E& e) {
    auto [value, err] = rlp::EncodeToBytes(e);
    if (err) common::errors::Fatalf("enr: can't encode {}: {}", e.ENRKey(), err);
    SetValue(e.ENRKey(), value);
  }

  // A copy of the signature; nothing for an unsigned record.
  std::optional<std::vector<uint8_t>> Signature() const;
  // The signature in place, valid until the record changes.
  std::optional<std::span<const uint8_t>> SignatureView() const;

  // The "id" entry's value; "" when it is missing or unreadable.
  std::string IdentityScheme() const;

  // s.Verify over this record and its signature (none: no bytes).
  Error VerifySignature(const enr::IdentityScheme& s) const;

  // Signs the record with sig once s accepts it. A scheme without a
  // signature, or a signature without a scheme, ends the process ("enr:
  // invalid call to SetSig with nil signature but non-nil scheme" and the
  // reverse); an empty signature is a signature. Neither: the record becomes
  // unsigned. Otherwise s.Verify's error, or errTooBig when the signed
  // encoding would exceed SizeLimit, is returned with the record unchanged.
  Error SetSig(const enr::IdentityScheme* s, std::optional<std::span<const uint8_t>> sig);

  // Appends seq, then each key and value in key order, each as one encoded
  // item: the elements of the content list.
  void AppendElements(std::vector<rlp::RawValue>& list) const;

  // Writes the RLP encoding of the content list (seq, k1, v1, ...) to w
  // without building it: what a scheme hashes to sign or verify.
  Error EncodeContent(rlp::Writer& w) const;

  // Writes the signed encoding as it stands; errEncodeUnsigned for an
  // unsigned record.
  Error EncodeRLP(rlp::Writer& w) const;
  // Reads one record: errTooBig above SizeLimit; the RLP coder's errors;
  // errIncompletePair, errDuplicateKey, errNotSorted. Checks form only (not
  // the signature). On failure the record is unchanged.
  Error DecodeRLP(rlp::Stream& s);

 private:
  // Where one pair's encodings lie in the block: the key's encoding starts
  // at start, its bytes at key; the value's item follows at value.
  struct Pair {
    size_t start, key, keyLen, value, valueLen;
  };
  // The immutable pair block. The pairs' encodings run, in order, from
  // pairsAt to the end of buf; when the record is signed, buf is its whole
  // signed encoding and the signature lies at sigAt.
  struct Block {
    std::vector<uint8_t> buf;
    std::vector<Pair> pairs;
    size_t pairsAt = 0;
    size_t sigAt = 0, sigLen = 0;

    std::string_view Key(const Pair& p) const {
      return {reinterpret_cast<const char*>(buf.data() + p.key), p.keyLen};
    }
    std::span<const uint8_t> Pairs() const {
      return std::span<const uint8_t>(buf).subspan(pairsAt);
    }
  };

  // The value item stored under key, valid until the record changes.
  std::optional<std::span<const uint8_t>> Find(std::string_view key) const;
  void SetValue(std::string_view key, std::span<const uint8_t> value);
  // Reads the pairs and the sequence number of a signed encoding held in b.
  static Error ParseSigned(Block& b, uint64_t& seq);

  uint64_t seq_ = 0;
  std::shared_ptr<const Block> block_;  // null: no pairs
  bool signed_ = false;                 // block_->buf is the signed encoding of this record
};

}  // namespace state::p2p::enr
