/*
 * Each public dump form supplies a collector to one private walk, which hands it the trie's root
 * first and then the accounts of the database's current state.
 */
#include "core/state/dump.h"
#include "core/state/trie_db_state.h"

namespace state::core::state {

Dump TrieDbState::RawDump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages) {
  core::state::Dump d;
  dump(d, excludeCode, excludeStorage, excludeMissingPreimages);
  return d;
}

Bytes TrieDbState::Dump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages) {
  const std::string text = DumpJSON(RawDump(excludeCode, excludeStorage, excludeMissingPreimages));
  return Bytes(text.begin(), text.end());
}

void TrieDbState::IterativeDump(bool excludeCode, bool excludeStorage,
                                bool excludeMissingPreimages, JSONStreamEncoder& enc) {
  iterativeDump c(enc);
  dump(c, excludeCode, excludeStorage, excludeMissingPreimages);
}

void TrieDbState::dump(collector& c, bool excludeCode, bool excludeStorage,
                       bool excludeMissingPreimages) {
  // LastRoot takes the trie mutex itself and releases it on return, so a caller must not hold it,
  // and the walk that follows runs without it.
  c.onRoot(LastRoot());
  // The walk hashes addresses without saving, as HashAddress does then.
  dumpCurrentState(*db_, c, excludeCode, excludeStorage, excludeMissingPreimages);
}

}  // namespace state::core::state
