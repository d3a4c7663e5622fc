/*
 * Serves state reads from a trie built out of a block witness and gathers the block's writes in
 * maps keyed by address hash. Account and storage reads go to the trie, so they do not see
 * gathered writes until CheckRoot has applied them; code reads look at the gathered code first.
 * CheckRoot first makes sure that the trie can take the writes, then applies them in a fixed order
 * and compares the resulting root with the expected one. On a match the account and storage writes
 * are dropped and the trie stays at the new state, ready for further writes.
 */
#include "core/state/stateless.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "common/hasher.h"
#include "common/io/io.h"
#include "core/state/dump_file.h"
#include "trie/constants.h"
#include "trie/witness_trie.h"

namespace state::core::state {

using common::errors::Errorf;

namespace {

// The trie into "root_<blockNr>.txt" in the working directory.
void dumpTrie(trie::Trie& t, uint64_t blockNr) {
  (void)WriteDumpFile(fmt::format("root_{}.txt", blockNr),
                      [&](common::io::Writer& w) { t.Print(w); });
}

// The 64-byte storage key of the trie: address hash, then key hash.
struct StorageKey {
  uint8_t bytes[2 * common::kHashLength];
  StorageKey(const Hash& addrHash, const Hash& keyHash) {
    // With the address hash in front, all slots of an account share a 32-byte prefix, which is
    // what lets CheckRoot wipe or hash its storage by address hash alone.
    std::memcpy(bytes, addrHash.data(), common::kHashLength);
    std::memcpy(bytes + common::kHashLength, keyHash.data(), common::kHashLength);
  }
  // The span points into this object, so it must not outlive it; a temporary lasts to the end of
  // the call it is passed to.
  std::span<const uint8_t> view() const { return bytes; }
};

// value without its leading zero bytes (empty for zero).
std::span<const uint8_t> Trimmed(const Hash& value) {
  // The result points into value. A word ending in 01 00 gives those two bytes, since zeros after
  // the first non-zero byte are kept.
  const uint8_t* first = value.data();
  const uint8_t* end = value.data() + common::kHashLength;
  while (first != end && *first == 0) ++first;
  return {first, end};
}

}  // namespace

std::pair<std::unique_ptr<Stateless>, Error> NewStateless(const Hash& stateRoot,
                                                          const trie::Witness& blockWitness,
                                                          uint64_t blockNr, bool trace,
                                                          bool isBinary) {
  auto [t, err] = trie::BuildTrieFromWitness(blockWitness, isBinary, trace);
  if (err) return {nullptr, err};
  // The root is compared for non-binary tries; for a binary one stateRoot is not looked at.
  if (!isBinary) {
    const Hash root = t->Hash();
    if (root != stateRoot) {
      dumpTrie(*t, blockNr);
      return {nullptr,
              Errorf("state root mistmatch when creating Stateless2, got {:x}, expected {:x}", root,
                     stateRoot)};
    }
  }
  return {std::make_unique<Stateless>(std::move(t), blockNr, trace), Error()};
}

std::pair<Hash, Error> Stateless::addressHash(const Address& address) {
  return hashes_.Address(address);
}

std::pair<Hash, Error> Stateless::keyHash(const Hash& key) { return hashes_.Key(key); }

std::pair<std::optional<Account>, Error> Stateless::ReadAccountData(const Address& address) {
  auto [addrHash, err] = addressHash(address);
  if (err) return {std::nullopt, err};
  auto [acc, ok] = t_->GetAccount(addrHash.View());
  // A lookup the trie cannot answer is an error here, not an absent account.
  if (!ok) return {std::nullopt, Errorf("could not find account with address {:x}", address)};
  return {std::move(acc), Error()};
}

std::pair<Bytes, Error> Stateless::ReadAccountStorage(const Address& address, uint64_t,
                                                      const Hash& key) {
  auto [seckey, kerr] = keyHash(key);
  if (kerr) return {Bytes(), kerr};
  auto [addrHash, err] = addressHash(address);
  if (err) return {Bytes(), err};
  // The incarnation plays no part in the key: the trie holds one storage per address hash.
  auto [value, ok] = t_->Get(StorageKey(addrHash, seckey).view());
  if (!ok) {
    return {Bytes(),
            Errorf("could not find storage item {:x} in account with address {:x}", key, address)};
  }
  return {Bytes(value.begin(), value.end()), Error()};
}

std::pair<Bytes, Error> Stateless::ReadAccountCode(const Address& address, const Hash& codeHash) {
  if (codeHash == types::accounts::emptyCodeHash) return {Bytes(), Error()};
  if (trace_) fmt::print("Getting code for {:x}\n", codeHash);
  auto [addrHash, err] = addressHash(address);
  if (err) return {Bytes(), err};
  // Code set through UpdateAccountCode is never put into the trie, so it has to be looked for here
  // first. The entry is found by account, not by codeHash.
  if (auto it = codeUpdates_.find(addrHash); it != codeUpdates_.end()) return {it->second, Error()};
  auto [code, ok] = t_->GetAccountCode(addrHash.View());
  if (!ok) {
    return {Bytes(), Errorf("could not find bytecode for acc: {:x} hash {:x}", address, codeHash)};
  }
  return {Bytes(code.begin(), code.end()), Error()};
}

std::pair<int64_t, Error> Stateless::ReadAccountCodeSize(const Address& address,
                                                         const Hash& codeHash) {
  if (codeHash == types::accounts::emptyCodeHash) return {0, Error()};
  auto [addrHash, err] = addressHash(address);
  if (err) return {0, err};
  // Same order as in ReadAccountCode, so that size and code agree.
  if (auto it = codeUpdates_.find(addrHash); it != codeUpdates_.end())
    return {static_cast<int64_t>(it->second.size()), Error()};
  auto [code, ok] = t_->GetAccountCode(addrHash.View());
  if (!ok) return {0, Errorf("could not find bytecode for hash {:x}", codeHash)};
  return {static_cast<int64_t>(code.size()), Error()};
}

Error Stateless::UpdateAccountData(const Context&, const Address& address, const Account&,
                                   const std::shared_ptr<Account>& account) {
  auto [addrHash, err] = addressHash(address);
  if (err) return err;
  if (trace_) fmt::print("UpdateAccountData for address {:x}, addrHash {:x}\n", address, addrHash);
  // Keeps the shared record, not a copy: CheckRoot sees later changes to it, and the holder sees
  // the storage root CheckRoot fills in. A later update or deletion of the account replaces this
  // entry.
  accountUpdates_.insert_or_assign(addrHash, account);
  return Error();
}

Error Stateless::DeleteAccount(const Context&, const Address& address, const Account&) {
  auto [addrHash, err] = addressHash(address);
  if (err) return err;
  // A null record means "delete the leaf", unlike a missing entry, which leaves the account alone.
  accountUpdates_.insert_or_assign(addrHash, nullptr);
  // Drops the slots gathered so far; the mark in deleted_ makes CheckRoot wipe those already in
  // the trie.
  storageUpdates_.erase(addrHash);
  deleted_.insert(addrHash);
  if (trace_) fmt::print("Stateless: DeleteAccount {:x} hash {:x}\n", address, addrHash);
  return Error();
}

Error Stateless::UpdateAccountCode(const Hash& addressHash, uint64_t, const Hash& codeHash,
                                   std::span<const uint8_t> code) {
  codeUpdates_.insert_or_assign(addressHash, Bytes(code.begin(), code.end()));
  if (trace_)
    fmt::print("Stateless: UpdateAccountCode {:x} codeHash {:x}\n", addressHash, codeHash);
  return Error();
}

Error Stateless::WriteAccountStorage(const Context&, const Address& address, uint64_t,
                                     const Hash& key, const Hash&, const Hash& value) {
  auto [addrHash, err] = addressHash(address);
  if (err) return err;
  Slots& slots = storageUpdates_[addrHash];
  auto [seckey, kerr] = keyHash(key);
  if (kerr) return kerr;
  // The last write of a slot wins. A zero is kept as a value here and becomes a deletion in
  // CheckRoot.
  slots.insert_or_assign(seckey, value);
  if (trace_) {
    fmt::print("Stateless: WriteAccountStorage {:x} key {:x} val {:x}\n", address, key, value);
  }
  return Error();
}

Error Stateless::CreateContract(const Address& address) {
  auto [addrHash, err] = addressHash(address);
  if (err) return err;
  if (trace_) fmt::print("Stateless: CreateContract {:x} hash {:x}\n", address, addrHash);
  // This mark makes CheckRoot clear the address's old storage before the new slots go in, and it
  // outweighs a mark in deleted_.
  created_.insert(addrHash);
  return Error();
}

Error Stateless::checkReachable() {
  // The trie stops the process on a write through a hash node, so a witness
  // that lacks what the block wrote must fail here, before anything changes.
  auto blocked = [&](std::span<const uint8_t> contract, std::span<const uint8_t> key) {
    // Accounts are checked with an empty contract and their 32-byte hash, slots with the address
    // hash and the full 64-byte key.
    return t_->NeedResolution(contract, key).first;
  };
  auto accountError = [](const Hash& addrHash) {
    return Errorf("could not apply the writes of account {:x}: not in the witness", addrHash);
  };
  for (const Hash& h : created_)
    if (blocked({}, h.View())) return accountError(h);
  for (const auto& [h, acc] : accountUpdates_)
    if (blocked({}, h.View())) return accountError(h);
  // Created addresses were already checked in the first loop.
  for (const Hash& h : deleted_)
    if (!created_.contains(h) && blocked({}, h.View())) return accountError(h);
  for (const auto& [h, slots] : storageUpdates_) {
    // A created contract's storage is wiped before its slots are applied.
    if (created_.contains(h) || deleted_.contains(h)) continue;
    for (const auto& [keyHash, value] : slots) {
      if (blocked(h.View(), StorageKey(h, keyHash).view())) {
        return Errorf(
            "could not apply the write of storage item {:x} in account {:x}: not in the "
            "witness",
            keyHash, h);
      }
    }
  }
  return Error();
}

Error Stateless::CheckRoot(const Hash& expected) {
  if (Error err = checkReachable()) return err;
  // Gives null both for an account without an update and for one marked for deletion, so a root is
  // set just on records that remain.
  auto presentRecord = [&](const Hash& h) -> Account* {
    auto it = accountUpdates_.find(h);
    return it == accountUpdates_.end() ? nullptr : it->second.get();
  };
  // Must run before the loops below: the wipe would otherwise take the new contract's own slots
  // with it. The root is reset first so that the account is written with empty storage.
  for (const Hash& h : created_) {
    if (Account* acc = presentRecord(h)) acc->Root = trie::EmptyRoot;
    t_->DeleteSubtree(h.View());
  }
  for (const auto& [h, acc] : accountUpdates_) {
    if (acc != nullptr) {
      t_->UpdateAccount(h.View(), *acc);
    } else {
      t_->Delete(h.View());
    }
  }
  for (const auto& [h, slots] : storageUpdates_) {
    // Slots of an account that was deleted and not created again are not applied, as its storage
    // is wiped below.
    if (deleted_.contains(h) && !created_.contains(h)) continue;
    for (const auto& [keyHash, value] : slots) {
      const StorageKey key(h, keyHash);
      // A zero slot is removed instead of stored; a value of 5 is stored as the single byte 05.
      if (std::span<const uint8_t> v = Trimmed(value); !v.empty()) {
        t_->Update(key.view(), v);
      } else {
        t_->Delete(key.view());
      }
    }
    if (Account* acc = presentRecord(h)) {
      // Read after all slots of this account are in, since an earlier hash would miss some of
      // them. If nothing is found under the address, the root is the empty one.
      auto [found, root] = t_->DeepHash(h.View());
      acc->Root = found ? root : trie::EmptyRoot;
    }
  }
  for (const Hash& h : deleted_) {
    // A created contract had its old storage wiped in the first loop and its new slots applied
    // since; wiping again would lose them. So delete, create, write slot 1 ends with slot 1 alone.
    if (created_.contains(h)) continue;
    if (Account* acc = presentRecord(h)) acc->Root = trie::EmptyRoot;
    t_->DeleteSubtree(h.View());
  }
  const Hash root = t_->Hash();
  if (root == expected) {
    // The writes are now part of the trie and must not be applied again with the next block.
    // codeUpdates_ is kept, because the trie did not receive that code and later reads still need
    // it.
    storageUpdates_ = {};
    accountUpdates_ = {};
    deleted_ = {};
    created_ = {};
    return Error();
  }
  // The dump shows the trie with the writes applied. The gathered writes are not cleared on this
  // path.
  dumpTrie(*t_, blockNr_);
  return Error::Make<RootMismatchError>(root, expected);
}

std::string RootMismatchError::Message() const {
  return fmt::format("final root: {:x}, expected: {:x}", Root, Expected);
}

}  // namespace state::core::state
