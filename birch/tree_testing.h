// Test helpers that put keys straight into a transaction's root bucket and
// read its plain values back, through the bucket API. Test-only; new tests
// use Bucket and Cursor directly (store_testing.h).
#pragma once

#include <map>
#include <string>

#include "birch/bucket.h"
#include "birch/fatal.h"
#include "birch/keys.h"
#include "birch/tx.h"

namespace state::birch::testing {

// Puts key -> value into tx's root bucket; a failure is a store assertion.
inline void TreePut(Tx& tx, const std::string& key, const std::string& value) {
  if (Error err = tx.RootBucket().Put(AsBytes(key), AsBytes(value))) {
    AssertFailedf("put {}: {}", key, err.Message());
  }
}

// Every plain key and value of tx's root bucket.
inline std::map<std::string, std::string> TreeContents(Tx& tx) {
  std::map<std::string, std::string> out;
  Cursor c = tx.RootBucket().Cursor();
  for (KeyValue kv = c.First(); kv.first; kv = c.Next()) {
    if (kv.second)
      out[std::string(kv.first->begin(), kv.first->end())] =
          std::string(kv.second->begin(), kv.second->end());
  }
  return out;
}

}  // namespace state::birch::testing
