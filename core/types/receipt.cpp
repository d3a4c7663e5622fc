/*
 * Turns receipts into their consensus and stored RLP and back, and fills in what the block
 * implies. Both writers share one template that differs only in the bloom. Readers decode into
 * local shapes first and apply the status before anything else, so a rejected status leaves the
 * receipt as it was. Stored receipts get their bloom from the logs, and DeriveFields then adds
 * positions, hashes and gas, relying on the cumulative gas already read.
 */
#include "core/types/receipt.h"

#include <utility>

#include "common/errors/panic.h"
#include "common/hexutil/hexutil.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"

namespace state::core::types {

namespace {

// Has static storage because statusEncoding returns a span over it, which must outlive the call.
constexpr uint8_t kStatusSuccessful[1] = {0x01};

// The decoded shapes. Logs of every form decode through the stored-log view,
// which also accepts the consensus log form.
struct receiptRLP {
  std::vector<uint8_t> PostStateOrStatus;
  uint64_t CumulativeGasUsed = 0;
  types::Bloom Bloom;
  std::vector<LogForStorage> Logs;
};
RLP_FIELDS(receiptRLP, (PostStateOrStatus), (CumulativeGasUsed), (Bloom), (Logs))

struct storedReceiptRLP {
  std::vector<uint8_t> PostStateOrStatus;
  uint64_t CumulativeGasUsed = 0;
  std::vector<LogForStorage> Logs;
};
RLP_FIELDS(storedReceiptRLP, (PostStateOrStatus), (CumulativeGasUsed), (Logs))

struct v4StoredReceiptRLP {
  std::vector<uint8_t> PostStateOrStatus;
  uint64_t CumulativeGasUsed = 0;
  common::Address ContractAddress;
  std::vector<LogForStorage> Logs;
  uint64_t GasUsed = 0;
};
RLP_FIELDS(v4StoredReceiptRLP, (PostStateOrStatus), (CumulativeGasUsed), (ContractAddress), (Logs),
           (GasUsed))

struct v3StoredReceiptRLP {
  std::vector<uint8_t> PostStateOrStatus;
  uint64_t CumulativeGasUsed = 0;
  common::Hash TxHash;
  common::Address ContractAddress;
  std::vector<LogForStorage> Logs;
  uint64_t GasUsed = 0;
};
RLP_FIELDS(v3StoredReceiptRLP, (PostStateOrStatus), (CumulativeGasUsed), (TxHash),
           (ContractAddress), (Logs), (GasUsed))

std::vector<std::shared_ptr<Log>> takeLogs(std::vector<LogForStorage>& logs) {
  std::vector<std::shared_ptr<Log>> out;
  out.reserve(logs.size());
  // Shares each decoded Log rather than copying it; the views own separate logs, so the receipt
  // ends up with distinct objects.
  for (auto& l : logs) out.push_back(l.log());
  return out;
}

// Writes [status, cumulative gas, bloom?, [logs]] into the coder's buffer.
template <bool kConsensus>
Error writeReceipt(rlp::EncBuffer& b, const Receipt& r) {
  size_t lh = b.List();
  b.EncodeString(r.statusEncoding());
  b.WriteUint(r.CumulativeGasUsed);
  if constexpr (kConsensus) b.EncodeString(r.Bloom.View());
  size_t logs = b.List();
  // Only the first log error is kept, and the loop goes on so that both lists are still closed,
  // the inner one before the outer.
  Error first;
  for (const auto& log : r.Logs) {
    Error err = rlp::Encode(b, *log);
    if (err && !first) first = err;
  }
  b.ListEnd(logs);
  b.ListEnd(lh);
  return first;
}

// One stored form applied to r: the status, then the fields; the bloom from
// the logs. On a status error r keeps its other fields.
template <class Form>
Error applyStored(Receipt& r, Form& f) {
  if (Error err = r.setStatus(f.PostStateOrStatus)) return err;
  r.CumulativeGasUsed = f.CumulativeGasUsed;
  // Each field is copied only if the form has it; otherwise r keeps the value it had. The
  // three-element form sets none of these, form A sets the address and gas, form B all three.
  if constexpr (requires { f.TxHash; }) r.TxHash = f.TxHash;
  if constexpr (requires { f.ContractAddress; }) r.ContractAddress = f.ContractAddress;
  if constexpr (requires { f.GasUsed; }) r.GasUsed = f.GasUsed;
  r.Logs = takeLogs(f.Logs);
  return Error();
}

}  // namespace

std::span<const uint8_t> Receipt::statusEncoding() const {
  // A non-empty PostState wins over Status, whatever its length. The span points into the receipt,
  // so it is valid only until PostState changes.
  if (!PostState.empty()) return PostState;
  if (Status == ReceiptStatusFailed) return {};
  return kStatusSuccessful;
}

Error Receipt::setStatus(std::span<const uint8_t> b) {
  // Each accepted shape writes one of the two fields and leaves the other alone.
  if (b.size() == 1 && b[0] == 0x01) {
    Status = ReceiptStatusSuccessful;
  } else if (b.empty()) {
    Status = ReceiptStatusFailed;
  } else if (b.size() == common::kHashLength) {
    PostState.assign(b.begin(), b.end());
  } else {
    return common::errors::Errorf("invalid receipt status {}",
                                  common::hexutil::Encode(b).substr(2));
  }
  return Error();
}

common::StorageSize Receipt::Size() const {
  // A fixed amount per receipt and per log plus the variable bytes: one log with two topics and 3
  // data bytes, and no PostState, gives 432 + 168 + 64 + 3 = 667.
  size_t size = 432 + PostState.size();
  size += Logs.size() * 168;
  for (const auto& log : Logs) size += log->Topics.size() * common::kHashLength + log->Data.size();
  return common::StorageSize(static_cast<double>(size));
}

Error Receipt::EncodeRLP(rlp::Writer& w) const {
  if (rlp::EncBuffer* b = w.AsEncBuffer()) return writeReceipt<true>(*b, *this);
  return rlp::Encode(w, *this);
}

Error Receipt::DecodeRLP(rlp::Stream& s) {
  receiptRLP dec;
  if (Error err = s.Decode(&dec)) return err;
  if (Error err = setStatus(dec.PostStateOrStatus)) return err;
  CumulativeGasUsed = dec.CumulativeGasUsed;
  // Taken as coded, not recomputed from the logs as the stored reader does.
  Bloom = dec.Bloom;
  Logs = takeLogs(dec.Logs);
  return Error();
}

std::shared_ptr<Receipt> NewReceipt(bool failed, uint64_t cumulativeGasUsed) {
  auto r = std::make_shared<Receipt>();
  r->CumulativeGasUsed = cumulativeGasUsed;
  r->Status = failed ? ReceiptStatusFailed : ReceiptStatusSuccessful;
  return r;
}

Error ReceiptForStorage::EncodeRLP(rlp::Writer& w) const {
  if (rlp::EncBuffer* b = w.AsEncBuffer()) return writeReceipt<false>(*b, *r_);
  return rlp::Encode(w, *this);
}

// Form A carries no bloom either; it gets the bloom of its logs like the
// other forms, so that every stored receipt reads back with one.
Error ReceiptForStorage::DecodeRLP(rlp::Stream& s) {
  // The value is read from the stream once, since each attempt has to start again from its first
  // byte.
  auto [raw, err] = s.Raw();
  if (err) return err;
  Receipt& r = *r_;
  auto finish = [&](auto& form) -> Error {
    if (Error serr = applyStored(r, form)) return serr;
    // Must follow applyStored, which sets the logs the bloom is built from; r_ is passed as a span
    // of one receipt.
    r.Bloom = CreateBloom(std::span<const std::shared_ptr<Receipt>>(&r_, 1));
    return Error();
  };
  {
    storedReceiptRLP f;
    // A value can fit at most one shape, as the element counts differ. A status error also moves
    // on to the next shape, so the caller then sees form B's error instead.
    if (!rlp::DecodeBytes(raw, &f) && !finish(f)) return Error();
  }
  {
    v4StoredReceiptRLP f;
    if (!rlp::DecodeBytes(raw, &f) && !finish(f)) return Error();
  }
  v3StoredReceiptRLP f;
  if (Error derr = rlp::DecodeBytes(raw, &f)) return derr;
  return finish(f);
}

std::vector<uint8_t> Receipts::GetRlp(size_t i) const {
  auto [enc, err] = rlp::EncodeToBytes(*(*this)[i]);
  if (err) common::errors::Fatal(fmt::format("{}", err));
  // A structured binding is not moved implicitly on return, so without the move the bytes would be
  // copied.
  return std::move(enc);
}

Error Receipts::DeriveFields(const params::ChainConfig& config, const common::Hash& hash,
                             uint64_t number, const Transactions& txs) {
  BigInt num(number);
  auto signer = MakeSigner(config, num);
  // Checked before the first write, so a mismatch leaves the receipts untouched.
  if (txs.size() != size()) return ErrReceiptCountMismatch;
  uint64_t logIndex = 0;
  for (size_t i = 0; i < size(); ++i) {
    Receipt& r = *(*this)[i];
    const Transaction& tx = *txs[i];
    r.TxHash = tx.Hash();
    r.BlockHash = hash;
    r.BlockNumber = num;
    r.TransactionIndex = static_cast<unsigned>(i);
    // No recipient means contract creation; for other transactions ContractAddress keeps its
    // value.
    if (!tx.To()) {
      // A sender that cannot be recovered counts as the zero address.
      auto [from, serr] = Sender(*signer, tx);
      (void)serr;
      r.ContractAddress = crypto::CreateAddress(from, tx.Nonce());
    }
    // Cumulative gas of 21000, 74000 and 100000 gives 21000, 53000 and 26000. The receipts must be
    // in block order with totals that never fall, or the unsigned subtraction wraps.
    r.GasUsed =
        i == 0 ? r.CumulativeGasUsed : r.CumulativeGasUsed - (*this)[i - 1]->CumulativeGasUsed;
    // The counter is not reset per receipt: with two, zero and one logs the indexes are 0 and 1,
    // then 2.
    for (const auto& log : r.Logs) {
      log->BlockNumber = number;
      log->BlockHash = hash;
      log->TxHash = r.TxHash;
      log->TxIndex = i;
      log->Index = logIndex++;
    }
  }
  return Error();
}

}  // namespace state::core::types
