// Block 0's state written straight from the genesis record: the buckets a
// commit through the states fills, and the intermediate hashes the unloading
// of its whole trie leaves, produced in key order from one pass of the hash
// builder. Nothing holds a state object, a trie node or a batch entry per
// account, so a genesis of millions of accounts is stored in the memory of
// its record, its sorted key hashes and the store's own transaction.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/genesis.h"
#include "core/genesis_trie.h"
#include "core/state/intermediate_hashes.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/sorted_load.h"

namespace state::core {

namespace {

namespace dbutils = common::dbutils;
using genesis_trie::Account;
using genesis_trie::Slot;

constexpr uint64_t kIncarnation = 1;  // every contract of a genesis is in its first life

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

struct CachedHash {
  ethdb::Bytes key;
  Hash hash;
};

// An account with non-zero slots, as the hash builder's pass sorted them:
// read by every bucket that holds slots.
struct Stored {
  size_t account;  // index in the sorted accounts
  std::vector<Slot> slots;
  Hash root;  // its storage root
};

// What the pass of the hash builder leaves for the buckets.
struct Trie {
  Hash root;
  // The accounts with non-zero slots, in key order.
  std::vector<Stored> stored;
  // The "iTh" entries, in key order.
  std::vector<CachedHash> cached;
};

std::pair<Trie, Error> BuildTrie(const std::vector<Account>& accounts) {
  Trie out;
  genesis_trie::Visitor visitor;
  visitor.storageRoot = [&](size_t i, const Hash& root, std::span<const Slot> slots) {
    out.stored.push_back(Stored{i, std::vector<Slot>(slots.begin(), slots.end()), root});
  };
  // An unloaded branch leaves its hash under its path, except at the root
  // and at odd depths.
  visitor.branch = [&](std::span<const uint8_t> path, const Hash& hash, size_t owner) {
    if (path.empty() || path.size() % 2 == 1) return;
    const uint64_t incarnation = owner == SIZE_MAX ? 0 : kIncarnation;
    out.cached.push_back(CachedHash{state::IntermediateHashKey(path, incarnation), hash});
  };
  auto [root, err] = genesis_trie::Root(accounts, &visitor);
  if (err) return {std::move(out), err};
  out.root = root;
  std::sort(out.cached.begin(), out.cached.end(), [](const CachedHash& a, const CachedHash& b) {
    const int c = std::memcmp(a.key.data(), b.key.data(), std::min(a.key.size(), b.key.size()));
    return c < 0 || (c == 0 && a.key.size() < b.key.size());
  });
  return {std::move(out), Error()};
}

// The plain state: each account's record, then its non-zero slots.
Error WriteAccounts(ethdb::SortedLoad& load, const std::vector<Account>& accounts,
                    const std::vector<Stored>& stored) {
  const ethdb::ByteView bucket = Name(dbutils::CurrentStateBucket);
  std::vector<uint8_t> record;
  auto st = stored.begin();
  for (size_t i = 0; i < accounts.size(); ++i) {
    const GenesisAccount& a = accounts[i].entry->second;
    types::accounts::Account acc;
    acc.Initialised = true;
    acc.Nonce = a.Nonce;
    acc.Balance = a.Balance;
    if (genesis_trie::IsContract(a)) acc.Incarnation = kIncarnation;
    if (!a.Code.empty()) acc.CodeHash = Hash(crypto::keccak::Keccak256(a.Code));
    const bool withSlots = st != stored.end() && st->account == i;
    if (withSlots) acc.Root = st->root;
    record.resize(acc.EncodingLengthForStorage());
    acc.EncodeForStorage(record);
    const Hash& addrHash = accounts[i].hash;
    if (Error err = load.Put(bucket, addrHash.View(), record)) return err;
    if (!withSlots) continue;
    for (const Slot& s : (st++)->slots) {
      const ethdb::Bytes key =
          dbutils::GenerateCompositeStorageKey(addrHash.View(), kIncarnation, s.hash.View());
      if (Error err = load.Put(bucket, key, genesis_trie::StoredValue(s.entry->second))) return err;
    }
  }
  return Error();
}

// Each code once under its hash, and each contract's code hash under its
// storage prefix.
Error WriteCode(ethdb::SortedLoad& load, const std::vector<Account>& accounts) {
  std::vector<std::pair<Hash, const std::vector<uint8_t>*>> codes;
  for (const Account& account : accounts) {
    const std::vector<uint8_t>& code = account.entry->second.Code;
    if (code.empty()) continue;
    const Hash codeHash(crypto::keccak::Keccak256(code));
    codes.emplace_back(codeHash, &code);
    const ethdb::Bytes key = dbutils::GenerateStoragePrefix(account.hash.View(), kIncarnation);
    if (Error err = load.Put(Name(dbutils::ContractCodeBucket), key, codeHash.View())) return err;
  }
  std::sort(codes.begin(), codes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0 && codes[i].first == codes[i - 1].first) continue;
    if (Error err = load.Put(Name(dbutils::CodeBucket), codes[i].first.View(), *codes[i].second))
      return err;
  }
  return Error();
}

// Block 0's change sets: every account and every non-zero slot was absent.
Error WriteChangeSets(ethdb::SortedLoad& load, const std::vector<Account>& accounts,
                      const std::vector<Stored>& stored) {
  const ethdb::Bytes block = dbutils::EncodeTimestamp(0);
  {
    auto cs = common::changeset::NewAccountChangeSet();
    cs.Changes.reserve(accounts.size());
    for (const Account& account : accounts) {
      if (Error err = cs.Add(account.hash.Bytes(), ethdb::Bytes())) return err;
    }
    auto [bytes, err] = common::changeset::EncodeAccounts(cs);
    if (err) return err;
    if (Error perr = load.Put(Name(dbutils::AccountChangeSetBucket), block, bytes)) return perr;
  }
  auto cs = common::changeset::NewStorageChangeSet();
  for (const Stored& st : stored) {
    const Hash& addrHash = accounts[st.account].hash;
    for (const Slot& s : st.slots) {
      Error err = cs.Add(
          dbutils::GenerateCompositeStorageKey(addrHash.View(), kIncarnation, s.hash.View()),
          ethdb::Bytes());
      if (err) return err;
    }
  }
  if (cs.Len() == 0) return Error();
  auto [bytes, err] = common::changeset::EncodeStorage(cs);
  if (err) return err;
  return load.Put(Name(dbutils::StorageChangeSetBucket), block, bytes);
}

// Every account and every non-zero slot changed at block 0.
Error WriteHistory(ethdb::SortedLoad& load, const std::vector<Account>& accounts,
                   const std::vector<Stored>& stored) {
  dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(std::vector<uint8_t>());
  index.Append(0);
  const std::vector<uint8_t>& value = index.Bytes();
  for (const Account& account : accounts) {
    if (Error err = load.Put(Name(dbutils::AccountsHistoryBucket), account.hash.View(), value))
      return err;
  }
  uint8_t key[2 * common::kHashLength];
  for (const Stored& st : stored) {
    std::copy_n(accounts[st.account].hash.data(), common::kHashLength, key);
    for (const Slot& s : st.slots) {
      std::copy_n(s.hash.data(), common::kHashLength, key + common::kHashLength);
      if (Error err = load.Put(Name(dbutils::StorageHistoryBucket), key, value)) return err;
    }
  }
  return Error();
}

// The preimage of every key hash the state holds: the addresses and the
// keys of the non-zero slots.
// The accounts are in key order already: the slot keys, sorted, are merged
// in.
Error WritePreimages(ethdb::SortedLoad& load, const std::vector<Account>& accounts,
                     const std::vector<Stored>& stored) {
  std::vector<const Slot*> slots;
  for (const Stored& st : stored)
    for (const Slot& s : st.slots) slots.push_back(&s);
  std::sort(slots.begin(), slots.end(),
            [](const Slot* a, const Slot* b) { return a->hash < b->hash; });
  const Hash* last = nullptr;
  auto put = [&](const Hash& hash, ethdb::ByteView preimage) -> Error {
    if (last != nullptr && *last == hash) return Error();
    last = &hash;
    return load.Put(Name(dbutils::PreimagePrefix), hash.View(), preimage);
  };
  auto slot = slots.begin();
  for (const Account& account : accounts) {
    for (; slot != slots.end() && !(account.hash < (*slot)->hash); ++slot) {
      if (Error err = put((*slot)->hash, (*slot)->entry->first.View())) return err;
    }
    if (Error err = put(account.hash, account.entry->first.View())) return err;
  }
  for (; slot != slots.end(); ++slot) {
    if (Error err = put((*slot)->hash, (*slot)->entry->first.View())) return err;
  }
  return Error();
}

}  // namespace

