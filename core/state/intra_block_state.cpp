/*
 * Keeps the accounts touched during a block as in-memory objects, loaded from a reader on first
 * use and flushed to a writer. Lookups go through getStateObject, which tries the last object
 * used, the object map and the set of known absent accounts before it asks the reader. Changes
 * leave journal entries, which RevertToSnapshot undoes back to a recorded length. FinalizeTx
 * flushes the accounts the journal marks dirty and clears the journal; CommitBlock then flushes
 * whatever the block has dirtied. A failed read looks like an absent account to the caller, and
 * the first such error is kept for Error().
 */
#include "core/state/intra_block_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "common/big.h"
#include "common/errors/panic.h"
#include "common/hasher.h"
#include "crypto/keccak/keccak.h"
#include "log/log.h"
#include "params/eip_ctx.h"

namespace state::core::state {

using Err = common::errors::Error;

namespace {

// An all-zero record: absent, with zero hashes (the form originals take for
// an account that did not exist).
Account ZeroAccount() {
  Account a;
  a.Root = Hash{};
  a.CodeHash = Hash{};
  return a;
}

bool IsZero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

IntraBlockState::IntraBlockState(StateReader& reader) : stateReader_(&reader) {}

void IntraBlockState::SetTracer(StateTracer* tracer) {
  Lock lock(mu_);
  tracer_ = tracer;
}

void IntraBlockState::SetTrace(bool on) {
  Lock lock(mu_);
  trace_ = on;
}

// Sets what AddLog stamps on later logs and nothing else: the journal, refund and snapshots are
// cleared by the flushes and by Reset.
void IntraBlockState::Prepare(const Hash& txHash, const Hash& blockHash, int txIndex) {
  Lock lock(mu_);
  thash_ = txHash;
  bhash_ = blockHash;
  txIndex_ = txIndex;
}

Err IntraBlockState::Error() const {
  ReadLock lock(mu_);
  common::sync::MutexLock err_lock(errMu_);
  return dbErr_;
}

// Takes errMu_ alone because callers such as getStateObject already hold mu_. Later errors are
// dropped, so the one kept is the first cause.
void IntraBlockState::recordError(const common::errors::Error& err) {
  common::sync::MutexLock lock(errMu_);
  if (!dbErr_) dbErr_ = err;
}

Err IntraBlockState::Reset() {
  Lock lock(mu_);
  resetTx();
  // Points into stateObjects_, so it must not outlive the clearing of that map.
  lastObject_ = nullptr;
  stateObjects_.clear();
  stateObjectsDirty_.clear();
  logs_.clear();
  preimages_.clear();
  thash_ = Hash{};
  bhash_ = Hash{};
  txIndex_ = 0;
  logSize_ = 0;
  return {};
}

// nextRevisionID_ is left as it is, so a snapshot id from before the reset matches no later one
// and reverting to it is fatal.
void IntraBlockState::resetTx() {
  journal_.reset();
  validRevisions_.clear();
  refund_ = 0;
}

void IntraBlockState::traceRead(const Address& address) {
  if (!tracer_) return;
  Err err = tracer_->CaptureAccountRead(address);
  if (trace_) fmt::print("CaptureAccountRead err {}\n", err);
}

void IntraBlockState::traceWrite(const Address& address) {
  if (!tracer_) return;
  Err err = tracer_->CaptureAccountWrite(address);
  if (trace_) fmt::print("CaptureAccountWrite err {}\n", err);
}

// ---- lookup and creation (caller holds mu_) ----

stateObject* IntraBlockState::getStateObject(const Address& address) {
  if (lastObject_ && KeyEq{}(lastAddress_, address))
    return lastObject_->deleted_ ? nullptr : lastObject_;
  auto it = stateObjects_.find(address);
  // Deleted objects stay in the map: the lookup ends here with null instead of asking the reader,
  // which could bring the old record back.
  if (it != stateObjects_.end()) {
    lastAddress_ = address;
    lastObject_ = it->second.get();
    return lastObject_->deleted_ ? nullptr : lastObject_;
  }
  if (nilAccounts_.contains(address)) return nullptr;
  auto [account, err] = stateReader_->ReadAccountData(address);
  // The address is not put in nilAccounts_ after a failed read, so the next lookup asks the reader
  // again.
  if (err) {
    recordError(err);
    return nullptr;
  }
  if (!account) {
    nilAccounts_.insert(address);
    return nullptr;
  }
  // The record is passed twice, as the current data and as the original that flushes hand to the
  // writer.
  auto obj = std::make_unique<stateObject>(this, address, *account, *account);
  stateObject* p = obj.get();
  stateObjects_.insert_or_assign(address, std::move(obj));
  return p;
}

// Puts a fresh object in the map for the address. A non-null previous must be the live object that
// getStateObject returned for the same address; its record is carried over, except for the fields
// reset below. The object replaced, if there is one, moves into the journal entry, which then owns
// it so that a revert can use it.
stateObject* IntraBlockState::createObject(const Address& address, stateObject* previous) {
  auto it = stateObjects_.find(address);
  std::unique_ptr<stateObject>* slot = it == stateObjects_.end() ? nullptr : &it->second;
  Account record = ZeroAccount();
  Account original = ZeroAccount();
  if (previous) {
    record.Copy(*previous->data_);
    record.Incarnation = 0;
    original.Copy(previous->original_);
  } else if (slot && (*slot)->deleted_) {
    // A block-start record survives any number of deletions and re-creations.
    original.Copy((*slot)->original_);
  }
  record.Root = types::accounts::emptyRoot;
  auto obj = std::make_unique<stateObject>(this, address, record, original);
  obj->data_->Nonce = 0;
  stateObject* p = obj.get();
  // Without this, getStateObject would go on returning the replaced object for the same address.
  lastObject_ = nullptr;
  if (previous) {
    // slot cannot be null here, as a live previous is itself held in the map.
    journal_.append(resetObjectChange{std::move(*slot)});
    *slot = std::move(obj);
  } else {
    createObjectChange change{address, nullptr, stateObjectsDirty_.contains(address)};
    if (slot) {
      // The entry must take the old object before the slot is overwritten, or the assignment would
      // destroy it.
      change.prev = std::move(*slot);
      *slot = std::move(obj);
    } else {
      stateObjects_.emplace(address, std::move(obj));
    }
    journal_.append(std::move(change));
  }
  return p;
}

stateObject* IntraBlockState::GetOrNewStateObject(Address address) {
  Lock lock(mu_);
  stateObject* obj = getStateObject(address);
  return obj ? obj : createObject(address, nullptr);
}

// ---- reads ----

bool IntraBlockState::Exist(Address address) {
  Lock lock(mu_);
  traceRead(address);
  return getStateObject(address) != nullptr;
}

bool IntraBlockState::Empty(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  // An account that does not exist counts as empty.
  return obj == nullptr || obj->Empty();
}

const BigInt& IntraBlockState::GetBalance(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  return obj ? obj->Balance() : common::Big0;
}

uint64_t IntraBlockState::GetNonce(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  return obj ? obj->Nonce() : 0;
}

CodePtr IntraBlockState::GetCode(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  CodePtr code = obj ? obj->Code() : nullptr;
  if (trace_) {
    if (code) {
      fmt::print("GetCode {:x}, returned {}\n", address, code->size());
    } else {
      fmt::print("GetCode {:x}, returned nil\n", address);
    }
  }
  return code;
}

int64_t IntraBlockState::GetCodeSize(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  if (!obj) return 0;
  // Code in memory is measured directly, which also covers code that was set but not yet flushed
  // and so may be unknown to the reader.
  if (obj->code_) return static_cast<int64_t>(obj->code_->size());
  auto [size, err] = stateReader_->ReadAccountCodeSize(address, obj->CodeHash());
  if (err) recordError(err);
  return size;
}

Hash IntraBlockState::GetCodeHash(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  return obj ? obj->CodeHash() : Hash{};
}

std::pair<bool, uint64_t> IntraBlockState::StorageSize(Address address) {
  Lock lock(mu_);
  traceRead(address);
  stateObject* obj = getStateObject(address);
  return obj ? obj->StorageSize() : std::pair<bool, uint64_t>{false, 0};
}

Hash IntraBlockState::GetState(Address address, const Hash& key) {
  Lock lock(mu_);
  stateObject* obj = getStateObject(address);
  return obj ? obj->GetState(key) : Hash{};
}

Hash IntraBlockState::GetCommittedState(Address address, const Hash& key) {
  Lock lock(mu_);
  stateObject* obj = getStateObject(address);
  return obj ? obj->GetCommittedState(key) : Hash{};
}

bool IntraBlockState::HasSuicided(Address address) {
  Lock lock(mu_);
  stateObject* obj = getStateObject(address);
  return obj ? obj->suicided_ : false;
}

// ---- changes ----

void IntraBlockState::AddBalance(Address address, const BigInt& amount) {
  {
    // The lock covers the tracing alone and ends with this block, because GetOrNewStateObject
    // takes mu_ itself. The other setters that trace follow the same pattern.
    Lock lock(mu_);
    if (trace_) fmt::print("AddBalance {:x}, {}\n", address, amount.String());
    traceWrite(address);
  }
  GetOrNewStateObject(address)->AddBalance(amount);
}

void IntraBlockState::SubBalance(Address address, const BigInt& amount) {
  {
    Lock lock(mu_);
    if (trace_) fmt::print("SubBalance {:x}, {}\n", address, amount.String());
    traceWrite(address);
  }
  GetOrNewStateObject(address)->SubBalance(amount);
}

void IntraBlockState::SetBalance(Address address, const BigInt& amount) {
  {
    Lock lock(mu_);
    traceWrite(address);
  }
  GetOrNewStateObject(address)->SetBalance(amount);
}

void IntraBlockState::SetNonce(Address address, uint64_t nonce) {
  {
    Lock lock(mu_);
    traceWrite(address);
  }
  GetOrNewStateObject(address)->SetNonce(nonce);
}

void IntraBlockState::SetCode(Address address, std::span<const uint8_t> code) {
  {
    Lock lock(mu_);
    traceWrite(address);
  }
  // Hashing runs with mu_ released, so long code does not hold up other callers.
  const Hash codeHash(crypto::keccak::Keccak256(code));
  GetOrNewStateObject(address)->SetCode(codeHash, code);
}

void IntraBlockState::SetState(Address address, const Hash& key, const Hash& value) {
  GetOrNewStateObject(address)->SetState(key, value);
}

void IntraBlockState::SetStorage(Address address, const Storage& slots) {
  GetOrNewStateObject(address)->SetStorage(slots);
}

void IntraBlockState::SetIncarnation(Address address, uint64_t incarnation) {
  // This assignment appends nothing to the journal, so reverting to a snapshot does not restore
  // the earlier incarnation of an existing object.
  GetOrNewStateObject(address)->data_->Incarnation = incarnation;
}

bool IntraBlockState::Suicide(Address address) {
  Lock lock(mu_);
  traceRead(address);
  traceWrite(address);
  stateObject* obj = getStateObject(address);
  if (!obj) return false;
  // Journaled first because the next lines overwrite both the flag and the balance. The object is
  // not marked deleted_ until a flush, so until then lookups still find the account, with a zero
  // balance.
  journal_.append(suicideChange{address, obj->suicided_, obj->data_->Balance});
  obj->suicided_ = true;
  obj->data_->Balance = 0;
  return true;
}

void IntraBlockState::CreateAccount(Address address, bool contractCreation) {
  Lock lock(mu_);
  if (tracer_) {
    if (Err err = tracer_->CaptureAccountRead(address); err && trace_) {
      log::Error("error while CaptureAccountRead", "err", err);
    }
    if (Err err = tracer_->CaptureAccountWrite(address); err && trace_) {
      log::Error("error while CaptureAccountWrite", "err", err);
    }
  }
  // A record is carried over for a contract creation alone; otherwise createObject starts from a
  // zero record.
  stateObject* previous = contractCreation ? getStateObject(address) : nullptr;
  stateObject* obj = createObject(address, previous);
  // Makes the next successful flush of this account end with CreateContract.
  if (contractCreation) obj->created_ = true;
}

void IntraBlockState::SetStorageSize(Address address, const Hash& currentLocation,
                                     const Hash& newLocation, const Hash& value) {
  // Counts slots by how their location changes: a non-zero value where there was no location adds
  // one, and a zero value with both locations set removes one. Overwriting a filled slot with
  // another non-zero value changes nothing.
  if (currentLocation == nullLocation && !IsZero(value)) {
    IncreaseStorageSize(address);
  } else if (newLocation != nullLocation && currentLocation != nullLocation && IsZero(value)) {
    DecreaseStorageSize(address);
  }
}

void IntraBlockState::IncreaseStorageSize(Address address) { addStorageSize(address, 1); }

void IntraBlockState::DecreaseStorageSize(Address address) {
  // All bits set is 2^64 - 1, and unsigned addition wraps, so adding it subtracts one: 5 becomes
  // 4.
  addStorageSize(address, ~uint64_t{0});
}

void IntraBlockState::addStorageSize(Address address, uint64_t delta) {
  {
    Lock lock(mu_);
    traceWrite(address);
  }
  stateObject* obj = GetOrNewStateObject(address);
  auto [has, size] = StorageSize(address);
  // An account without a recorded size counts from HugeNumber, so its first decrease stores
  // HugeNumber - 1.
  obj->SetStorageSize((has ? size : HugeNumber) + delta);
}

// ---- refunds, logs, preimages ----

void IntraBlockState::AddRefund(uint64_t gas) {
  Lock lock(mu_);
  journal_.append(refundChange{refund_});
  refund_ += gas;
}

void IntraBlockState::SubRefund(uint64_t gas) {
  Lock lock(mu_);
  journal_.append(refundChange{refund_});
  // Equal amounts are allowed and leave zero; a larger one would wrap the unsigned counter, so the
  // process stops instead.
  if (gas > refund_) common::errors::Fatal("Refund counter below zero");
  refund_ -= gas;
}

uint64_t IntraBlockState::GetRefund() const {
  ReadLock lock(mu_);
  return refund_;
}

void IntraBlockState::AddLog(LogPtr log) {
  Lock lock(mu_);
  journal_.append(addLogChange{thash_});
  // The caller's own log object is stamped in place with the values of the last Prepare, which
  // must therefore run before a transaction adds logs.
  log->TxHash = thash_;
  log->BlockHash = bhash_;
  log->TxIndex = static_cast<uint64_t>(txIndex_);
  // resetTx does not clear logSize_, so numbering goes on through the block: after three logs in
  // the first transaction, the second starts at index 3.
  log->Index = logSize_;
  logs_[thash_].push_back(std::move(log));
  ++logSize_;
}

std::vector<LogPtr> IntraBlockState::GetLogs(const Hash& txHash) const {
  ReadLock lock(mu_);
  auto it = logs_.find(txHash);
  return it == logs_.end() ? std::vector<LogPtr>{} : it->second;
}

std::vector<LogPtr> IntraBlockState::Logs() const {
  ReadLock lock(mu_);
  std::vector<LogPtr> out;
  // Logs of one transaction keep the order they were added in; the order between transactions is
  // whatever logs_ iterates in.
  for (const auto& entry : logs_) out.insert(out.end(), entry.second.begin(), entry.second.end());
  return out;
}

void IntraBlockState::AddPreimage(const Hash& hash, std::span<const uint8_t> preimage) {
  Lock lock(mu_);
  // The first preimage for a hash stays. A repeat leaves no journal entry, so reverting past the
  // repeat cannot remove the earlier one.
  if (preimages_.contains(hash)) return;
  journal_.append(addPreimageChange{hash});
  preimages_.emplace(hash, Bytes(preimage.begin(), preimage.end()));
}

const FlatMap<Hash, Bytes>& IntraBlockState::Preimages() {
  Lock lock(mu_);
  return preimages_;
}

// ---- snapshots ----

int IntraBlockState::Snapshot() {
  Lock lock(mu_);
  const int id = nextRevisionID_++;
  // Ids only grow, so the list stays sorted by id, which the binary search in RevertToSnapshot
  // relies on.
  validRevisions_.push_back(revision{id, journal_.length()});
  return id;
}

void IntraBlockState::RevertToSnapshot(int revid) {
  Lock lock(mu_);
  auto it = std::lower_bound(validRevisions_.begin(), validRevisions_.end(), revid,
                             [](const revision& r, int id) { return r.id < id; });
  // The search yields the first id not below revid, so an exact match must be checked. Take
  // snapshots 3 and 4, a revert to 4, then snapshot 5: the list is 3, 5, and asking for 4 again
  // lands on 5 and is fatal.
  if (it == validRevisions_.end() || it->id != revid) {
    common::errors::Fatalf("revision id {} cannot be reverted", revid);
  }
  journal_.revert(*this, it->journalIndex);
  // The revision reverted to is dropped along with the later ones, so each id can be used once.
  validRevisions_.erase(it, validRevisions_.end());
}

// ---- flushes ----

Err IntraBlockState::updateAccount(const Context& ctx, StateWriter& writer, const Address& address,
                                   stateObject& obj, bool dirty) {
  // A suicided account is deleted whether or not it is dirty, while an empty one needs to be dirty
  // with EIP-158 on; an empty account that was merely read stays. The test ignores deleted_, so
  // CommitBlock can repeat a deletion that FinalizeTx has already sent.
  const bool deleted =
      obj.suicided_ || (dirty && obj.Empty() && params::GetForkFlag(ctx, params::IsEIP158Enabled));
  if (deleted) {
    if (Err err = writer.DeleteAccount(ctx, address, obj.original_)) return err;
    obj.deleted_ = true;
    return {};
  }
  if (!dirty) return {};
  // dirtyCode_ is not cleared here, so code set in one transaction can be passed on again by the
  // flush of the block.
  if (obj.code_ && obj.dirtyCode_) {
    auto [addrHash, err] = common::HashData(address.View());
    if (err) {
      log::Error("Hashing address error", "err", err);
      return err;
    }
    if (Err e = writer.UpdateAccountCode(addrHash, obj.data_->Incarnation, obj.data_->CodeHash,
                                         *obj.code_)) {
      return e;
    }
  }
  if (Err err = obj.updateTrie(ctx, writer)) return err;
  if (Err err = writer.UpdateAccountData(ctx, address, obj.original_, obj.data_)) return err;
  if (obj.created_) {
    if (Err err = writer.CreateContract(address)) return err;
    // Cleared after the writer has succeeded, so a later flush does not announce the contract a
    // second time.
    obj.created_ = false;
  }
  return {};
}

Err IntraBlockState::FinalizeTx(const Context& ctx, StateWriter& writer) {
  Lock lock(mu_);
  Err err = journal_.forEachDirty([&](const Address& address) -> Err {
    mu_.AssertHeld();
    auto it = stateObjects_.find(address);
    // A dirty address may have no object in the map, and then there is nothing to flush.
    if (it == stateObjects_.end()) return {};
    if (Err e = updateAccount(ctx, writer, address, *it->second, true)) return e;
    // Carries the dirty mark past the clearing of the journal, so that CommitBlock still writes
    // this account.
    stateObjectsDirty_.insert(address);
    return {};
  });
  // On failure resetTx is not reached: the journal, refund and snapshots stay as they were.
  if (err) return err;
  resetTx();
  return {};
}

Err IntraBlockState::CommitBlock(const Context& ctx, StateWriter& writer) {
  Lock lock(mu_);
  // Adds accounts changed since the last FinalizeTx to the block's dirty set; the callback cannot
  // fail, so the result is not used.
  journal_.forEachDirty([&](const Address& address) -> Err {
    mu_.AssertHeld();
    stateObjectsDirty_.insert(address);
    return {};
  });
  // Visits clean objects too; updateAccount writes nothing for them unless they are suicided.
  for (auto& [address, obj] : stateObjects_) {
    if (Err err = updateAccount(ctx, writer, address, *obj, stateObjectsDirty_.contains(address))) {
      return err;
    }
  }
  // The loaded objects and the block's dirty set are kept; Reset is what clears them.
  resetTx();
  return {};
}

}  // namespace state::core::state
