/*
 * Builds, copies, hashes and serializes blocks, along with their headers and bodies. New blocks
 * start from a copied header and take on transactions and uncles, while the block's hash and size
 * are computed on first request and then cached. Encoding goes through small structs that only
 * refer to the block's members, and decoding fills a separate extblock before replacing the
 * block's contents and caches. Senders pass between the transactions' caches and a body's parallel
 * list.
 */
#include "core/types/block.h"

#include <utility>

#include "common/errors/error.h"
#include "common/hexutil/hexutil.h"
#include "core/types/derive_sha.h"
#include "core/types/hashing.h"

namespace state::core::types {

uint64_t BlockNonce::Uint64() const {
  uint64_t v = 0;
  for (uint8_t b : *this) v = (v << 8) | b;
  return v;
}

std::string BlockNonce::MarshalText() const { return common::hexutil::Encode(View()); }

Error BlockNonce::UnmarshalText(std::string_view input) {
  return common::hexutil::UnmarshalFixedText("BlockNonce", input, std::span(data(), kLength));
}

BlockNonce EncodeNonce(uint64_t i) {
  BlockNonce n;
  // Fills from the last byte backwards, the inverse of BlockNonce::Uint64: 258 puts 2 in n[7] and
  // 1 in n[6].
  for (int k = 7; k >= 0; --k, i >>= 8) n[k] = static_cast<uint8_t>(i);
  return n;
}

common::Hash Header::Hash() const { return rlpHash(*this); }

common::StorageSize Header::Size() const {
  // The bits are added before dividing, so two 4-bit integers count as one byte together.
  size_t bits = (Difficulty ? Difficulty->BitLen() : 0) + (Number ? Number->BitLen() : 0);
  return common::StorageSize(static_cast<double>(headerSize + Extra.size() + bits / 8));
}

Error Header::SanityCheck() const {
  // A number that passes fits in 64 bits, so Block::NumberU64 returns it whole.
  if (Number && (Number->Sign() < 0 || Number->BitLen() > 64)) {
    return common::errors::Errorf("too large block number: bitlen {}", Number->BitLen());
  }
  if (Difficulty && Difficulty->BitLen() > 80) {
    return common::errors::Errorf("too large block difficulty: bitlen {}", Difficulty->BitLen());
  }
  if (Extra.size() > 100 * 1024) {
    return common::errors::Errorf("too large block extradata: size {}", Extra.size());
  }
  return Error();
}

Header CopyHeader(const Header& h) {
  Header c = h;
  if (!c.Difficulty) c.Difficulty.emplace();
  if (!c.Number) c.Number.emplace();
  return c;
}

namespace {

// A list of headers written from a span, without copying them.
struct headerList {
  // Borrowed, so the headers must outlive this object; it is used only as a temporary within one
  // call.
  std::span<const Header> headers;

  Error EncodeRLP(rlp::Writer& w) const {
    rlp::EncBuffer* b = w.AsEncBuffer();
    // Without an encoding buffer, the whole value goes to rlp::Encode, because a list's header
    // holds its payload length and has to precede the items.
    if (b == nullptr) return rlp::Encode(w, *this);
    size_t lh = b->List();
    Error err;
    for (const Header& h : headers) {
      // Keeps the first error but continues, so the list opened above is still closed.
      if (Error e = rlp::Encode(*b, h); e && !err) err = e;
    }
    b->ListEnd(lh);
    return err;
  }
};

}  // namespace

common::Hash CalcUncleHash(std::span<const Header> uncles) {
  if (uncles.empty()) return EmptyUncleHash;
  return rlpHash(headerList{uncles});
}

void Body::SendersFromTxs() {
  // Sizing the list up front keeps index i the same in both lists, even where a sender is unknown.
  Senders.assign(Transactions.size(), common::Address());
  for (size_t i = 0; i < Transactions.size(); ++i) {
    if (auto from = Transactions[i]->CachedSender()) Senders[i] = *from;
  }
}

void Body::SendersToTxs() const {
  const common::Address zero;
  size_t n = std::min(Senders.size(), Transactions.size());
  for (size_t i = 0; i < n; ++i) {
    // Zero marks an unknown sender; caching it would pass it off as a real one. The method is
    // const, yet the change reaches everyone sharing these transactions.
    if (Senders[i] != zero) Transactions[i]->CacheSender(Senders[i]);
  }
}

std::shared_ptr<Transaction> Block::Transaction(const common::Hash& hash) const {
  for (const auto& tx : transactions_) {
    if (tx->Hash() == hash) return tx;
  }
  return nullptr;
}

Body Block::Body() const {
  // Copies the list of pointers, not the transactions. Senders cached after this call don't appear
  // in the returned body.
  types::Body b{transactions_, {}, uncles_};
  b.SendersFromTxs();
  return b;
}

common::StorageSize Block::Size() const {
  // A decoded block already has its size from DecodeRLP and skips the encoding below.
  if (auto s = size_.Load()) return *s;
  writeCounter c;
  (void)EncodeRLP(c);
  return size_.Store(c.Size());
}

common::Hash Block::Hash() const {
  if (auto h = hash_.Load()) return *h;
  // Caching works because header_ is private and readers get a copy or a const reference;
  // DecodeRLP, which replaces it, clears the cache.
  return hash_.Store(header_.Hash());
}

std::shared_ptr<Block> Block::WithSeal(const types::Header& header) const {
  auto b = std::make_shared<Block>();
  // Assigned as given, so absent integers stay absent, unlike in WithBody. Starting from a new
  // block keeps the old header's hash from being carried over.
  b->header_ = header;
  b->transactions_ = transactions_;
  b->uncles_ = uncles_;
  return b;
}

std::shared_ptr<Block> Block::WithBody(const types::Transactions& txs,
                                       std::span<const types::Header> uncles) const {
  auto b = std::make_shared<Block>();
  // The header's transaction root and uncle hash are not recomputed, so the caller must pass
  // contents that match them.
  b->header_ = CopyHeader(header_);
  b->transactions_ = txs;
  b->uncles_.reserve(uncles.size());
  for (const auto& u : uncles) b->uncles_.push_back(CopyHeader(u));
  return b;
}

namespace {

// extblock's form written from the block's own members, without copies.
struct extblockRef {
  // The order header, transactions, uncles must equal extblock's, since DecodeRLP reads through
  // that type.
  const Header& header;
  const Transactions& txs;
  const std::vector<Header>& uncles;

