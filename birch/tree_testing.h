// Test helpers that put keys straight into a transaction's root bucket tree
// and read a committed tree back from its pages. Test-only: the bucket and
// cursor operations are the real way in.
#pragma once

#include <map>
#include <string>

#include "birch/fatal.h"
#include "birch/keys.h"
#include "birch/tx.h"

namespace state::birch::testing {

// Puts key -> value into the leaf of tx's root bucket where key belongs.
inline void TreePut(Tx& tx, const std::string& key, const std::string& value) {
  Bucket& b = tx.RootBucket();
  Node* n = b.NodeOf(b.Root(), nullptr);
  ByteView k = tx.Memory().Copy(AsBytes(key));
  ByteView v = tx.Memory().Copy(AsBytes(value));
  for (int depth = 0; !n->is_leaf; ++depth) {
    if (depth > 64) AssertFailed("tree too deep (a cycle of pages)");
    size_t i = 0;
    while (i + 1 < n->inodes.size() && CompareKeys(n->inodes[i + 1].key, k) <= 0) ++i;
    n = n->ChildAt(i);
  }
  n->Put(k, k, v, 0, 0);
}

inline void CollectPage(Tx& tx, Pgid id, std::map<std::string, std::string>& out, int depth = 0) {
  if (depth > 64) AssertFailed("tree too deep (a cycle of pages)");
  PageView p = tx.LookupPage(id);
  ByteView prefix = p.Prefix();
  std::string pre(prefix.begin(), prefix.end());
  for (size_t i = 0; i < p.count(); ++i) {
    if (p.IsLeaf()) {
      auto e = p.Leaf(i);
      out[pre + std::string(e.suffix.begin(), e.suffix.end())] =
          std::string(e.value.begin(), e.value.end());
    } else {
      CollectPage(tx, p.Branch(i).pgid, out, depth + 1);
    }
  }
}

// Every key and value of tx's root bucket, read from the pages.
inline std::map<std::string, std::string> TreeContents(Tx& tx) {
  std::map<std::string, std::string> out;
  CollectPage(tx, tx.RootBucket().Root(), out);
  return out;
}

}  // namespace state::birch::testing
