#include "core/state/trie_state_writer.h"

#include <algorithm>

namespace state::core::state {

Error TrieStateWriter::UpdateAccountData(const Context&, const Address& address, const Account&,
                                         const std::shared_ptr<Account>& account) {
  auto [addrHash, err] = trieState_->HashAddress(address, false);
  if (err) return err;
  trieState_->CurrentBuffer()->accountUpdates.insert_or_assign(addrHash, account);
  return Error();
}

Error TrieStateWriter::DeleteAccount(const Context&, const Address& address, const Account&) {
  auto [addrHash, err] = trieState_->HashAddress(address, false);
  if (err) return err;
  Buffer& b = *trieState_->CurrentBuffer();
  b.accountUpdates.insert_or_assign(addrHash, nullptr);
  b.storageUpdates.erase(addrHash);
  // The old life's code too: an account re-created later in this buffer
  // without it would otherwise be handed a code its record does not name,
  // and the root update would fail.
  b.codeUpdates.erase(addrHash);
  b.deleted.insert(addrHash);
  return Error();
}

Error TrieStateWriter::UpdateAccountCode(const Hash& addressHash, uint64_t, const Hash& codeHash,
                                         std::span<const uint8_t> code) {
  if (trieState_->resolveReads && !trieState_->ResolveSetBuilder().proofCodes().contains(codeHash))
    trieState_->ResolveSetBuilder().CreateCode(codeHash);
  trieState_->CurrentBuffer()->codeUpdates.insert_or_assign(
      addressHash, std::make_shared<const Bytes>(code.begin(), code.end()));
  return Error();
}

Error TrieStateWriter::WriteAccountStorage(const Context&, const Address& address, uint64_t,
                                           const Hash& key, const Hash&, const Hash& value) {
  auto [addrHash, err] = trieState_->HashAddress(address, false);
  if (err) return err;
  const uint8_t* first = value.data();
  const uint8_t* end = value.data() + common::kHashLength;
  while (first != end && *first == 0) ++first;
  auto& slots = trieState_->CurrentBuffer()->storageUpdates[addrHash];
  auto [seckey, kerr] = trieState_->HashKey(key, false);
  if (kerr) return kerr;
  // Every flush of a block writes every slot written so far again, mostly
  // with the value the buffer already holds: that value is kept rather than
  // allocated anew (values are shared and never changed).
  auto [it, inserted] = slots.try_emplace(seckey);
  if (inserted || !it->second ||
      !std::equal(first, end, it->second->begin(), it->second->end())) {
    it->second = std::make_shared<const Bytes>(first, end);
  }
  return Error();
}

Error TrieStateWriter::CreateContract(const Address& address) {
  auto [addrHash, err] = trieState_->HashAddress(address, true);
  if (err) return err;
  Buffer& b = *trieState_->CurrentBuffer();
  b.created.insert(addrHash);
  auto it = b.accountUpdates.find(addrHash);
  if (it == b.accountUpdates.end() || it->second == nullptr) return Error();
  auto [inc, ierr] = trieState_->nextIncarnation(addrHash);
  if (ierr) return ierr;
  it->second->SetIncarnation(inc);
  trieState_->incarnationMap.insert_or_assign(addrHash, inc);
  return Error();
}

}  // namespace state::core::state
