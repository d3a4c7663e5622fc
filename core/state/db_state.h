// DbState: the state as it stood at the end of one block, read straight from
// the database through the history indexes and change sets, without a trie.
// Block re-execution reads it through the four StateReader operations; the
// walks give the accounts and one account's storage in hash order as of the
// block.
//
// A DbState of block B reads the state after B, which is the database's view
// "as of block B + 1" (ethdb/history.h): every historical read and walk asks
// for B + 1.
//
// Absence. A missing key (ethdb::ErrKeyNotFound) and an absent or empty
// value read as a missing account or slot; any other failure of the lookup
// is returned, so that a caller comparing change sets sees a damaged history
// instead of a state with that account missing.
//
// Writes. Only storage writes are kept, in a per-address overlay that
// ForEachStorage lays over the stored storage; CreateContract drops an
// address's overlay. The reads never consult it, and the other writers do
// nothing.
//
// Not thread-safe: a DbState and its overlay belong to one thread. The
// database must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/math/bigint.h"
#include "core/state/dump.h"
#include "core/state/interfaces.h"
#include "ethdb/interface.h"
#include "trie/encoding.h"

namespace state::core::state {

// A slot written through a DbState. A cleared slot keeps a zero value, which
// hides the stored slot from ForEachStorage.
struct storageItem {
  Hash key;     // the slot key
  Hash seckey;  // its Keccak-256 hash, the order of the overlay
  Hash value;   // right-aligned; zero for a cleared slot
};

class DbState final : public StateReader, public StateWriter {
 public:
  DbState(ethdb::Getter& db, uint64_t blockNr) : db_(&db), blockNr_(blockNr) {}

  // Every later read and walk sees the state after this block.
  void SetBlockNr(uint64_t blockNr) { blockNr_ = blockNr; }
  // The preimage stored for a hash; empty when the read fails.
  Bytes GetKey(const Hash& hash);

  // StateReader. Storage reads use the incarnation as given. Code never
  // changes under its hash, so code is read from the current state, with the
  // database's error ("db: key not found" for unknown code).
  std::pair<Bytes, Error> ReadAccountCode(const Address& address, const Hash& codeHash) override;
  std::pair<int64_t, Error> ReadAccountCodeSize(const Address& address,
                                                const Hash& codeHash) override;
  std::pair<std::optional<Account>, Error> ReadAccountData(const Address& address) override;
  std::pair<Bytes, Error> ReadAccountStorage(const Address& address, uint64_t incarnation,
                                             const Hash& key) override;

  // StateWriter: only the storage overlay.
  Error CreateContract(const Address& address) override;
  Error DeleteAccount(const Context&, const Address&, const Account&) override { return {}; }
  Error UpdateAccountCode(const Hash&, uint64_t, const Hash&, std::span<const uint8_t>) override {
    return {};
  }
  Error UpdateAccountData(const Context&, const Address&, const Account&,
                          const std::shared_ptr<Account>&) override {
    return {};
  }
  // Keeps {key, Keccak-256 of key, value} in the address's overlay, replacing
  // an item of the same key; incarnation and original are not used.
  Error WriteAccountStorage(const Context& ctx, const Address& address, uint64_t incarnation,
                            const Hash& key, const Hash& original, const Hash& value) override;

  // (address, address hash); the address is nullopt when its preimage is not
  // stored.
  using AccountVisitor = std::function<void(const std::optional<Address>&, const Hash&)>;
  // (slot key, its hash, value). The result is not consulted: the delivery
  // ends at maxResults or at a failed preimage read only.
  using StorageVisitor = std::function<bool(const Hash&, const Hash&, const Hash&)>;
  // (address hash, record); the record is one object reused for every
  // account: copy it to keep it.
  using AccountRangeVisitor = std::function<void(const Hash&, const Account&)>;
  // (slot-key hash, value).
  using StorageRangeVisitor = std::function<void(const Hash&, const common::math::BigInt&)>;

  // The accounts at the block from the address hash start on, in hash
  // order, until maxResults were visited (a limit below 1 still visits one).
  // The slots stored beside the accounts are passed over, not taken for the
  // end of the accounts. A failed walk is logged, not returned.
  void ForEachAccount(std::span<const uint8_t> start, const AccountVisitor& visitor,
                      int maxResults);
  // The non-zero slots of the account's incarnation at the block, with the
  // overlay laid over them (an overlay item replaces a stored slot of the
  // same hash; a zero one hides it), in slot-hash order from start on, at
  // most maxResults. An overlay item keeps the key it was written with (slot
  // 0 included); a stored slot's key is its preimage (its first 32 bytes,
  // left-aligned), and a missing preimage ends the delivery with the read's
  // error after the slots before it. Failures are logged and returned.
  Error ForEachStorage(const Address& address, const Hash& start, const StorageVisitor& visitor,
                       int maxResults);
  // The first maxItems accounts at the block whose address hash begins with
  // the prefix's nibbles (slots passed over as in ForEachAccount). complete:
  // no further account was there. A damaged record ends the walk with its
  // decoding error.
  std::pair<bool, Error> WalkRangeOfAccounts(const trie::Keybytes& prefix, int maxItems,
                                             const AccountRangeVisitor& visitor);
  // The same for the slots of incarnation 1 of an account at the block
  // (later lives are not reached). A slot that did not exist at the block is
  // not visited, as in the other walks.
  std::pair<bool, Error> WalkStorageRange(const Hash& addrHash, const trie::Keybytes& prefix,
                                          int maxItems, const StorageRangeVisitor& visitor);

  // Every account of the database's current state (not the state as of the
  // block); Root stays empty.
  Dump RawDump(bool excludeCode, bool excludeStorage, bool excludeMissingPreimages);
  Dump DefaultRawDump() { return RawDump(false, false, false); }

 private:
  void dump(collector& c, bool excludeCode, bool excludeStorage, bool excludeMissingPreimages);
  // GetAsOf at the block's end, under the absence rule above: an empty
  // value with no error is a missing key.
  std::pair<Bytes, Error> asOf(std::string_view hBucket, std::span<const uint8_t> key);

  ethdb::Getter* db_;
  uint64_t blockNr_;
  std::unordered_map<Address, std::map<Hash, storageItem>> storage_;
};

inline std::unique_ptr<DbState> NewDbState(ethdb::Getter& db, uint64_t blockNr) {
  return std::make_unique<DbState>(db, blockNr);
}

}  // namespace state::core::state
