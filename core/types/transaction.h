// Transactions: the signed content, its RLP form, the hash, size and sender
// caches, the execution view (Message), and lists of transactions.
//
// RLP form, consensus and stored alike:
//   tx := [nonce, gasPrice, gas, to, value, input, v, r, s]
// Integers are minimal big-endian strings (zero is the empty string) and must
// be canonical when read. `to` is the empty string for a contract creation;
// otherwise exactly 20 bytes, and any other length fails to decode.
//
// Transactions are shared between blocks, bodies and the sender-recovery
// workers: hold them as std::shared_ptr<Transaction>. The content never
// changes after construction or decoding; the three caches are WriteOnce
// cells, so any number of threads may call the accessors at once.
//
// The sender cache holds a bare address and does not record which signer
// produced it: Sender (transaction_signing.h) returns a cached address to any
// signer. A caller that must refuse a transaction signed for another chain
// relies on the chain-id checks of AsMessage and EIP155Signer::Sender, which
// look at V and not at the cache.
#pragma once

#include <string>
#include <string_view>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/format.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/write_once.h"
#include "rlp/rlp.h"

namespace state::core::types {

using common::errors::Error;
using common::math::BigInt;

class Signer;
class Message;

// The content of a transaction; the RLP form is its first nine fields.
struct txdata {
  uint64_t AccountNonce = 0;
  BigInt Price;  // per unit of gas
  uint64_t GasLimit = 0;
  std::optional<common::Address> Recipient;  // nothing for a contract creation
  BigInt Amount;
  std::vector<uint8_t> Payload;

  // Signature values.
  BigInt V;
  BigInt R;
  BigInt S;

  // Carried by the JSON form only; never coded.
  std::optional<common::Hash> Hash;
  // The JSON form (see json_forms.cpp): keys in a fixed order, hex values.
  std::string MarshalJSON() const;
  // A missing required key fails with "missing required field '<key>' for
  // txdata" after the fields before it were copied; a malformed value changes
  // nothing.
  Error UnmarshalJSON(std::string_view input);

};
RLP_FIELDS(txdata, (AccountNonce), (Price), (GasLimit), (Recipient, "nil"), (Amount), (Payload),
           (V), (R), (S))

class Transaction {
 public:
  // An empty transaction, to be decoded into.
  Transaction() = default;
  explicit Transaction(txdata data) : data_(std::move(data)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The chain id folded into V (deriveChainId).
  BigInt ChainId() const;
  // Whether V carries a chain id: false only for V = 27 and 28.
  bool Protected() const;

  std::vector<uint8_t> Data() const { return data_.Payload; }
  uint64_t Gas() const { return data_.GasLimit; }
  uint64_t Nonce() const { return data_.AccountNonce; }
  BigInt GasPrice() const { return data_.Price; }
  BigInt Value() const { return data_.Amount; }
  bool CheckNonce() const { return true; }
  // The recipient; nothing for a contract creation.
  std::optional<common::Address> To() const { return data_.Recipient; }

  // Keccak-256 of the RLP form, computed once.
  common::Hash Hash() const;
  // Bytes of the RLP form, counted once (or taken from the decoder).
  common::StorageSize Size() const;
  // Price × GasLimit + Amount.
  BigInt Cost() const;
  // The content itself, for the signers and the JSON form.
  const txdata& Inner() const { return data_; }
  // V, R and S themselves.
  std::tuple<const BigInt&, const BigInt&, const BigInt&> RawSignatureValues() const {
    return {data_.V, data_.R, data_.S};
  }

  // The txdata form with "hash" set to Hash().
  std::string MarshalJSON() const;
  // Reads a txdata form; unless V, R and S are all zero, checks them as a
  // signature (ErrInvalidSig, without the low-S rule). On success the whole
  // transaction is replaced and its caches start empty; on failure nothing
  // changes.
  Error UnmarshalJSON(std::string_view input);

  Error EncodeRLP(rlp::Writer& w) const;
  // Reads one transaction. On success the content is replaced, the size is
  // taken from the list header, and the hash and sender caches start empty;
  // on failure the transaction is left as it was, caches included.
  Error DecodeRLP(rlp::Stream& s);

  // The message of this transaction with its sender recovered by signer (or
  // taken from the cache). The message comes back with every result; the
  // error is ErrInvalidChainId when the transaction is protected for a chain
  // other than the signer's, whatever the recovery gave, and otherwise the
  // recovery error (the message's sender is then the zero address).
  std::pair<Message, Error> AsMessage(const Signer& signer) const;

  // A new transaction with this content and the signature values that signer
  // makes of sig (65 bytes); its caches are empty.
  std::pair<std::shared_ptr<Transaction>, Error> WithSignature(const Signer& signer,
                                                               std::span<const uint8_t> sig) const;

  // The sender cache: filled by Sender and by stored bodies, read by both.
  std::optional<common::Address> CachedSender() const { return from_.Load(); }
  void CacheSender(const common::Address& from) const { from_.Store(from); }

 private:
  txdata data_;
  mutable WriteOnce<common::Hash> hash_;
  mutable WriteOnce<common::StorageSize> size_;
  mutable WriteOnce<common::Address> from_;
};

// A list of shared transactions, coded as the RLP list of their forms.
// Decoding always makes new transactions (entries may be shared with other
// blocks) and replaces the list only when the whole list decodes.
class Transactions : public std::vector<std::shared_ptr<Transaction>> {
 public:
  using vector::vector;

  size_t Len() const { return size(); }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  // The RLP form of entry i; empty when it cannot be encoded.
  std::vector<uint8_t> GetRlp(size_t i) const;

  // REQUIRES: no entry is null.
  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);
};

// The transactions of a whose hashes are not the hash of any transaction of
// b, in a's order (duplicates included).
Transactions TxDifference(const Transactions& a, const Transactions& b);

// A transaction as the state transition runs it. A value: it owns copies of
// the transaction's fields, so it may outlive the transaction.
class Message {
 public:
  Message(std::optional<common::Address> to, common::Address from, uint64_t nonce, BigInt amount,
          uint64_t gasLimit, BigInt gasPrice, std::vector<uint8_t> data, bool checkNonce)
      : to_(std::move(to)),
        from_(from),
        nonce_(nonce),
        amount_(std::move(amount)),
        gasLimit_(gasLimit),
        gasPrice_(std::move(gasPrice)),
        data_(std::move(data)),
        checkNonce_(checkNonce) {}

  const common::Address& From() const { return from_; }
  const std::optional<common::Address>& To() const { return to_; }
  const BigInt& GasPrice() const { return gasPrice_; }
  const BigInt& Value() const { return amount_; }
  uint64_t Gas() const { return gasLimit_; }
  uint64_t Nonce() const { return nonce_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  bool CheckNonce() const { return checkNonce_; }

 private:
  std::optional<common::Address> to_;
  common::Address from_;
  uint64_t nonce_;
  BigInt amount_;
  uint64_t gasLimit_;
  BigInt gasPrice_;
  std::vector<uint8_t> data_;
  bool checkNonce_;
};

}  // namespace state::core::types
