// A randomised check of batches against direct writes, run over any database
// kind: random puts, deletes and multi-puts with colliding keys over three
// buckets go through a batch (nested in some runs, with commits between) into
// one database and straight into another; batch reads follow a plain map
// model throughout, and both databases hold the same keys and values at the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "ethdb/interface.h"

namespace state::ethdb::testing {

// Byte order without vector's <=>, which trips a false warning of g++ 12.
struct BytesLess {
  bool operator()(const Bytes& a, const Bytes& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};
struct PairLess {
  bool operator()(const std::pair<Bytes, Bytes>& a, const std::pair<Bytes, Bytes>& b) const {
    if (BytesLess()(a.first, b.first)) return true;
    if (BytesLess()(b.first, a.first)) return false;
    return BytesLess()(a.second, b.second);
  }
};

inline std::vector<Value> AsValues(const std::vector<std::optional<Bytes>>& list) {
  std::vector<Value> out;
  for (const auto& b : list) out.push_back(b ? Value(ByteView(*b)) : std::nullopt);
  return out;
}

// Runs the check `runs` times with a printed seed; make_db() returns a
// std::unique_ptr to a new, empty Database.
template <class MakeDb>
void RandomBatchRuns(int runs, const MakeDb& make_db) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const Bytes buckets[] = {Bytes{'C', 'S', 'T'}, Bytes{'C', 'O', 'D', 'E'}, Bytes{'h', 'A', 'T'}};
  for (int run = 0; run < runs; ++run) {
    std::unique_ptr<Database> via_batch_db = make_db(), direct_db = make_db();
    Database& via_batch = *via_batch_db;
    Database& direct = *direct_db;
    std::map<std::pair<Bytes, Bytes>, Bytes, PairLess> model;
    auto outer = via_batch.NewBatch();
    const bool nested = run % 2 == 1;
    std::unique_ptr<DbWithPendingMutations> inner = nested ? outer->NewBatch() : nullptr;
    DbWithPendingMutations& batch = nested ? *inner : *outer;
    auto key = [&] {
      return Bytes{static_cast<uint8_t>(rng() % 8), static_cast<uint8_t>(rng() % 3)};
    };
    for (int step = 0; step < 400; ++step) {
      const Bytes& b = buckets[rng() % 3];
      Bytes k = key();
      switch (rng() % 6) {
        case 0:
        case 1: {
          Bytes v(rng() % 3, static_cast<uint8_t>(step));
          ASSERT_FALSE(batch.Put(b, k, v));
          ASSERT_FALSE(direct.Put(b, k, v));
          model[{b, k}] = v;
          break;
        }
        case 2:
          ASSERT_FALSE(batch.Delete(b, k));
          ASSERT_FALSE(direct.Delete(b, k));
          model.erase({b, k});
          break;
        case 3: {
          // Direct multi-puts need ascending keys per bucket run: one sorted run.
          std::map<Bytes, std::optional<Bytes>, BytesLess> run_entries;
          for (int i = rng() % 4; i >= 0; --i) {
            run_entries[key()] =
                rng() % 3 ? std::optional<Bytes>(Bytes{static_cast<uint8_t>(i)}) : std::nullopt;
          }
          std::vector<std::optional<Bytes>> list;
          for (auto& [rk, rv] : run_entries) {
            list.insert(list.end(), {b, rk, rv});
            if (rv) {
              model[{b, rk}] = *rv;
            } else {
              model.erase({b, rk});
            }
          }
          ASSERT_FALSE(batch.MultiPut(AsValues(list)).second);
          ASSERT_FALSE(direct.MultiPut(AsValues(list)).second);
          break;
        }
        case 4:
          if (rng() % 8 == 0) {
            ASSERT_FALSE(batch.Commit().second);
            if (nested && rng() % 2) {
              ASSERT_FALSE(outer->Commit().second);
            }
          }
          break;
        default: {
          auto it = model.find({b, k});
          auto [v, err] = batch.Get(b, k);
          if (it == model.end()) {
            ASSERT_EQ(err, ErrKeyNotFound);
          } else {
            ASSERT_FALSE(err);
            ASSERT_EQ(v, it->second);
          }
          // Has is also true for a pending deletion, so only presence is certain.
          if (it != model.end()) {
            ASSERT_TRUE(batch.Has(b, k).first);
          }
        }
      }
    }
    ASSERT_FALSE(batch.Commit().second);
    if (nested) {
      ASSERT_FALSE(outer->Commit().second);
    }
    ASSERT_EQ(via_batch.Keys().first, direct.Keys().first);
    for (const auto& [bk, v] : model) ASSERT_EQ(via_batch.Get(bk.first, bk.second).first, v);
  }
}

}  // namespace state::ethdb::testing
