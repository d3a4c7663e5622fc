// Log records: the events emitted by contract code, and their stored view.
//
// RLP form, consensus and stored alike:
//   log := [address: 20-byte string, topics: [32-byte string, ...], data: string]
// The derived fields (block, transaction and position) are never coded.
//
// Logs are shared by the intra-block state, the receipts and the stored
// forms: hold them as std::shared_ptr<Log>. A Log is not synchronised; it is
// filled by one thread and then only read.
#pragma once

#include <string>
#include <string_view>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "rlp/rlp.h"

namespace state::core::types {

using common::errors::Error;

struct Log {
  // Consensus fields.
  common::Address Address;  // the emitting contract
  std::vector<common::Hash> Topics;
  std::vector<uint8_t> Data;

  // Derived fields, filled while executing or from the receipts.
  uint64_t BlockNumber = 0;
  common::Hash TxHash;
  uint64_t TxIndex = 0;  // of the transaction in the block
  common::Hash BlockHash;
  uint64_t Index = 0;  // of the log in the block
  bool Removed = false;

  // The JSON form (see json_forms.cpp): keys in a fixed order, hex values.
  std::string MarshalJSON() const;
  // A missing required key fails with "missing required field '<key>' for
  // Log" after the fields before it were copied; a malformed value changes
  // nothing.
  Error UnmarshalJSON(std::string_view input);

  friend bool operator==(const Log&, const Log&) = default;
};
// Decoding sets the three consensus fields and keeps the derived ones.
RLP_FIELDS(Log, (Address), (Topics), (Data))

// A view of a Log in its stored form. Decoding reads the next raw value as
// the RLP form and, failing that, as the legacy stored form (the same three
// fields), returning the second attempt's error when both fail; on success
// the whole record is replaced: the three fields set, every derived field
// zero. On failure the record is unchanged.
class LogForStorage {
 public:
  // A view of a fresh Log (lists of stored logs decode into these).
  LogForStorage() : log_(std::make_shared<Log>()) {}
  // REQUIRES: log is not null.
  explicit LogForStorage(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  const std::shared_ptr<Log>& log() const { return log_; }

  Error EncodeRLP(rlp::Writer& w) const;
  Error DecodeRLP(rlp::Stream& s);

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace state::core::types
