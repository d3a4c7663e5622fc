// IntraBlockState: the journalled per-block cache of accounts that the
// virtual machine works on.
//
// Accounts are read from a StateReader on first use and kept as state
// objects; an address the reader reports absent is not asked again. Every
// change is journalled so that a failed call is undone to its snapshot. At
// the end of each transaction (FinalizeTx) the accounts the transaction
// changed, and at the end of the block (CommitBlock) every account changed in
// the block, are handed to a StateWriter in the order of core/state/interfaces.h.
//
// Lifetimes: journal, snapshots and refund counter last one transaction;
// logs, preimages, object cache, block-dirty set and absent-account set the
// whole block; snapshot ids grow for the life of the state.
//
// Failures. Reader failures never stop execution: the account looks absent
// (or the slot zero, the code missing) for that call and the read is retried
// next time; Error() reports the first failure among the state's own reads
// and its objects' code and storage reads. Writer failures end the flush with
// the error; after a failed FinalizeTx journal, snapshots and refund are as
// they were. Misuse (refund below zero, an unknown revision) is fatal.
//
// Thread-safety: one reader-writer lock with the extents the operations
// below state (reads take it for writing, since a lookup fills the caches);
// it is not re-entrant (every public operation EXCLUDES it). The balance,
// nonce, code and storage-size setters release it before changing the
// object, and SetState/SetStorage/SetIncarnation take only the lock of
// GetOrNewStateObject: one thread drives a state at a time. The journal's
// lock is taken inside this one. The annotations say which members the lock
// guards; the compiler checks them (common/sync/thread_annotations.h).
//
// Returned references and pointers (GetBalance, GetOrNewStateObject,
// Preimages) stay valid until the next change of the state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/sync/mutex.h"
#include "core/state/interfaces.h"
#include "core/state/journal.h"
#include "core/state/maps.h"
#include "core/state/state_object.h"
#include "core/types/log.h"

namespace state::core::state {

// The all-zero key or value.
inline constexpr Hash nullLocation{};
// 2^63: where the storage size of an account without one starts.
inline constexpr uint64_t HugeNumber = uint64_t{1} << 63;
inline constexpr uint64_t FirstContractIncarnation = 1;
inline constexpr uint64_t NonContractIncarnation = 0;

struct revision {
  int id = 0;
  size_t journalIndex = 0;
};

using LogPtr = std::shared_ptr<types::Log>;

class IntraBlockState {
 public:
  // reader must outlive the state.
  explicit IntraBlockState(StateReader& reader);
  IntraBlockState(const IntraBlockState&) = delete;
  IntraBlockState& operator=(const IntraBlockState&) = delete;

  // Settings (write lock). tracer is not owned; null removes it.
  void SetTracer(StateTracer* tracer) EXCLUDES(mu_);
  void SetTrace(bool on) EXCLUDES(mu_);
  // Tags the logs added afterwards.
  void Prepare(const Hash& txHash, const Hash& blockHash, int txIndex) EXCLUDES(mu_);
  // Read lock.
  common::errors::Error Error() const EXCLUDES(mu_);
  // Empties caches, logs, preimages and journal; keeps reader, absent set,
  // first error, revision counter, tracer and trace switch.
  common::errors::Error Reset() EXCLUDES(mu_);

  // Account reads (write lock; the first eight report to the tracer).
  bool Exist(Address address) EXCLUDES(mu_);
  bool Empty(Address address) EXCLUDES(mu_);
  const BigInt& GetBalance(Address address) EXCLUDES(mu_);
  uint64_t GetNonce(Address address) EXCLUDES(mu_);
  CodePtr GetCode(Address address) EXCLUDES(mu_);
  int64_t GetCodeSize(Address address) EXCLUDES(mu_);
  Hash GetCodeHash(Address address) EXCLUDES(mu_);
  std::pair<bool, uint64_t> StorageSize(Address address) EXCLUDES(mu_);
  Hash GetState(Address address, const Hash& key) EXCLUDES(mu_);
  Hash GetCommittedState(Address address, const Hash& key) EXCLUDES(mu_);
  bool HasSuicided(Address address) EXCLUDES(mu_);
  // No proofs are made: empty results, no error, no lock.
  std::pair<std::vector<Bytes>, common::errors::Error> GetProof(Address) const { return {}; }
  std::pair<std::vector<Bytes>, common::errors::Error> GetStorageProof(Address, const Hash&) const {
    return {};
  }

  // Account changes.
  void AddBalance(Address address, const BigInt& amount) EXCLUDES(mu_);
  void SubBalance(Address address, const BigInt& amount) EXCLUDES(mu_);
  void SetBalance(Address address, const BigInt& amount) EXCLUDES(mu_);
  void SetNonce(Address address, uint64_t nonce) EXCLUDES(mu_);
  void SetCode(Address address, std::span<const uint8_t> code) EXCLUDES(mu_);
  void SetState(Address address, const Hash& key, const Hash& value) EXCLUDES(mu_);
  void SetStorage(Address address, const Storage& slots) EXCLUDES(mu_);
  // No journal entry.
  void SetIncarnation(Address address, uint64_t incarnation) EXCLUDES(mu_);
  // Marks a live account self-destructed and zeroes its balance; false
  // without one. It still exists until a flush deletes it.
  bool Suicide(Address address) EXCLUDES(mu_);
  // A contract creation keeps a live account's balance and code hash.
  void CreateAccount(Address address, bool contractCreation) EXCLUDES(mu_);
  // The storage-size experiment: currentLocation is the slot's value before
  // the write, newLocation its key, value the new value.
  void SetStorageSize(Address address, const Hash& currentLocation, const Hash& newLocation,
                      const Hash& value) EXCLUDES(mu_);
  void IncreaseStorageSize(Address address) EXCLUDES(mu_);
  void DecreaseStorageSize(Address address) EXCLUDES(mu_);

