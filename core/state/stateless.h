// Stateless: the state that proves a block witness sufficient. Reads are
// answered from a trie built from the witness alone (the state before the
// block); writes are only recorded, and CheckRoot applies them all to the
// trie at the end of the block and compares the root with the header's.
//
// Reads never see the recorded writes, except code through codeUpdates: the
// intra-block state keeps by itself what it read and wrote during the block.
// A read the witness cannot answer (a hash node on the way, code not carried)
// is an error, never an absent value; an item the witness proves absent is
// no value and no error. Incarnations play no part here.
//
// Root mismatches leave a dump of the trie, as a witness, in the file named
// "root_<block number>.txt" in the working directory; a dump that cannot be
// written is lost, the error is returned either way.
//
// With trace set, every write (and every code read) prints a line on
// standard output.
//
// Not thread-safe: one thread builds, uses and checks a Stateless.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/state/hash_memo.h"
#include "core/state/interfaces.h"
#include "core/state/maps.h"
#include "trie/trie.h"
#include "trie/witness.h"

namespace state::core::state {

// CheckRoot's finding: the root the witness and the block's writes give is
// not the header's.
class RootMismatchError final : public common::errors::ErrorInfo {
 public:
  RootMismatchError(const Hash& root, const Hash& expected) : Root(root), Expected(expected) {}
  // "final root: <root>, expected: <expected>", hex.
  std::string Message() const override;

  Hash Root;
  Hash Expected;
};

class Stateless final : public StateReader, public StateWriter {
 public:
  // Use NewStateless.
  Stateless(std::unique_ptr<trie::Trie> t, uint64_t blockNr, bool trace)
      : t_(std::move(t)), blockNr_(blockNr), trace_(trace) {}
  Stateless(const Stateless&) = delete;
  Stateless& operator=(const Stateless&) = delete;

  void SetBlockNr(uint64_t blockNr) { blockNr_ = blockNr; }
  uint64_t BlockNr() const { return blockNr_; }
  trie::Trie& GetTrie() { return *t_; }

  // StateReader. ReadAccountCodeSize never prints.
  std::pair<std::optional<Account>, Error> ReadAccountData(const Address& address) override;
  std::pair<Bytes, Error> ReadAccountStorage(const Address& address, uint64_t incarnation,
                                             const Hash& key) override;
  std::pair<Bytes, Error> ReadAccountCode(const Address& address, const Hash& codeHash) override;
  std::pair<int64_t, Error> ReadAccountCodeSize(const Address& address,
                                                const Hash& codeHash) override;

  // StateWriter: each call is recorded, nothing reaches the trie before
  // CheckRoot. UpdateAccountData keeps the record itself (CheckRoot writes
  // its new storage root into it). Every WriteAccountStorage is recorded,
  // also when the value equals the original; zero is recorded as a deletion.
  // DeleteAccount drops the storage recorded for the address so far, so a
  // contract destroyed and created again in the block keeps only the slots
  // written after its re-creation, as the trie-backed state gives it.
  Error UpdateAccountData(const Context& ctx, const Address& address, const Account& original,
                          const std::shared_ptr<Account>& account) override;
  Error DeleteAccount(const Context& ctx, const Address& address, const Account& original) override;
  Error UpdateAccountCode(const Hash& addressHash, uint64_t incarnation, const Hash& codeHash,
                          std::span<const uint8_t> code) override;
  Error WriteAccountStorage(const Context& ctx, const Address& address, uint64_t incarnation,
                            const Hash& key, const Hash& original, const Hash& value) override;
  Error CreateContract(const Address& address) override;

  // Applies the recorded writes to the trie, in order: created contracts
  // lose their storage, accounts are written or removed, storage is applied
  // (except for accounts deleted and not created again) with each written
  // record's storage root refreshed, deleted accounts lose their storage;
  // then the root is compared with expected. Equal: every record but the
  // code is dropped, so the same object can record a following block (and a
  // second check with the same root passes without change). Different:
  // a RootMismatchError ("final root: %x, expected: %x"), the dump file
  // "root_<block>.txt"; the records and the trie's changes stay. A write
  // the witness does not reach (a hash node on its path) fails the check
  // before anything is applied.
  Error CheckRoot(const Hash& expected);

 private:
  // A slot's new value, right-aligned; zero stands for a deletion.
  using Slots = FlatMap<Hash, Hash>;

  // Keccak-256 of an address or a slot key, remembered: a block asks for the
  // same few many times (every read, every write, and again in the
  // end-of-block flush).
  std::pair<Hash, Error> addressHash(const Address& address);
  std::pair<Hash, Error> keyHash(const Hash& key);

  // An error naming the first recorded write whose path in the trie a hash
  // node blocks; nothing is changed.
  Error checkReachable();

  std::unique_ptr<trie::Trie> t_;
  // By address hash.
  FlatMap<Hash, Bytes> codeUpdates_;
  uint64_t blockNr_ = 0;
  // Address hash, then key hash.
  FlatMap<Hash, Slots> storageUpdates_;
  // Null for a deleted account.
  FlatMap<Hash, std::shared_ptr<Account>> accountUpdates_;
  FlatSet<Hash> deleted_;
  FlatSet<Hash> created_;
  bool trace_ = false;
  HashMemo hashes_;
};

// A Stateless over the trie of blockWitness, which must hash to stateRoot
// unless isBinary: else "state root mistmatch when creating Stateless2, got
// %x, expected %x" and the trie dumped into "root_<blockNr>.txt". Errors of
// the trie's construction come back unchanged.
std::pair<std::unique_ptr<Stateless>, Error> NewStateless(const Hash& stateRoot,
                                                          const trie::Witness& blockWitness,
                                                          uint64_t blockNr, bool trace,
                                                          bool isBinary);

}  // namespace state::core::state
