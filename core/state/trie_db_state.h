// The world state block execution runs against: an in-memory state trie over
// the flat current state of the database. Writes are collected in buffers
// (one per block, or per transaction before Byzantium) and reach the trie
// only when the roots are computed.
//
// One thread drives a state at a time; the buffers and flags are not locked.
// The trie mutex is shared with the states made by WithNewBuffer and is never
// taken while held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/io/io.h"
#include "core/state/buffer.h"
#include "core/state/dump.h"
#include "core/state/hash_memo.h"
#include "core/state/intermediate_hashes.h"
#include "core/state/interfaces.h"
#include "core/state/intra_block_state.h"
#include "ethdb/interface.h"
#include "trie/eviction.h"
#include "trie/hashbuilder.h"
#include "trie/resolve_set.h"
#include "trie/resolver.h"
#include "trie/stateless_resolver.h"
#include "trie/stream.h"
#include "trie/trie.h"

namespace state::core::state {

class DbStateWriter;

class TrieDbState final : public StateReader {
 public:
  // Over the trie of root (zero or the empty root: an empty trie); db must
  // outlive the state and every state made from it.
  TrieDbState(const Hash& root, ethdb::Database& db, uint64_t blockNr);
  TrieDbState(const TrieDbState&) = delete;
  TrieDbState& operator=(const TrieDbState&) = delete;

  void EnablePreimages(bool on) { savePreimages = on; }
  void SetHistorical(bool on) { historical = on; }
  void SetResolveReads(bool on) { resolveReads = on; }
  void SetNoHistory(bool on) { noHistory = on; }

  ethdb::Database& Database() { return *db_; }
  trie::Trie& Trie() { return *t_; }
  trie::Eviction& Eviction() { return *tp_; }
  trie::ResolveSetBuilder& ResolveSetBuilder() { return *resolveSetBuilder_; }

  // Also the eviction's block number.
  void SetBlockNr(uint64_t n);
  uint64_t GetBlockNr() const { return blockNr_.load(std::memory_order_relaxed); }

  // Ends the current buffer (merged into the aggregate, then detached) and
  // opens a new one.
  void StartNewBuffer();

  // A second state over the same trie, mutex, builder and eviction, with one
  // empty buffer and preimages off, for dropping a failed block's changes.
  std::unique_ptr<TrieDbState> WithNewBuffer();

  // The trie's root; the empty-trie root for an empty trie.
  Hash LastRoot();

  // Applies every buffer to the trie in order and returns the root after
  // each; the buffers are dropped, also on failure.
  std::pair<std::vector<Hash>, Error> UpdateStateTrie();

  // Block commit and maintenance (db_state_writer.cpp, trie_db_state_evict.cpp,
  // trie_db_state_unwind.cpp, trie_db_state_dump.cpp).

