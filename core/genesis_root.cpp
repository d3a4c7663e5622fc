// The state root of a genesis allocation, by the hash builder over the
// sorted key hashes: no state objects, journal, buffers or trie. The items
// go to the builder in the order the root calculation of a modified trie
// gives them (an account's code hash, its storage trie, then the account
// leaf once the next key is known), so the two agree node for node.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/genesis.h"
#include "core/genesis_trie.h"
#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/rlphacks/bytes.h"

namespace state::core {

namespace genesis_trie {

namespace {

constexpr size_t kHexKey = 65;       // 64 nibbles and the terminator
constexpr size_t kAccountPath = 64;  // the nibbles of an account's key hash

template <class Keyed>
void SortByHash(std::vector<Keyed>& keys) {
  std::sort(keys.begin(), keys.end(),
            [](const Keyed& a, const Keyed& b) { return a.hash < b.hash; });
}

// Streams keys[i] (with its successor, when there is one) through step:
// each item is completed once its successor's path is known.
template <class Keyed, class Step>
Error Stream(const std::vector<Keyed>& keys, Step&& step) {
  uint8_t curr[kHexKey], succ[kHexKey];
  if (keys.empty()) return Error();
  trie::keybytesToHexInto(keys[0].hash.View(), succ);
  for (size_t i = 0; i < keys.size(); ++i) {
    std::copy_n(succ, kHexKey, curr);
    std::span<const uint8_t> next;
    if (i + 1 < keys.size()) {
      trie::keybytesToHexInto(keys[i + 1].hash.View(), succ);
      next = std::span<const uint8_t>(succ, kHexKey);
    }
    if (Error err = step(i, std::span<const uint8_t>(curr, kHexKey), next)) return err;
  }
  return Error();
}

// The hash of the builder's top entry: a branch or a root is always hashed,
// an embedded leaf is hashed here.
Hash TopHash(const trie::HashBuilder& hb) {
  const uint8_t* top = hb.hashStack.data() + hb.hashStack.size() - trie::hashStackStride;
  Hash h;
  if (top[0] == 0x80 + common::kHashLength) {
    std::copy_n(top + 1, common::kHashLength, h.data());
    return h;
  }
  const size_t len = static_cast<size_t>(top[0] - 0xC0) + 1;
  return Hash(crypto::keccak::Keccak256(std::span<const uint8_t>(top, len)));
}

}  // namespace

std::vector<Account> SortedAccounts(const GenesisAlloc& alloc) {
  std::vector<Account> accounts;
  accounts.reserve(alloc.size());
  for (const auto& entry : alloc)
    accounts.push_back(Account{Hash(crypto::keccak::Keccak256(entry.first.View())), &entry});
  SortByHash(accounts);
  return accounts;
}

void SortedSlots(const GenesisAccount& account, std::vector<Slot>& out) {
  out.clear();
  for (const auto& entry : account.Storage) {
    if (entry.second == Hash()) continue;
    out.push_back(Slot{Hash(crypto::keccak::Keccak256(entry.first.View())), &entry});
  }
  SortByHash(out);
}

bool IsContract(const GenesisAccount& account) {
  return !account.Code.empty() || !account.Storage.empty();
}

std::span<const uint8_t> StoredValue(const Hash& value) {
  std::span<const uint8_t> v = value.View();
  while (!v.empty() && v.front() == 0) v = v.subspan(1);
  return v;
}

std::pair<Hash, Error> Root(const std::vector<Account>& accounts, const Visitor* visitor) {
  trie::HashBuilder hb;
  const trie::HashOnlyFunc hashOnly = [](std::span<const uint8_t>) { return true; };
  const bool branches = visitor != nullptr && visitor->branch;
  // A storage node's path starts with its account's nibbles.
  uint8_t path[kAccountPath + kHexKey];
  size_t owner = SIZE_MAX;
  const trie::BranchDoneFunc accountBranch = [&](std::span<const uint8_t> prefix) {
    visitor->branch(prefix, TopHash(hb), SIZE_MAX);
    return Error();
  };
  const trie::BranchDoneFunc storageBranch = [&](std::span<const uint8_t> prefix) {
    std::copy(prefix.begin(), prefix.end(), path + kAccountPath);
    visitor->branch(std::span<const uint8_t>(path, kAccountPath + prefix.size()), TopHash(hb),
                    owner);
    return Error();
  };
  std::vector<uint16_t> groups, slotGroups;
  std::vector<Slot> slots;
  trie::GenStructStepAccountData data;
  trie::GenStructStepLeafData leaf;
  Error err = Stream(accounts, [&](size_t i, std::span<const uint8_t> curr,
                                   std::span<const uint8_t> succ) -> Error {
    const GenesisAccount& account = accounts[i].entry->second;
    data.FieldSet = trie::AccountFieldSetNotContract;
    data.Balance = account.Balance;
    data.Nonce = account.Nonce;
    data.Incarnation = IsContract(account) ? 1 : 0;
    if (!account.Code.empty()) {
      if (Error e = hb.hash(Hash(crypto::keccak::Keccak256(account.Code)))) return e;
      data.FieldSet |= trie::AccountFieldCodeHashOnly;
    }
    SortedSlots(account, slots);
    if (!slots.empty()) {
      slotGroups.clear();
      owner = i;
      std::copy_n(curr.begin(), kAccountPath, path);
      Error e = Stream(slots, [&](size_t j, std::span<const uint8_t> c,
                                  std::span<const uint8_t> n) -> Error {
        trie::rlphacks::RlpSerializableBytes v(StoredValue(slots[j].entry->second));
        leaf.Value = &v;
        return trie::GenStructStep(hashOnly, c, n, hb, leaf, slotGroups, false,
                                   branches ? &storageBranch : nullptr);
      });
      if (e) return e;
      if (visitor != nullptr && visitor->storageRoot) visitor->storageRoot(i, TopHash(hb), slots);
      data.FieldSet |= trie::AccountFieldRootOnly;
    }
    return trie::GenStructStep(hashOnly, curr, succ, hb, data, groups, false,
                               branches ? &accountBranch : nullptr);
  });
  if (err) return {Hash(), err};
  return {hb.hasRoot() ? hb.rootHash() : trie::EmptyRoot, Error()};
}

}  // namespace genesis_trie

std::pair<Hash, Error> GenesisStateRoot(const GenesisAlloc& alloc) {
  return genesis_trie::Root(genesis_trie::SortedAccounts(alloc), nullptr);
}

}  // namespace state::core
