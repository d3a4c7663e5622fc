/*
 * Turns trie eviction and load events into puts and deletes on one bucket. Both handlers build the
 * key through the same function, so a load removes the entry that the matching unload stored.
 * Paths that are empty or of odd length are dropped before anything is counted or written. The
 * counters tally attempts, since they are raised before the database call and a failed call is
 * just logged.
 */
#include "core/state/intermediate_hashes.h"

#include <array>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/errors/panic.h"
#include "log/logger.h"

namespace state::core::state {

namespace {

struct Counters {
  std::shared_ptr<metrics::Counter> insert = metrics::NewRegisteredCounter("db/ih/insert");
  std::shared_ptr<metrics::Counter> remove = metrics::NewRegisteredCounter("db/ih/delete");
};

// Counted from any thread until exit, so never destroyed.
const Counters& All() {
  static const Counters* c = new Counters();
  return *c;
}

// The root and odd depths never have an entry.
bool Skipped(trie::Path prefix) { return prefix.empty() || prefix.size() % 2 == 1; }

constexpr size_t kAccountKeyBytes = 32;

}  // namespace

const std::shared_ptr<metrics::Counter>& InsertCounter() { return All().insert; }
const std::shared_ptr<metrics::Counter>& DeleteCounter() { return All().remove; }

void Init() { All(); }

ethdb::Bytes IntermediateHashKey(trie::Path prefixAsNibbles, uint64_t incarnation) {
  // Storage paths are at most 64 bytes of address and slot hash packed, plus
  // the terminator nibble pair: no allocation for the packing itself.
  std::array<uint8_t, 80> stack;
  ethdb::Bytes heap;
  // The division drops a trailing odd nibble; both handlers filter out such paths before they get
  // here.
  const size_t n = prefixAsNibbles.size() / 2;
  uint8_t* packed = stack.data();
  if (n > stack.size()) {
    heap.resize(n);
    packed = heap.data();
  }
  // The first nibble of a pair becomes the high half, so {0x0a, 0x0b} packs to the single byte
  // 0xab.
  for (size_t i = 0; i < n; ++i)
    packed[i] = static_cast<uint8_t>((prefixAsNibbles[2 * i] << 4) | (prefixAsNibbles[2 * i + 1] & 0x0f));
  // Exactly 32 bytes is still an account path: 64 nibbles give a plain 32-byte key, and 66 nibbles
  // are the shortest even path that gets an incarnation in its key.
  if (n <= kAccountKeyBytes) return ethdb::Bytes(packed, packed + n);
  if (incarnation == 0) common::errors::Fatal("0 incarnation");
  return common::dbutils::GenerateCompositeStoragePrefix(
      ethdb::ByteView(packed, kAccountKeyBytes), incarnation,
      ethdb::ByteView(packed + kAccountKeyBytes, n - kAccountKeyBytes));
}

void IntermediateHashes::WillUnloadBranchNode(trie::Path prefixAsNibbles,
                                              const common::Hash& nodeHash,
                                              uint64_t incarnation) {
  if (Skipped(prefixAsNibbles)) return;
  InsertCounter()->Inc(1);
  const ethdb::Bytes key = IntermediateHashKey(prefixAsNibbles, incarnation);
  if (common::errors::Error err = putter_->Put(common::dbutils::NameBytes(common::dbutils::IntermediateTrieHashBucket),
                               key, nodeHash.View()))
    log::Warn("could not put intermediate trie hash", "err", err);
}

void IntermediateHashes::BranchNodeLoaded(trie::Path prefixAsNibbles, uint64_t incarnation) {
  if (Skipped(prefixAsNibbles)) return;
  DeleteCounter()->Inc(1);
  const ethdb::Bytes key = IntermediateHashKey(prefixAsNibbles, incarnation);
  if (common::errors::Error err = deleter_->Delete(
          common::dbutils::NameBytes(common::dbutils::IntermediateTrieHashBucket), key))
    log::Warn("could not delete intermediate trie hash", "err", err);
}

}  // namespace state::core::state
