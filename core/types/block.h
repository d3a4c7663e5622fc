// Headers, bodies and blocks: the records every replayed block is made of.
//
// RLP forms:
//   header := [parentHash, uncleHash, coinbase, root, txHash, receiptHash,
//              bloom, difficulty, number, gasLimit, gasUsed, time, extra,
//              mixDigest, nonce]
//   block  := [header, [tx, ...], [uncle header, ...]]        (extblock)
//   body   := [[tx, ...], [20-byte sender, ...], [uncle header, ...]]
// The body form, with the senders beside the transactions, is how bodies are
// stored; blocks travel and are exported without senders.
//
// A Block is immutable once built; its hash and size are WriteOnce caches,
// so any number of threads may read one. Transactions are shared between the
// blocks and bodies made from each other (and so are their sender caches);
// headers and uncles are values, copied into and out of a block.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/format.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/bloom.h"
#include "core/types/receipt.h"
#include "core/types/transaction.h"
#include "core/types/write_once.h"
#include "rlp/rlp.h"

namespace state::core::types {

// The root of the empty trie (the transactions and receipts root of a block
// without them): Keccak-256 of 0x80.
inline constexpr common::Hash EmptyRootHash{
    std::array<uint8_t, 32>{0x56, 0xe8, 0x1f, 0x17, 0x1b, 0xcc, 0x55, 0xa6, 0xff, 0x83, 0x45,
                            0xe6, 0x92, 0xc0, 0xf8, 0x6e, 0x5b, 0x48, 0xe0, 0x1b, 0x99, 0x6c,
                            0xad, 0xc0, 0x01, 0x62, 0x2f, 0xb5, 0xe3, 0x63, 0xb4, 0x21}};
// The hash of an empty uncle list: Keccak-256 of 0xc0.
inline constexpr common::Hash EmptyUncleHash{
    std::array<uint8_t, 32>{0x1d, 0xcc, 0x4d, 0xe8, 0xde, 0xc7, 0x5d, 0x7a, 0xab, 0x85, 0xb5,
                            0x67, 0xb6, 0xcc, 0xd4, 0x1a, 0xd3, 0x12, 0x45, 0x1b, 0x94, 0x8a,
                            0x74, 0x13, 0xf0, 0xa1, 0x42, 0xfd, 0x40, 0xd4, 0x93, 0x47}};

// 8 bytes, big-endian when read as a number.
class BlockNonce : public common::detail::FixedBytes<BlockNonce, 8> {
 public:
  using FixedBytes::FixedBytes;

  uint64_t Uint64() const;
  // "0x" and 16 lower-case digits.
  std::string MarshalText() const;
  // Only "0x" and exactly 16 digits; on failure the nonce is unchanged.
  Error UnmarshalText(std::string_view input);
};

BlockNonce EncodeNonce(uint64_t i);

struct Header {
  common::Hash ParentHash;
  common::Hash UncleHash;
  common::Address Coinbase;
  common::Hash Root;
  common::Hash TxHash;
  common::Hash ReceiptHash;
  types::Bloom Bloom;
  // Absent only in a header built by hand; decoded and copied headers have
  // both. Null encodes as zero.
  std::optional<BigInt> Difficulty;
  std::optional<BigInt> Number;
  uint64_t GasLimit = 0;
  uint64_t GasUsed = 0;
  uint64_t Time = 0;
  std::vector<uint8_t> Extra;
  common::Hash MixDigest;
  BlockNonce Nonce;

  // The JSON form (see json_forms.cpp): keys in a fixed order, hex values.
  std::string MarshalJSON() const;
  // A missing required key fails with "missing required field '<key>' for
  // Header" after the fields before it were copied; a malformed value changes
  // nothing.
  Error UnmarshalJSON(std::string_view input);

  // Keccak-256 of the RLP form; not cached.
  common::Hash Hash() const;
  // Estimated bytes in memory: headerSize, the extra data and the integers'
  // bytes.
  common::StorageSize Size() const;
  // "too large block number: bitlen %d" (negative or over 64 bits), "too
  // large block difficulty: bitlen %d" (over 80 bits), "too large block
  // extradata: size %d" (over 102400 bytes), checked in that order; absent
  // integers are not checked.
  Error SanityCheck() const;
};
RLP_FIELDS(Header, (ParentHash), (UncleHash), (Coinbase), (Root), (TxHash), (ReceiptHash), (Bloom),
           (Difficulty), (Number), (GasLimit), (GasUsed), (Time), (Extra), (MixDigest), (Nonce))

// The base of Header::Size: the bytes of the record itself (sizeof), the
// integers' and the extra data's storage being counted apart.
inline constexpr size_t headerSize = sizeof(Header);

// A copy whose integers are present (zero when the source's are absent).
Header CopyHeader(const Header& h);

// EmptyUncleHash for no uncles, else the hash of the RLP list of headers.
common::Hash CalcUncleHash(std::span<const Header> uncles);

struct Body {
  types::Transactions Transactions;
  // One per transaction, the zero address where no sender is known.
  std::vector<common::Address> Senders;
  std::vector<Header> Uncles;

