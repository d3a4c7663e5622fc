/*
 * Derives a transaction's hash, size, cost and execution message from its content, and moves
 * single transactions and lists through RLP. A transaction's Hash, Size and EncodeRLP all go
 * through txList in its full form, so they describe the same bytes. Hash and Size fill write-once
 * cells on first use, and DecodeRLP has to empty those cells when it replaces the content.
 */
#include "core/types/transaction.h"

#include <unordered_set>

#include "core/types/hashing.h"
#include "core/types/transaction_signing.h"
#include "core/types/tx_encoding.h"

namespace state::core::types {

BigInt Transaction::ChainId() const { return deriveChainId(data_.V); }

bool Transaction::Protected() const {
  if (data_.V.BitLen() <= 8) {
    uint64_t v = data_.V.Uint64();
    // An unsigned transaction, with V = 0, also counts as protected, since only 27 and 28 are
    // excluded.
    return v != 27 && v != 28;
  }
  return true;
}

common::Hash Transaction::Hash() const {
  if (auto h = hash_.Load()) return *h;
  return hash_.Store(rlpHash(txList(data_, txForm::kFull)));
}

common::StorageSize Transaction::Size() const {
  if (auto s = size_.Load()) return *s;
  writeCounter c;
  (void)rlp::Encode(c, txList(data_, txForm::kFull));
  return size_.Store(c.Size());
}

BigInt Transaction::Cost() const {
  BigInt total = data_.Price * BigInt(data_.GasLimit);
  total += data_.Amount;
  return total;
}

Error Transaction::EncodeRLP(rlp::Writer& w) const {
  return txList(data_, txForm::kFull).EncodeRLP(w);
}

Error Transaction::DecodeRLP(rlp::Stream& s) {
  // The header tells the encoded size; an error here comes back from Decode.
  auto [kind, size, kerr] = s.Kind();
  (void)kind;
  (void)kerr;
  txdata d;
  if (Error err = s.Decode(&d)) return err;
  data_ = std::move(d);
  hash_.Reset();
  from_.Reset();
  size_.Reset();
  // Payload plus its list header: 100 payload bytes give 102. The reset comes first because the
  // cell takes a value only once.
  size_.Store(common::StorageSize(static_cast<double>(rlp::ListSize(size))));
  return Error();
}

std::pair<Message, Error> Transaction::AsMessage(const Signer& signer) const {
  // This may be a cached address that signer never checked, so the chain id is compared again from
  // V below: V = 37 gives chain 1, and a signer for chain 0 gets ErrInvalidChainId.
  auto [from, err] = types::Sender(signer, *this);
  Message msg(data_.Recipient, from, data_.AccountNonce, data_.Amount, data_.GasLimit, data_.Price,
              data_.Payload, true);
  if (Protected() && deriveChainId(data_.V) != signer.ChainId()) {
    return {std::move(msg), ErrInvalidChainId};
  }
  return {std::move(msg), err};
}

std::pair<std::shared_ptr<Transaction>, Error> Transaction::WithSignature(
    const Signer& signer, std::span<const uint8_t> sig) const {
  auto [r, s, v, err] = signer.SignatureValues(*this, sig);
  if (err) return {nullptr, err};
  txdata d = data_;
  d.R = std::move(r);
  d.S = std::move(s);
  d.V = std::move(v);
  return {std::make_shared<Transaction>(std::move(d)), Error()};
}

std::vector<uint8_t> Transactions::GetRlp(size_t i) const {
  auto [enc, err] = rlp::EncodeToBytes(*(*this)[i]);
  if (err) return {};
  return std::move(enc);
}

Error Transactions::EncodeRLP(rlp::Writer& w) const {
  rlp::EncBuffer* b = w.AsEncBuffer();
  if (b == nullptr) return rlp::Encode(w, *this);
  size_t lh = b->List();
  Error first;
  for (const auto& tx : *this) {
    Error err = tx->EncodeRLP(*b);
    // Keep going after a failure, so that the list opened in the buffer is still closed by
    // ListEnd.
    if (err && !first) first = err;
  }
  b->ListEnd(lh);
  return first;
}

Error Transactions::DecodeRLP(rlp::Stream& s) {
  if (Error err = s.List().second) return err;
  Transactions out;
  for (;;) {
    auto tx = std::make_shared<Transaction>();
    Error err = tx->DecodeRLP(s);
    // The end of the list arrives as the error of the next decode, so Transaction::DecodeRLP has
    // to pass EOL through unchanged.
    if (err == rlp::EOL) break;
    if (err) return err;
    out.push_back(std::move(tx));
  }
  if (Error err = s.ListEnd()) return err;
  swap(out);
  return Error();
}

Transactions TxDifference(const Transactions& a, const Transactions& b) {
  std::unordered_set<common::Hash> remove;
  remove.reserve(b.size());
  for (const auto& tx : b) remove.insert(tx->Hash());
  Transactions keep;
  for (const auto& tx : a) {
    if (!remove.contains(tx->Hash())) keep.push_back(tx);
  }
  return keep;
}

}  // namespace state::core::types