  // A block writer over this state with a new change-set writer.
  std::unique_ptr<core::state::DbStateWriter> DbStateWriter();
  // Empties the incarnation map and unloads the least recently touched
  // nodes down to MaxTrieCacheSize, then logs "Memory"; print adds progress
  // lines on standard output and accounting checks that stop the process on
  // a mismatch.
  void EvictTries(bool print);
  // The eviction's generations as text; takes no lock.
  std::string TriePruningDebugDump();
  // The encoding of the loaded node with that hash, or empty.
  Bytes GetNodeByHash(const Hash& hash);
  // Takes the state back to the end of block target (at most the state's
  // block): the current state restored from the change sets, the trie
  // following, and the later blocks' change sets and history entries
  // removed; the buffers are dropped. A failure is returned where it
  // happens and leaves what was written before.
  Error UnwindTo(uint64_t target);
  // Every account of the database's current state with the trie's root (see
  // dump.h); damage found on the way is a fatal stop.
  core::state::Dump RawDump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages);
  core::state::Dump DefaultRawDump() { return RawDump(false, false, false); }
  // RawDump as an indented JSON document.
  Bytes Dump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages);
  Bytes DefaultDump() { return Dump(false, false, false); }
  // The stream form: the root, then one value per account.
  void IterativeDump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages,
                     JSONStreamEncoder& enc);

  // Keccak-256 of the address or key (remembered, see hash_memo.h); with
  // save (and preimages on) the preimage is stored under the hash in
  // "secure-key-" unless already there.
  std::pair<Hash, Error> HashAddress(const Address& address, bool save);
  std::pair<Hash, Error> HashKey(const Hash& key, bool save);
  // The stored preimage of hash, empty when absent.
  Bytes GetKey(ethdb::ByteView hash);

  // Reads answer from the trie where it reaches the item, else from the
  // database; with resolveReads they are recorded in the current buffer and
  // the builder. Only a missing key or an empty value is absence: any other
  // database failure is an error.
  std::pair<std::optional<Account>, Error> ReadAccountData(const Address& address) override;
  std::pair<Bytes, Error> ReadAccountStorage(const Address& address, uint64_t incarnation,
                                             const Hash& key) override;
  std::pair<Bytes, Error> ReadAccountCode(const Address& address, const Hash& codeHash) override;
  std::pair<int64_t, Error> ReadAccountCodeSize(const Address& address,
                                                const Hash& codeHash) override;
  // The trie's copy of the account; ok when the trie reached its place.
  std::pair<std::optional<Account>, bool> GetAccount(const Hash& addrHash);
  std::pair<Bytes, Error> ReadCodeByHash(const Hash& codeHash);

  // The incarnation for a contract being created at addrHash: one above the
  // last given since the eviction, else one above the highest with storage,
  // else FirstContractIncarnation.
  std::pair<uint64_t, Error> nextIncarnation(const Hash& addrHash);

  // The trie, then a newline.
  void PrintTrie(common::io::Writer& w);

  // Root calculation.

  // The root the trie would have with the aggregate buffer applied; trie
  // and buffers stay as they are. With trace the two touch counts are
  // printed on standard output.
  std::pair<Hash, Error> CalcTrieRoots(bool trace);

  // The touch lists of the aggregate buffer as the last build left them:
  // account keys sorted ascending (an account deleted and re-created appears
  // twice without values), storage keys sorted ascending, and with values
  // one record per account key (null: deleted) and one value per storage key.
  struct Touches {
    common::Hashes accounts;
    common::StorageKeys storage;
    std::vector<const Account*> accountValues;
    // Only the first storage.size() entries are current; the rest keep
    // their storage for the next build.
    std::vector<Bytes> storageValues;
    // Records with their storage root replaced; the first copiesUsed.
    std::vector<Account> accountCopies;
    size_t copiesUsed = 0;
  };
  const Touches& LastTouches() const { return touches_; }

  // Resolution and witnesses.

  // Loads from the database what the block touched and the trie lacks
  // (accounts, then codes, then storage). With extractWitnesses the
  // witnesses of the loaded sub-tries come back, in the order of the groups.
  std::pair<std::vector<trie::Witness>, Error> ResolveStateTrie(bool extractWitnesses, bool trace);
  // The same from the witnesses stored for the block; codes are not served.
  Error ResolveStateTrieStateless(trie::WitnessStorage& database);
  // The witness of everything touched since the last extraction, taken from
  // the trie as it is (before the root update: the pre-block state). The
  // builder is left empty.
  std::pair<trie::Witness, Error> ExtractWitness(bool trace, bool isBinary);
  // The same for the sub-trie at a nibble prefix.
  std::pair<trie::Witness, Error> ExtractWitnessForPrefix(std::span<const uint8_t> prefix,
                                                          bool trace, bool isBinary);
  // The builder's account and storage touches, which are then emptied.
  std::pair<std::vector<Bytes>, std::vector<Bytes>> ExtractTouches();
  // Resolution without witnesses, then UpdateStateTrie.
  std::pair<std::vector<Hash>, Error> ComputeTrieRoots();

  // The buffers since the last root update, oldest first; the last is current.
  const std::vector<std::shared_ptr<Buffer>>& Buffers() const { return buffers_; }
  Buffer* CurrentBuffer() { return currentBuffer_.get(); }
  Buffer* AggregateBuffer() { return aggregateBuffer_.get(); }

  // Carried for callers; consulted by no operation here.
  bool noHistory = false;
  bool historical = false;
  bool resolveReads = false;
  bool savePreimages = true;

 private:
  TrieDbState() = default;

  void dump(collector& c, bool excludeCode, bool excludeStorage, bool excludeMissingPreimages);
  // Removes block n from the change sets and the history indexes; missing
  // change sets and indexes are nothing to do.
  Error deleteTimestamp(uint64_t n);

  // Merges the current buffer into the aggregate, creating it when absent,
  // without ending the current buffer.
  void mergeCurrentIntoAggregate();
  // The root update under the held trie mutex; backward applies storage only
  // where the trie reaches the slot.
  std::pair<std::vector<Hash>, Error> updateTrieRoots(bool forward);
  void clearUpdates();
  Error savePreimage(bool save, const Hash& hash, ethdb::ByteView preimage);
  std::pair<std::optional<Account>, Error> readAccountDataByHash(const Hash& addrHash);
  std::pair<Bytes, bool> readAccountCodeFromTrie(const Hash& addrHash);
  std::pair<int64_t, bool> readAccountCodeSizeFromTrie(const Hash& addrHash);
  void recordAccountRead(const Hash& addrHash);
  // A database value, with a missing key as an empty one.
  std::pair<Bytes, Error> getOrEmpty(std::string_view bucket, ethdb::ByteView key);
  std::pair<Bytes, Error> getAsOfOrEmpty(std::string_view hBucket, ethdb::ByteView key);

  // Touch building over the aggregate buffer, into touches_. With values
  // the lists are those of the root calculation: a record whose storage
  // changes gets a copy with the empty root, and an account whose storage
  // starts afresh in this run (created, or deleted and written again) gets
  // a copy with the root of its new storage and no storage touches, so that
  // nothing of its old storage is walked.
  void buildStorageTouches(const Buffer& agg, bool withReads, bool withValues);
  void buildAccountTouches(const Buffer& agg, bool withReads, bool withValues);
  // Whether the buffered record stands for storage started afresh.
  static bool freshStorage(const Buffer& agg, const Hash& addrHash, const Account* record);
  // The root of that storage: the slots written after its last wipe, the
  // wipes placed as the root update places them.
  Hash freshStorageRoot(const Hash& addrHash) const;

  // The resolution pass shared by both resolutions: fn is called once per
  // group that needs anything, with the trie mutex held.
  using ResolveFunc = std::function<Error(trie::Resolver&)>;
  Error resolveStateTrieWithFunc(const ResolveFunc& fn);
  // The resolver made on first need, or reset for a new group.
  trie::Resolver& groupResolver(bool accounts);
  // The binary copy of the trie a binary witness is extracted from, limited
  // to what the touches need. REQUIRES: tMu_ held.
  std::unique_ptr<trie::BinaryTrie> binaryCopy(trie::ResolveSetBuilder touches);
  // Hands the collected requests to the resolver (their storage must not
  // move from here to the end of the group).
  Error resolveGroup(bool accounts, const ResolveFunc& fn);
  friend struct TrieDbStatePeer;

  std::shared_ptr<trie::Trie> t_;
  std::shared_ptr<std::mutex> tMu_;
  ethdb::Database* db_ = nullptr;
  std::atomic<uint64_t> blockNr_{0};
  std::vector<std::shared_ptr<Buffer>> buffers_;
  std::shared_ptr<Buffer> aggregateBuffer_;
  std::shared_ptr<Buffer> currentBuffer_;
  std::shared_ptr<trie::ResolveSetBuilder> resolveSetBuilder_;
  std::shared_ptr<trie::Eviction> tp_;
  // Registered with the trie; held by every state sharing it.
  std::shared_ptr<IntermediateHashes> ih_;
  // Scratch of the root calculation, reused so that a block allocates
  // nothing once they have grown.
  trie::Stream newStream_;
  std::unique_ptr<trie::HashBuilder> hashBuilder_ = std::make_unique<trie::HashBuilder>();
  Touches touches_;
  // Requests of the group being resolved; the resolver holds pointers.
  std::vector<trie::ResolveRequest> requests_;
  std::vector<trie::ResolveRequestForCode> codeRequests_;
  std::unique_ptr<trie::Resolver> resolver_;
  // Behind HashAddress and HashKey.
  HashMemo hashes_;

 public:
  // Incarnation last given to a contract created at an address hash since
  // the last eviction.
  FlatMap<Hash, uint64_t> incarnationMap;
};

inline std::unique_ptr<TrieDbState> NewTrieDbState(const Hash& root, ethdb::Database& db,
                                                   uint64_t blockNr) {
  return std::make_unique<TrieDbState>(root, db, blockNr);
}

}  // namespace state::core::state
