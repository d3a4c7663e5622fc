// The state root of a genesis allocation, by the hash builder over the
// sorted key hashes: no state objects, journal, buffers or trie. The items
// go to the builder in the order the root calculation of a modified trie
// gives them (an account's code hash, its storage trie, then the account
// leaf once the next key is known), so the two agree node for node.
#include <algorithm>
#include <vector>

#include "core/genesis.h"
#include "crypto/keccak/keccak.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/rlphacks/bytes.h"

namespace state::core {

namespace {

constexpr size_t kHexKey = 65;  // 64 nibbles and the terminator

struct Keyed {
  Hash hash;
  const void* item;
};

void SortByHash(std::vector<Keyed>& keys) {
  std::sort(keys.begin(), keys.end(),
            [](const Keyed& a, const Keyed& b) { return a.hash < b.hash; });
}

// The non-zero slots of an account, hashed and sorted; their values are the
// stored form (leading zero bytes dropped).
void SortedSlots(const GenesisAccount& account, std::vector<Keyed>& out) {
  out.clear();
  for (const auto& entry : account.Storage) {
    const Hash& value = entry.second;
    if (value == Hash()) continue;
    out.push_back(Keyed{Hash(crypto::keccak::Keccak256(entry.first.View())), &entry});
  }
  SortByHash(out);
}

std::span<const uint8_t> StoredValue(const Hash& value) {
  std::span<const uint8_t> v = value.View();
  while (!v.empty() && v.front() == 0) v = v.subspan(1);
  return v;
}

// Streams keys[i] (with its successor, when there is one) through step:
// each item is completed once its successor's path is known.
template <class Step>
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
    if (Error err = step(keys[i], std::span<const uint8_t>(curr, kHexKey), next)) return err;
  }
  return Error();
}

}  // namespace

std::pair<Hash, Error> GenesisStateRoot(const GenesisAlloc& alloc) {
  std::vector<Keyed> accounts;
  accounts.reserve(alloc.size());
  for (const auto& entry : alloc)
    accounts.push_back(Keyed{Hash(crypto::keccak::Keccak256(entry.first.View())), &entry});
  SortByHash(accounts);

  trie::HashBuilder hb;
  const trie::HashOnlyFunc hashOnly = [](std::span<const uint8_t>) { return true; };
  std::vector<uint16_t> groups, slotGroups;
  std::vector<Keyed> slots;
  trie::GenStructStepAccountData data;
  trie::GenStructStepLeafData leaf;
  Error err = Stream(accounts, [&](const Keyed& k, std::span<const uint8_t> curr,
                                   std::span<const uint8_t> succ) -> Error {
    const auto& [address, account] = *static_cast<const GenesisAlloc::value_type*>(k.item);
    data.FieldSet = trie::AccountFieldSetNotContract;
    data.Balance = account.Balance;
    data.Nonce = account.Nonce;
    data.Incarnation = !account.Code.empty() || !account.Storage.empty() ? 1 : 0;
    if (!account.Code.empty()) {
      if (Error e = hb.hash(Hash(crypto::keccak::Keccak256(account.Code)))) return e;
      data.FieldSet |= trie::AccountFieldCodeHashOnly;
    }
    SortedSlots(account, slots);
    if (!slots.empty()) {
      slotGroups.clear();
      Error e = Stream(slots, [&](const Keyed& s, std::span<const uint8_t> c,
                                  std::span<const uint8_t> n) -> Error {
        const Hash& value = static_cast<const std::pair<const Hash, Hash>*>(s.item)->second;
        trie::rlphacks::RlpSerializableBytes v(StoredValue(value));
        leaf.Value = &v;
        return trie::GenStructStep(hashOnly, c, n, hb, leaf, slotGroups, false);
      });
      if (e) return e;
      data.FieldSet |= trie::AccountFieldRootOnly;
    }
    return trie::GenStructStep(hashOnly, curr, succ, hb, data, groups, false);
  });
  if (err) return {Hash(), err};
  return {hb.hasRoot() ? hb.rootHash() : trie::EmptyRoot, Error()};
}

}  // namespace state::core