  // The cached object, read or created; never null.
  stateObject* GetOrNewStateObject(Address address) EXCLUDES(mu_);

  // Refunds, logs, preimages.
  void AddRefund(uint64_t gas) EXCLUDES(mu_);
  // Fatal "Refund counter below zero" when gas exceeds the counter.
  void SubRefund(uint64_t gas) EXCLUDES(mu_);
  uint64_t GetRefund() const EXCLUDES(mu_);
  // Fills the log's transaction fields and its block-wide index.
  void AddLog(LogPtr log) EXCLUDES(mu_);
  std::vector<LogPtr> GetLogs(const Hash& txHash) const EXCLUDES(mu_);
  std::vector<LogPtr> Logs() const EXCLUDES(mu_);
  void AddPreimage(const Hash& hash, std::span<const uint8_t> preimage) EXCLUDES(mu_);
  const FlatMap<Hash, Bytes>& Preimages() EXCLUDES(mu_);

  int Snapshot() EXCLUDES(mu_);
  // Fatal "revision id N cannot be reverted" for an id not among the current
  // transaction's live snapshots.
  void RevertToSnapshot(int revid) EXCLUDES(mu_);

  // Flushes the accounts the transaction changed (dirty journal addresses
  // with a cached object) and starts a new transaction.
  common::errors::Error FinalizeTx(const Context& ctx, StateWriter& writer) EXCLUDES(mu_);
  // Flushes every cached object, block-dirty ones as changed.
  common::errors::Error CommitBlock(const Context& ctx, StateWriter& writer) EXCLUDES(mu_);

  // For tests: the journal's count of an address, and the journal length.
  int JournalDirtyCount(Address address) const { return journal_.dirtyCount(address); }
  size_t JournalLength() const { return journal_.length(); }

 private:
  friend class stateObject;
  friend struct Undo;

  using Lock = common::sync::WriterLock;
  using ReadLock = common::sync::ReaderLock;

  stateObject* getStateObject(const Address& address) REQUIRES(mu_);
  stateObject* createObject(const Address& address, stateObject* previous) REQUIRES(mu_);
  common::errors::Error updateAccount(const Context& ctx, StateWriter& writer,
                                      const Address& address, stateObject& obj, bool dirty)
      REQUIRES(mu_);
  void recordError(const common::errors::Error& err) EXCLUDES(errMu_);
  void traceRead(const Address& address) REQUIRES(mu_);
  void traceWrite(const Address& address) REQUIRES(mu_);
  void resetTx() REQUIRES(mu_);
  void addStorageSize(Address address, uint64_t delta) EXCLUDES(mu_);

  mutable common::sync::SharedMutex mu_;
  // Set once; the reader has its own rules.
  StateReader* stateReader_;
  FlatMap<Address, std::unique_ptr<stateObject>> stateObjects_ GUARDED_BY(mu_);
  FlatSet<Address> stateObjectsDirty_ GUARDED_BY(mu_);
  FlatSet<Address> nilAccounts_ GUARDED_BY(mu_);
  // Objects record failures while mu_ is not held.
  common::errors::Error dbErr_ GUARDED_BY(errMu_);
  mutable common::sync::Mutex errMu_;
  uint64_t refund_ GUARDED_BY(mu_) = 0;
  Hash thash_ GUARDED_BY(mu_);
  Hash bhash_ GUARDED_BY(mu_);
  int txIndex_ GUARDED_BY(mu_) = 0;
  FlatMap<Hash, std::vector<LogPtr>> logs_ GUARDED_BY(mu_);
  uint64_t logSize_ GUARDED_BY(mu_) = 0;
  FlatMap<Hash, Bytes> preimages_ GUARDED_BY(mu_);
  // Guarded by its own lock.
  journal journal_;
  std::vector<revision> validRevisions_ GUARDED_BY(mu_);
  int nextRevisionID_ GUARDED_BY(mu_) = 0;
  StateTracer* tracer_ GUARDED_BY(mu_) = nullptr;
  bool trace_ GUARDED_BY(mu_) = false;
  // The object the last lookup found: the machine asks for one account many
  // times in a row. Cleared whenever an object leaves or replaces another in
  // the cache (objects themselves never move).
  Address lastAddress_ GUARDED_BY(mu_);
  stateObject* lastObject_ GUARDED_BY(mu_) = nullptr;
};

// New(reader) of the cycle: a state over reader.
inline std::unique_ptr<IntraBlockState> New(StateReader& reader) {
  return std::make_unique<IntraBlockState>(reader);
}

}  // namespace state::core::state