  Error EncodeRLP(rlp::Writer& w) const {
    rlp::EncBuffer* b = w.AsEncBuffer();
    if (b == nullptr) return rlp::Encode(w, *this);
    size_t lh = b->List();
    Error err = rlp::Encode(*b, header);
    if (Error e = txs.EncodeRLP(*b); e && !err) err = e;
    if (Error e = headerList{uncles}.EncodeRLP(*b); e && !err) err = e;
    b->ListEnd(lh);
    return err;
  }
};

}  // namespace

Error Block::EncodeRLP(rlp::Writer& w) const {
  return extblockRef{header_, transactions_, uncles_}.EncodeRLP(w);
}

Error Block::DecodeRLP(rlp::Stream& s) {
  // An error here comes back from Decode as well.
  auto [kind, size, kerr] = s.Kind();
  (void)kind;
  (void)kerr;
  // Decoding into a local leaves the block untouched if it fails.
  extblock eb;
  if (Error err = s.Decode(&eb)) return err;
  header_ = std::move(eb.Header);
  uncles_ = std::move(eb.Uncles);
  transactions_ = std::move(eb.Txs);
  hash_.Reset();
  size_.Reset();
  // The list header gave only the payload size; ListSize adds the header itself, so 100 payload
  // bytes make 102. Stored after the reset, as the cache takes one value.
  size_.Store(common::StorageSize(static_cast<double>(rlp::ListSize(size))));
  return Error();
}

std::shared_ptr<Block> NewBlock(const Header& header, const Transactions& txs,
                                std::span<const Header> uncles, const Receipts& receipts) {
  auto b = std::make_shared<Block>();
  // The roots below are set on this private copy before the block is returned, so no hash can be
  // cached from a half-filled header.
  b->header_ = CopyHeader(header);
  b->td_.emplace();
  if (txs.empty()) {
    b->header_.TxHash = EmptyRootHash;
  } else {
    b->header_.TxHash = DeriveSha(txs);
    b->transactions_ = txs;
  }
  if (receipts.empty()) {
    b->header_.ReceiptHash = EmptyRootHash;
  } else {
    b->header_.ReceiptHash = DeriveSha(receipts);
    b->header_.Bloom = CreateBloom(receipts);
  }
  if (uncles.empty()) {
    b->header_.UncleHash = EmptyUncleHash;
  } else {
    b->header_.UncleHash = rlpHash(headerList{uncles});
    b->uncles_.reserve(uncles.size());
    for (const auto& u : uncles) b->uncles_.push_back(CopyHeader(u));
  }
  return b;
}

std::shared_ptr<Block> NewBlockWithHeader(const Header& header) {
  auto b = std::make_shared<Block>();
  // Roots are kept as given, even if they describe transactions this block lacks; WithBody can
  // supply them.
  b->header_ = CopyHeader(header);
  return b;
}

}  // namespace state::core::types