  // Senders := one entry per transaction: its cached sender, else zero.
  void SendersFromTxs();
  // Caches every non-zero stored sender in its transaction. A stored list
  // shorter than the transactions (a damaged database) fills what it has;
  // the rest are recovered as usual. Extra senders are ignored.
  void SendersToTxs() const;
};
RLP_FIELDS(Body, (Transactions), (Senders), (Uncles))

// The RLP form of a block.
struct extblock {
  types::Header Header;
  types::Transactions Txs;
  std::vector<types::Header> Uncles;
};
RLP_FIELDS(extblock, (Header), (Txs), (Uncles))

class Block {
 public:
  // An empty block, to be decoded into.
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  const std::vector<types::Header>& Uncles() const { return uncles_; }
  const types::Transactions& Transactions() const { return transactions_; }
  // The first transaction with this hash, in block order; null when none.
  std::shared_ptr<types::Transaction> Transaction(const common::Hash& hash) const;

  BigInt Number() const { return header_.Number.value_or(BigInt()); }
  BigInt Difficulty() const { return header_.Difficulty.value_or(BigInt()); }
  // The low 64 bits of the number.
  uint64_t NumberU64() const { return header_.Number ? header_.Number->Uint64() : 0; }
  uint64_t GasLimit() const { return header_.GasLimit; }
  uint64_t GasUsed() const { return header_.GasUsed; }
  uint64_t Time() const { return header_.Time; }
  const common::Hash& MixDigest() const { return header_.MixDigest; }
  const common::Hash& Root() const { return header_.Root; }
  const common::Hash& ParentHash() const { return header_.ParentHash; }
  const common::Hash& TxHash() const { return header_.TxHash; }
  const common::Hash& ReceiptHash() const { return header_.ReceiptHash; }
  const common::Hash& UncleHash() const { return header_.UncleHash; }
  uint64_t Nonce() const { return header_.Nonce.Uint64(); }
  types::Bloom Bloom() const { return header_.Bloom; }
  const common::Address& Coinbase() const { return header_.Coinbase; }
  std::vector<uint8_t> Extra() const { return header_.Extra; }
  // A copy of the header.
  types::Header Header() const { return CopyHeader(header_); }
  // The header itself, for readers that need no copy.
  const types::Header& HeaderRef() const { return header_; }
  // A body sharing the transactions, with their cached senders.
  types::Body Body() const;

  // Bytes of the RLP form: counted once, or taken from the decoder.
  common::StorageSize Size() const;
  Error SanityCheck() const { return header_.SanityCheck(); }
  // The header's hash, computed once.
  common::Hash Hash() const;
  // Set to zero by NewBlock only; null otherwise.
  const std::optional<BigInt>& DeprecatedTd() const { return td_; }

  // A block with a copy of header, sharing this block's transactions and
  // copies of its uncles; caches and td empty.
  std::shared_ptr<Block> WithSeal(const types::Header& header) const;
  // A block with a copy of this header and the given transactions (shared)
  // and copies of the uncles; caches empty.
  std::shared_ptr<Block> WithBody(const types::Transactions& txs,
                                  std::span<const types::Header> uncles) const;

  Error EncodeRLP(rlp::Writer& w) const;
  // Reads an extblock; on success replaces the block, takes the size from
  // the list header and empties the hash cache; on failure changes nothing.
  Error DecodeRLP(rlp::Stream& s);

  // Carried for callers; nothing here sets or reads them.
  std::chrono::system_clock::time_point ReceivedAt;
  std::shared_ptr<void> ReceivedFrom;

 private:
  friend std::shared_ptr<Block> NewBlock(const types::Header&, const types::Transactions&,
                                         std::span<const types::Header>, const Receipts&);
  friend std::shared_ptr<Block> NewBlockWithHeader(const types::Header&);

  types::Header header_;
  std::vector<types::Header> uncles_;
  types::Transactions transactions_;
  mutable WriteOnce<common::Hash> hash_;
  mutable WriteOnce<common::StorageSize> size_;
  std::optional<BigInt> td_;
};

using Blocks = std::vector<std::shared_ptr<Block>>;

// A block over a copy of header with the given contents: the transactions
// and receipts roots, the uncle hash and (with receipts) the bloom are set
// from them, empty lists giving EmptyRootHash / EmptyUncleHash and keeping
// the header's bloom. td is zero. Nothing given is changed.
std::shared_ptr<Block> NewBlock(const Header& header, const Transactions& txs,
                                std::span<const Header> uncles, const Receipts& receipts);
// A block over a copy of header, without transactions or uncles.
std::shared_ptr<Block> NewBlockWithHeader(const Header& header);

}  // namespace state::core::types