std::pair<Hash, Error> WriteGenesisState(const GenesisAlloc& alloc, bool history,
                                         ethdb::Database& db) {
  const std::vector<Account> accounts = genesis_trie::SortedAccounts(alloc);
  auto [trie, terr] = BuildTrie(accounts);
  if (terr) return {Hash(), terr};
  const std::vector<Stored>& stored = trie.stored;
  auto [load, lerr] = ethdb::BeginSortedLoad(db);
  if (lerr) return {Hash(), lerr};
  if (Error err = WriteAccounts(*load, accounts, stored))
    return {Hash(), common::errors::Errorf("cannot write state: {}", err)};
  if (Error err = WriteCode(*load, accounts))
    return {Hash(), common::errors::Errorf("cannot write state: {}", err)};
  if (Error err = WritePreimages(*load, accounts, stored))
    return {Hash(), common::errors::Errorf("cannot write state: {}", err)};
  if (Error err = WriteChangeSets(*load, accounts, stored))
    return {Hash(), common::errors::Errorf("cannot write change sets: {}", err)};
  if (history) {
    if (Error err = WriteHistory(*load, accounts, stored))
      return {Hash(), common::errors::Errorf("cannot write history: {}", err)};
  }
  for (const CachedHash& c : trie.cached) {
    if (Error err = load->Put(Name(dbutils::IntermediateTrieHashBucket), c.key, c.hash.View()))
      return {Hash(), err};
  }
  if (Error err = load->Commit()) return {Hash(), err};
  return {trie.root, Error()};
}

}  // namespace state::core
