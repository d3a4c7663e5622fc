/*
 * Keeps one account's record, code and storage slots between the reader that loads them and the
 * writer that receives them. A slot read looks in the dirty slots, then in the committed ones,
 * then asks the owner's reader and caches the answer. The setters for balance, nonce, code, slots
 * and storage size append the old value to the owner's journal before they overwrite it.
 * updateTrie hands the dirty slots to the writer and moves them into the committed layer. Failed
 * reads are reported to the owner, not to the caller.
 */
#include "core/state/state_object.h"

#include <fmt/format.h>

#include "common/errors/panic.h"
#include "core/state/intra_block_state.h"
#include "core/state/journal.h"
#include "rlp/rlp.h"

namespace state::core::state {

namespace {

using CodeBytes = Code;

bool IsZero(const Hash& h) {
  for (uint8_t b : h) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

std::string Storage::String() const {
  std::string out;
  for (const auto& [key, value] : *this) out += fmt::format("{:X} : {:X}\n", key, value);
  return out;
}

stateObject::stateObject(IntraBlockState* owner, const common::Address& address,
                         const Account& data, const Account& original)
    : address_(address), data_(std::make_shared<Account>()), db_(owner) {
  // An absent record loses its balance here, but its nonce and incarnation stay as given.
  data_->Copy(data);
  if (!data_->Initialised) {
    data_->Balance = 0;
    data_->Initialised = true;
  }
  // Empty() and Code() compare with emptyCodeHash alone, so a zero hash left in place would count
  // as code and be asked of the reader.
  if (IsZero(data_->CodeHash)) data_->CodeHash = types::accounts::emptyCodeHash;
  if (IsZero(data_->Root)) data_->Root = types::accounts::emptyRoot;
  original_.Copy(original);
}

bool stateObject::Empty() const {
  return data_->Nonce == 0 && data_->Balance.IsZero() &&
         data_->CodeHash == types::accounts::emptyCodeHash;
}

void stateObject::setError(Error err) {
  // The object keeps its first error; the owner is told of each one.
  if (!dbErr_) dbErr_ = err;
  db_->recordError(err);
}

CodePtr stateObject::Code() {
  if (code_) return code_;
  if (data_->CodeHash == types::accounts::emptyCodeHash) return nullptr;
  auto [code, err] = db_->stateReader_->ReadAccountCode(address_, data_->CodeHash);
  if (err) setError(common::errors::Errorf("can't load code hash {:x}: {}", data_->CodeHash, err));
  if (code.empty()) return nullptr;
  code_ = std::make_shared<const CodeBytes>(code.begin(), code.end());
  return code_;
}

Hash stateObject::GetState(const Hash& key) {
  // The slot maps share one hasher: hash the key once for both lookups.
  const size_t h = KeyHasher{}(key);
  if (!dirtyStorage_.empty()) {
    auto it = dirtyStorage_.find(key, h);
    if (it != dirtyStorage_.end()) return it->second;
  }
  return committedState(key, h);
}

Hash stateObject::GetCommittedState(const Hash& key) {
  return committedState(key, KeyHasher{}(key));
}

Hash stateObject::committedState(const Hash& key, size_t h) {
  // The committed layer comes before the reader because a flushed slot may be newer than what the
  // reader returns.
  auto it = originStorage_.find(key, h);
  if (it != originStorage_.end()) return it->second;
  // Nothing is cached for a created object, so updateTrie finds no block-start value for such a
  // slot and passes zero as the original.
  if (created_) return Hash{};
  auto [enc, err] = db_->stateReader_->ReadAccountStorage(address_, data_->Incarnation, key);
  if (err) {
    setError(err);
    return Hash{};
  }
  Hash value;
  value.SetBytes(enc);
  // Both layers start from the value read; later flushes overwrite it in originStorage_ but not in
  // blockOriginStorage_.
  originStorage_.emplace(key, value);
  blockOriginStorage_.emplace(key, value);
  return value;
}

Error stateObject::EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, *data_); }

void stateObject::Value() const {
  common::errors::Fatal("Value on stateObject should never be called");
}

void stateObject::SetBalance(const BigInt& amount) {
  db_->journal_.append(balanceChange{address_, data_->Balance});
  data_->Balance = amount;
  data_->Initialised = true;
}

void stateObject::AddBalance(const BigInt& amount) {
  if (amount.IsZero()) {
    // No balance entry is appended for a zero amount, so the touch is what brings an empty account
    // into the journal.
    if (Empty()) touch();
    return;
  }
  // SetBalance(balance + amount) computed in place: the journal's copy of the
  // old balance is the only allocation.
  db_->journal_.append(balanceChange{address_, data_->Balance});
  data_->Balance += amount;
  data_->Initialised = true;
}

void stateObject::SubBalance(const BigInt& amount) {
  if (amount.IsZero()) return;
  db_->journal_.append(balanceChange{address_, data_->Balance});
  data_->Balance -= amount;
  data_->Initialised = true;
}

void stateObject::SetNonce(uint64_t nonce) {
  db_->journal_.append(nonceChange{address_, data_->Nonce});
  data_->Nonce = nonce;
}

void stateObject::SetCode(const Hash& codeHash, std::span<const uint8_t> code) {
  // Loads the old code, from the reader if need be, so that the journal entry holds it together
  // with its hash.
  CodePtr prev = Code();
  db_->journal_.append(codeChange{address_, std::move(prev), data_->CodeHash});
  code_ = std::make_shared<const CodeBytes>(code.begin(), code.end());
  data_->CodeHash = codeHash;
  dirtyCode_ = true;
}

void stateObject::SetState(const Hash& key, const Hash& value) {
  // One lookup of the dirty slot on the common path of a slot written before.
  const size_t h = KeyHasher{}(key);
  auto it = dirtyStorage_.find(key, h);
  if (it != dirtyStorage_.end()) {
    if (KeyEq{}(it->second, value)) return;
    db_->journal_.append(storageChange{address_, key, it->second});
    it->second = value;
    return;
  }
  // The first write of a slot reads its committed value, which also records the block-start value
  // for updateTrie. With 5 committed, writing 7 journals 5; writing 7 again does nothing; writing
  // 5 journals 7 and leaves the slot in the dirty map.
  const Hash prev = committedState(key, h);
  if (KeyEq{}(prev, value)) return;
  db_->journal_.append(storageChange{address_, key, prev});
  dirtyStorage_.emplace(key, value);
}

void stateObject::SetStorage(const Storage& slots) {
  if (!fakeStorage_) fakeStorage_ = std::make_unique<Storage>();
  for (const auto& [key, value] : slots) fakeStorage_->insert_or_assign(key, value);
}

void stateObject::SetStorageSize(uint64_t size) {
  // The flag is journalled with the size, since a size of 0 is not the same as no size.
  db_->journal_.append(storageSizeChange{address_, data_->HasStorageSize, data_->StorageSize});
  data_->HasStorageSize = true;
  data_->StorageSize = size;
}

void stateObject::touch() {
  db_->journal_.append(touchChange{address_});
  // The touch of this precompile survives a revert: its extra mark is never
  // taken away, so the account is flushed with the transaction.
  if (address_ == ripemd) db_->journal_.dirty(address_);
}

Error stateObject::updateTrie(const Context& ctx, StateWriter& writer) {
  for (const auto& [key, value] : dirtyStorage_) {
    // If a slot starts the block at 5 and is flushed as 7 and later as 9, the writer gets 5 -> 7
    // and then 5 -> 9, while the committed value moves from 7 to 9.
    auto it = blockOriginStorage_.find(key);
    const Hash original = it == blockOriginStorage_.end() ? Hash{} : it->second;
    originStorage_.insert_or_assign(key, value);
    if (Error err =
            writer.WriteAccountStorage(ctx, address_, data_->Incarnation, key, original, value)) {
      return err;
    }
  }
  return {};
}

}  // namespace state::core::state
