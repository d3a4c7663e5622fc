// Receipts: the outcome of one transaction, its consensus and stored forms,
// and the fields derived from the block when receipts are read back.
//
// RLP forms (lists, fields in this order):
//   consensus:        [status, cumulativeGasUsed, bloom: 256 bytes, [log, ...]]
//   stored (written): [status, cumulativeGasUsed, [stored log, ...]]
//   older stored A:   [status, cumulativeGasUsed, contractAddress, [stored log, ...], gasUsed]
//   older stored B:   [status, cumulativeGasUsed, txHash, contractAddress, [stored log, ...],
//   gasUsed]
// The status element is PostState when that is non-empty, else the empty
// string for a failed receipt and 0x01 for any other status. Reading it,
// 0x01 and the empty string set Status, 32 bytes set PostState, anything else
// is "invalid receipt status %x".
//
// Receipts and their logs are shared: hold them as std::shared_ptr. A
// receipt is filled by one thread and then only read.
#pragma once

#include <string>
#include <string_view>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/format.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/bloom.h"
#include "core/types/log.h"
#include "core/types/transaction.h"
#include "params/config.h"
#include "rlp/rlp.h"

namespace state::core::types {

inline constexpr common::errors::FixedError ErrReceiptCountMismatch{
    "transaction and receipt count mismatch"};

inline constexpr uint64_t ReceiptStatusFailed = 0;
inline constexpr uint64_t ReceiptStatusSuccessful = 1;

struct Receipt {
  // Consensus fields.
  std::vector<uint8_t> PostState;  // an intermediate state root; empty with a status
  uint64_t Status = 0;
  uint64_t CumulativeGasUsed = 0;
  types::Bloom Bloom;
  std::vector<std::shared_ptr<Log>> Logs;

  // Execution fields.
  common::Hash TxHash;
  common::Address ContractAddress;  // zero when no contract was created
  uint64_t GasUsed = 0;

  // Inclusion fields.
  common::Hash BlockHash;
  BigInt BlockNumber;
  unsigned TransactionIndex = 0;

  // The JSON form (see json_forms.cpp): keys in a fixed order, hex values.
  std::string MarshalJSON() const;
  // A missing required key fails with "missing required field '<key>' for
  // Receipt" after the fields before it were copied; a malformed value changes
  // nothing.
  Error UnmarshalJSON(std::string_view input);

  // The status element of the RLP forms.
  std::span<const uint8_t> statusEncoding() const;
  // Reads a status element; on an error nothing changes.
  Error setStatus(std::span<const uint8_t> b);

  // Estimated bytes in memory (for cache accounting, not compared anywhere).
  common::StorageSize Size() const;

  // The consensus form.
  Error EncodeRLP(rlp::Writer& w) const;
  // Reads the consensus form; a status error comes before the cumulative
  // gas, the bloom and the logs are set.
  Error DecodeRLP(rlp::Stream& s);
};

// A receipt with Status 0 (failed) or 1 and the given cumulative gas.
std::shared_ptr<Receipt> NewReceipt(bool failed, uint64_t cumulativeGasUsed);

// A view of a receipt in its stored form. Reading tries the stored form,
// then the older forms A and B (three, five and six elements), and returns
// the error of form B when none fits; the bloom is computed from the logs in
// every form. The derived fields are left zero.
class ReceiptForStorage {
 public:
  // A view of a fresh receipt (lists of stored receipts decode into these).
  ReceiptForStorage() : r_(std::make_shared<Receipt>()) {}
  // REQUIRES: r is not null.
  explicit ReceiptForStorage(std::shared_ptr<Receipt> r) : r_(std::move(r)) {}

  const std::shared_ptr<Receipt>& receipt() const { return r_; }

  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);

 private:
  std::shared_ptr<Receipt> r_;
};

class Receipts : public std::vector<std::shared_ptr<Receipt>> {
 public:
  using vector::vector;

  size_t Len() const { return size(); }
  // The consensus RLP of receipt i; an encoding failure stops the process.
  std::vector<uint8_t> GetRlp(size_t i) const;

  // Fills the fields that are not stored: transaction hash, block hash and
  // number, index, created contract and gas of each receipt, and the
  // position fields of each log (numbered across the block). Fails with
  // "transaction and receipt count mismatch", changing nothing.
  Error DeriveFields(const params::ChainConfig& config, const common::Hash& hash, uint64_t number,
                     const Transactions& txs);
};

}  // namespace state::core::types
