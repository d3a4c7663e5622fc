// stateObject: one account as the intra-block state holds it during a block:
// the current record, the block-start record, the code and three layers of
// storage.
//
// Storage layers and their invariants:
//   originStorage      committed values: slots read from the reader, and every
//                      slot written by a transaction once it was flushed (the
//                      committed value of net gas metering).
//   blockOriginStorage each slot as first read in this block: its block-start
//                      value, the original every flush hands the writer.
//   dirtyStorage       every slot written in the block, latest value; never
//                      emptied, so each flush rewrites all of them.
//
// Every undoable change appends its journal entry to the owner's journal
// before it changes the object. The object has no lock of its own: its reads
// and flush run under the owner's lock, its setters after the owner released
// it (the journal has its own lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/math/bigint.h"
#include "core/state/interfaces.h"
#include "core/state/maps.h"

namespace state::rlp {
class Writer;
}

namespace state::core::state {

using common::math::BigInt;

class IntraBlockState;

// Contract code.
class Code : public std::vector<uint8_t> {
 public:
  using std::vector<uint8_t>::vector;
  // The bytes as a text string.
  std::string String() const { return std::string(begin(), end()); }
};

// Shared, never changed once made: a caller keeps it while the object moves on.
using CodePtr = std::shared_ptr<const Code>;

// Slot key -> 32-byte value.
class Storage : public FlatMap<Hash, Hash> {
 public:
  Storage Copy() const { return *this; }
  // "%X : %X\n" per entry (64 upper-case digits each), in map order.
  std::string String() const;
};

// The precompiled contract whose touch survives a revert.
inline constexpr common::Address ripemd{
    std::array<uint8_t, 20>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}};

class stateObject {
 public:
  // data is copied and normalised (absent record: balance 0, Initialised;
  // all-zero code hash and root: the empty defaults); original is copied as
  // given.
  stateObject(IntraBlockState* owner, const common::Address& address, const Account& data,
              const Account& original);

  stateObject(const stateObject&) = delete;
  stateObject& operator=(const stateObject&) = delete;

  const common::Address& Address() const { return address_; }
  // Valid until the balance next changes.
  const BigInt& Balance() const { return data_->Balance; }
  uint64_t Nonce() const { return data_->Nonce; }
  const Hash& CodeHash() const { return data_->CodeHash; }
  std::pair<bool, uint64_t> StorageSize() const {
    return {data_->HasStorageSize, data_->StorageSize};
  }
  // Loaded on first use; null for no code (the empty-code hash, or a reader
  // that failed or found nothing, which is asked again next time).
  CodePtr Code();
  // The dirty value, else the committed one.
  Hash GetState(const Hash& key);
  // The committed value; zero without a read for a created object.
  Hash GetCommittedState(const Hash& key);
  // RLP of the record's hashing form.
  Error EncodeRLP(rlp::Writer& w) const;
  // Never valid: fatal.
  [[noreturn]] void Value() const;

  void SetBalance(const BigInt& amount);
  // Zero touches an empty object and does nothing else.
  void AddBalance(const BigInt& amount);
  // Zero does nothing; no bound is checked.
  void SubBalance(const BigInt& amount);
  void ReturnGas(const BigInt&) {}
  void SetNonce(uint64_t nonce);
  void SetCode(const Hash& codeHash, std::span<const uint8_t> code);
  // Nothing is recorded when value is the current value.
  void SetState(const Hash& key, const Hash& value);
  // Copies slots into a storage no read consults.
  void SetStorage(const Storage& slots);
  void SetStorageSize(uint64_t size);

  // The record writers receive (and may keep and change).
  const std::shared_ptr<Account>& Data() const { return data_; }
  const Account& Original() const { return original_; }
  bool Empty() const;
  bool Suicided() const { return suicided_; }
  bool Deleted() const { return deleted_; }
  bool Created() const { return created_; }
  bool DirtyCode() const { return dirtyCode_; }
  // The first failed code or storage read of this object.
  const Error& DbErr() const { return dbErr_; }
  const Storage& DirtyStorage() const { return dirtyStorage_; }
  const Storage* FakeStorage() const { return fakeStorage_.get(); }

 private:
  friend class IntraBlockState;
  friend struct Undo;

  void touch();
  // GetCommittedState with the key's hash already computed.
  Hash committedState(const Hash& key, size_t hash);
  // WriteAccountStorage for every dirty slot, block-start value as original;
  // advances originStorage. Stops at the first error.
  Error updateTrie(const Context& ctx, StateWriter& writer);
  void setError(Error err);

  common::Address address_;
  std::shared_ptr<Account> data_;
  Account original_;
  IntraBlockState* db_;
  Error dbErr_;
  CodePtr code_;
  Storage originStorage_;
  Storage blockOriginStorage_;
  Storage dirtyStorage_;
  std::unique_ptr<Storage> fakeStorage_;
  bool dirtyCode_ = false;
  bool suicided_ = false;
  bool deleted_ = false;
  bool created_ = false;
};

}  // namespace state::core::state
