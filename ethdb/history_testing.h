// A random history written into a database as the world state writes it, and
// a model of the same history: the current state after every block, the
// change-set rows as written, and the answers reads as of a past block and
// rewinds must give.
//
// Per block (blocks 0 .. Last()), on distinct addresses: account creations,
// updates and deletions; contract creations, also re-creations at an address
// whose earlier life was deleted (a new incarnation, its code hash in
// "contractCode" and its code in "CODE"); storage writes and clears of
// contracts that were neither created nor deleted in that block. Deleting a
// contract clears its storage in the same block, or (with lingering) leaves
// its slots in "CST", so that two lives of one address can sit side by side.
// Every block gets an "ACS" record (also an empty one), "SCS" only blocks
// that changed storage; "hAT"/"hST" get the block appended. Account records
// in the change sets of some addresses omit the code hash, as the record a
// contract's life keeps in "contractCode" restores it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/changeset/account_encoding.h"
#include "common/changeset/change_set.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "core/types/accounts/account.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/batch_random_testing.h"
#include "ethdb/interface.h"

namespace state::ethdb::testing {

namespace hist {

namespace dbutils = common::dbutils;
namespace changeset = common::changeset;
using core::types::accounts::Account;

using Map = std::map<Bytes, Bytes, BytesLess>;
using Entries = std::vector<std::pair<Bytes, Bytes>>;

inline ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

inline Bytes Cat(ByteView a, ByteView b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  for (uint8_t c : a) out.push_back(c);
  for (uint8_t c : b) out.push_back(c);
  return out;
}

inline Bytes Encode(const Account& a) {
  Bytes out(a.EncodingLengthForStorage());
  a.EncodeForStorage(out);
  return out;
}

// Whether k starts with the first `bits` bits of start, told bit by bit.
inline bool SharesBits(ByteView k, ByteView start, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    if (i / 8 >= k.size() || i / 8 >= start.size()) return false;
    const int shift = 7 - static_cast<int>(i % 8);
    if (((k[i / 8] >> shift) & 1) != ((start[i / 8] >> shift) & 1)) return false;
  }
  return true;
}

inline bool KeyLess(ByteView a, ByteView b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

struct Options {
  int blocks = 40;
  int addresses = 24;
  int slots = 6;  // slot-key hashes per address, shared by its lives
  bool lingering = true;
  // Address and slot-key hashes are the Keccak-256 of random 20- and 32-byte
  // preimages, stored in "secure-key-" (Preimage gives them back), for
  // readers that take addresses and slot keys. Addresses then share no
  // leading bytes by design.
  bool preimages = false;
};

class RandomHistory {
 public:
  RandomHistory(Database& db, uint32_t seed, Options opts = {}) : db_(db), rng_(seed), opts_(opts) {
    for (int i = 0; i < opts_.addresses; ++i) {
      Addr a;
      a.hash = opts_.preimages ? Hashed(20) : Random(32);
      // Some addresses share leading bytes, so that prefix walks hold several.
      if (!opts_.preimages && i > 0 && rng_() % 2 == 0) {
        const Bytes& other = addrs_[rng_() % addrs_.size()].hash;
        std::copy_n(other.begin(), 1 + rng_() % 3, a.hash.begin());
      }
      for (int s = 0; s < opts_.slots; ++s)
        a.slots.push_back(opts_.preimages ? Hashed(32) : Random(32));
      a.strip = rng_() % 2 == 0;
      addrs_.push_back(std::move(a));
    }
    snaps_.push_back(Map());  // as of block 0: nothing
    for (int n = 0; n < opts_.blocks; ++n) Block(static_cast<uint64_t>(n));
  }

  uint64_t Last() const { return static_cast<uint64_t>(opts_.blocks - 1); }
  const Map& Current() const { return cst_; }
  // The current state after every block below n.
  const Map& AsOf(uint64_t n) const { return snaps_[std::min<uint64_t>(n, snaps_.size() - 1)]; }

  // Every key worth asking for: accounts and storage keys of every life ever
  // seen, slots of lives never written, and keys that never existed.
  std::vector<Bytes> AccountKeys() const {
    std::vector<Bytes> keys;
    for (const Addr& a : addrs_) keys.push_back(a.hash);
    keys.push_back(Bytes(32, 0xEE));
    return keys;
  }
  std::vector<Bytes> StorageKeys() const {
    std::vector<Bytes> keys;
    for (const Addr& a : addrs_) {
      for (uint64_t inc = 1; inc <= a.lastInc + 1; ++inc) {
        for (const Bytes& s : a.slots)
          keys.push_back(dbutils::GenerateCompositeStorageKey(a.hash, inc, s));
      }
    }
    keys.push_back(Bytes(72, 0xEE));
    return keys;
  }
  // (address, incarnation) of every contract life ever created.
  std::vector<std::pair<Bytes, uint64_t>> Lives() const {
    std::vector<std::pair<Bytes, uint64_t>> out;
    for (const Addr& a : addrs_) {
      for (uint64_t inc = 1; inc <= a.lastInc; ++inc) out.emplace_back(a.hash, inc);
    }
    return out;
  }
  // Addresses whose current storage entries belong to at most one life.
  std::vector<Bytes> OneLifeAddresses() const {
    std::vector<Bytes> out;
    for (const Addr& a : addrs_) {
      std::set<Bytes, BytesLess> lives;
      for (const auto& [k, v] : cst_) {
        if (k.size() == 72 && std::equal(a.hash.begin(), a.hash.end(), k.begin())) {
          lives.insert(Bytes(k.begin() + 32, k.begin() + 40));
        }
      }
      if (lives.size() <= 1) out.push_back(a.hash);
    }
    return out;
  }

  // GetAsOf of an account: the value as of N when the account changed at or
  // after N (empty: it did not exist), else the current value; nullopt: absent.
  std::optional<Bytes> AccountAsOf(const Bytes& addr, uint64_t n) const {
    if (auto it = accBlocks_.find(addr);
        it != accBlocks_.end() && it->second.lower_bound(n) != it->second.end()) {
      return Get(AsOf(n), addr).value_or(Bytes());
    }
    return Get(cst_, addr);
  }
  // GetAsOf of a storage key: storage history does not tell lives apart, so
  // the row written for (address, slot) in the first block >= N, else the
  // current value of the key itself.
  std::optional<Bytes> StorageAsOf(const Bytes& key, uint64_t n) const {
    if (auto it = stoRows_.find(HistoryKey(key)); it != stoRows_.end()) {
      if (auto row = it->second.lower_bound(n); row != it->second.end()) return row->second;
    }
    return Get(cst_, key);
  }

  // WalkAsOf("CST", "hAT"): current keys of the range, storage included, and
  // accounts of the range with history, in key order, with the values above.
  Entries AccountWalk(const Bytes& start, unsigned bits, uint64_t n) const {
    std::set<Bytes, BytesLess> keys;
    auto add = [&](const Bytes& k) {
      if (!KeyLess(k, start) && SharesBits(k, start, bits)) keys.insert(k);
    };
    for (const auto& [k, v] : cst_) add(k);
    for (const auto& [k, blocks] : accBlocks_) add(k);
    Entries out;
    for (const Bytes& k : keys) {
      std::optional<Bytes> v = k.size() == 32 ? AccountAsOf(k, n) : Get(cst_, k);
      if (v) out.emplace_back(k, *v);
    }
    return out;
  }

  // WalkAsOf("CST", "hST") where the range holds one life per address: the
  // union of current 72-byte keys and storage history keys of the range,
  // each reported as (address hash, slot-key hash), ordered by that pair.
  Entries StorageWalk(const Bytes& start, unsigned bits, uint64_t n) const {
    const Bytes hstart = HistoryKey(start);
    const bool whole = bits < 256;
    const unsigned hbits = whole ? bits : bits - 64;
    // pair -> (current value, whether the history side reaches it)
    std::map<Bytes, std::pair<std::optional<Bytes>, bool>, BytesLess> pairs;
    for (const auto& [k, v] : cst_) {
      if (k.size() == 72 && !KeyLess(k, start) && SharesBits(k, start, bits)) {
        pairs[HistoryKey(k)].first = v;
      }
    }
    for (const auto& [h, rows] : stoRows_) {
      if (!KeyLess(h, hstart) && SharesBits(h, hstart, hbits)) pairs[h].second = true;
    }
    Entries out;
    for (const auto& [h, sides] : pairs) {
      if (sides.second) {
        const auto& rows = stoRows_.at(h);
        if (auto row = rows.lower_bound(n); row != rows.end()) {
          out.emplace_back(h, row->second);
          continue;
        }
      }
      if (sides.first) out.emplace_back(h, *sides.first);
    }
    return out;
  }

  // RewindData(from, to): every key changed in blocks to+1 .. from with its
  // value after block `to` as a change set holds it.
  std::map<std::pair<Bytes, Bytes>, Bytes, PairLess> Rewind(uint64_t from, uint64_t to) const {
    std::map<std::pair<Bytes, Bytes>, Bytes, PairLess> out;
    const Map& then = AsOf(to + 1);
    const Bytes hAT(Name(dbutils::AccountsHistoryBucket).begin(),
                    Name(dbutils::AccountsHistoryBucket).end());
    const Bytes hST(Name(dbutils::StorageHistoryBucket).begin(),
                    Name(dbutils::StorageHistoryBucket).end());
    for (uint64_t b = to + 1; b <= from && b <= Last(); ++b) {
      for (const Bytes& a : accChanged_[b]) {
        std::optional<Bytes> v = Get(then, a);
        out.try_emplace({hAT, a}, v ? ChangeSetForm(a, *v) : Bytes());
      }
      for (const Bytes& k : stoChanged_[b])
        out.try_emplace({hST, k}, Get(then, k).value_or(Bytes()));
    }
    return out;
  }

  // The preimage of an address or slot-key hash (Options::preimages).
  std::optional<Bytes> Preimage(const Bytes& hash) const { return Get(preimages_, hash); }
  // The slot-key hashes of an address.
  const std::vector<Bytes>& SlotHashes(const Bytes& addr) const {
    return std::find_if(addrs_.begin(), addrs_.end(), [&](const Addr& a) { return a.hash == addr; })
        ->slots;
  }

  // The storage key without its incarnation.
  static Bytes HistoryKey(ByteView key) {
    return Cat(key.first(std::min<size_t>(32, key.size())),
               key.size() > 40 ? key.subspan(40) : ByteView());
  }

 private:
  struct Addr {
    Bytes hash;
    std::vector<Bytes> slots;
    bool strip = false;    // change-set records of its contracts omit the code hash
    uint64_t lastInc = 0;  // the newest contract life, 0 if none yet
    std::optional<Account> acc;
  };

  Bytes Random(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng_());
    return b;
  }

  // The hash of a new random preimage of n bytes, both kept.
  Bytes Hashed(size_t n) {
    const Bytes pre = Random(n);
    const auto d = crypto::keccak::Keccak256(pre);
    Bytes hash(d.begin(), d.end());
    EXPECT_FALSE(db_.Put(Name(dbutils::PreimagePrefix), hash, pre));
    preimages_[hash] = pre;
    return hash;
  }

  static std::optional<Bytes> Get(const Map& m, const Bytes& k) {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }

  // The record as the account change sets of addr hold it.
  Bytes ChangeSetForm(const Bytes& addr, const Bytes& enc) const {
    Account acc;
    EXPECT_FALSE(acc.DecodeForStorage(enc));
    auto it =
        std::find_if(addrs_.begin(), addrs_.end(), [&](const Addr& a) { return a.hash == addr; });
    if (acc.Incarnation == 0 || !it->strip) return enc;
    acc.CodeHash = core::types::accounts::emptyCodeHash;
    return Encode(acc);
  }

  void Put(DbWithPendingMutations& batch, std::string_view bucket, ByteView k, ByteView v) {
    ASSERT_FALSE(batch.Put(Name(bucket), k, v));
  }

  void Append(DbWithPendingMutations& batch, std::string_view bucket, const Bytes& key,
              uint64_t n) {
    auto [old, err] = batch.Get(Name(bucket), key);
    dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(std::move(old));
    index.Append(n);
    Put(batch, bucket, key, index.Bytes());
  }

  void Block(uint64_t n) {
    auto batch = db_.NewBatch();
    changeset::ChangeSet acs = changeset::NewAccountChangeSet();
    changeset::ChangeSet scs = changeset::NewStorageChangeSet();
    std::vector<size_t> order(addrs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng_);
    const size_t touched = 1 + rng_() % 6;
    accChanged_.emplace_back();
    stoChanged_.emplace_back();
    // An empty block now and then.
    for (size_t t = 0; t < touched && rng_() % 8 != 0; ++t) {
      Addr& a = addrs_[order[t]];
      auto record = [&] {
        const Bytes prev = a.acc ? ChangeSetForm(a.hash, Encode(*a.acc)) : Bytes();
        ASSERT_FALSE(acs.Add(a.hash, prev));
        accChanged_.back().push_back(a.hash);
        Append(*batch, dbutils::AccountsHistoryBucket, a.hash, n);
      };
      auto slot = [&](uint64_t inc, const Bytes& s, std::optional<Bytes> value) {
        const Bytes key = dbutils::GenerateCompositeStorageKey(a.hash, inc, s);
        const Bytes prev = Get(cst_, key).value_or(Bytes());
        ASSERT_FALSE(scs.Add(key, prev));
        stoChanged_.back().push_back(key);
        stoRows_[HistoryKey(key)][n] = prev;
        Append(*batch, dbutils::StorageHistoryBucket, HistoryKey(key), n);
        if (value) {
          cst_[key] = *value;
          Put(*batch, dbutils::CurrentStateBucket, key, *value);
        } else {
          cst_.erase(key);
          ASSERT_FALSE(batch->Delete(Name(dbutils::CurrentStateBucket), key));
        }
      };
      const uint32_t dice = rng_() % 100;
      if (!a.acc) {
        record();
        Account acc;
        acc.Reset();
        acc.Nonce = rng_() % 3;
        acc.Balance = static_cast<uint64_t>(rng_() % 1000000);
        if (a.lastInc > 0 || dice < 50) {
          acc.Incarnation = ++a.lastInc;
          const Bytes code = Random(1 + rng_() % 40);
          const Bytes codeHash = Random(32);
          for (size_t i = 0; i < 32; ++i) acc.CodeHash[i] = codeHash[i];
          Put(*batch, dbutils::ContractCodeBucket,
              dbutils::GenerateStoragePrefix(a.hash, acc.Incarnation), codeHash);
          Put(*batch, dbutils::CodeBucket, codeHash, code);
        }
        a.acc = acc;
      } else if (dice < 15) {
        record();
        const uint64_t inc = a.acc->Incarnation;
        if (inc > 0 && (!opts_.lingering || rng_() % 2 == 0)) {
          for (const Bytes& s : a.slots) {
            if (cst_.count(dbutils::GenerateCompositeStorageKey(a.hash, inc, s)))
              slot(inc, s, std::nullopt);
          }
        }
        a.acc.reset();
      } else if (dice < 60 || a.acc->Incarnation == 0) {
        record();
        a.acc->Nonce += 1;
        a.acc->Balance = static_cast<uint64_t>(rng_() % 1000000);
      } else {
        const uint64_t inc = a.acc->Incarnation;
        const size_t writes = 1 + rng_() % 3;
        std::vector<Bytes> slots = a.slots;
        std::shuffle(slots.begin(), slots.end(), rng_);
        for (size_t w = 0; w < writes; ++w) {
          const Bytes key = dbutils::GenerateCompositeStorageKey(a.hash, inc, slots[w]);
          if (rng_() % 4 == 0) {
            if (cst_.count(key)) slot(inc, slots[w], std::nullopt);
          } else {
            Bytes v = Random(1 + rng_() % 32);
            v[0] |= 1;  // stored without leading zero bytes
            slot(inc, slots[w], v);
          }
        }
      }
      if (a.acc) {
        cst_[a.hash] = Encode(*a.acc);
        Put(*batch, dbutils::CurrentStateBucket, a.hash, cst_[a.hash]);
      } else if (cst_.erase(a.hash)) {
        ASSERT_FALSE(batch->Delete(Name(dbutils::CurrentStateBucket), a.hash));
      }
    }
    for (const Bytes& k : accChanged_.back()) accBlocks_[k].insert(n);
    auto [acsBytes, aerr] = changeset::EncodeAccounts(acs);
    ASSERT_FALSE(aerr);
    Put(*batch, dbutils::AccountChangeSetBucket, dbutils::EncodeTimestamp(n), acsBytes);
    if (scs.Len() > 0) {
      auto [scsBytes, serr] = changeset::EncodeStorage(scs);
      ASSERT_FALSE(serr);
      Put(*batch, dbutils::StorageChangeSetBucket, dbutils::EncodeTimestamp(n), scsBytes);
    }
    ASSERT_FALSE(batch->Commit().second);
    snaps_.push_back(cst_);
  }

  Database& db_;
  std::mt19937 rng_;
  Options opts_;
  std::vector<Addr> addrs_;
  Map cst_;
  Map preimages_;
  std::vector<Map> snaps_;  // snaps_[n]: after every block below n
  std::map<Bytes, std::set<uint64_t>, BytesLess> accBlocks_;
  std::map<Bytes, std::map<uint64_t, Bytes>, BytesLess> stoRows_;  // history key -> block -> row
  std::vector<std::vector<Bytes>> accChanged_, stoChanged_;        // per block
};

}  // namespace hist

}  // namespace state::ethdb::testing
