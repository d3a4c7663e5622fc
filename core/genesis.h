// The genesis record: block 0 of a chain (its header fields, its chain
// configuration and the accounts that exist before any transaction), its JSON
// form (the genesis file), the built-in main-network genesis, and turning a
// record into block 0 and its state, writing both into a chain database and
// choosing the genesis and configuration of an opened database.
//
// Genesis file (keys in this order when written; "*" marks required keys):
//   {"config": {...} | null, "nonce": N, "timestamp": N, "extraData": "0x..",
//    "gasLimit"*: N, "difficulty"*: N, "mixHash": "0x"+64, "coinbase": "0x"+40,
//    "alloc"*: {"<40 hex digits>": account, ...}, "number": N, "gasUsed": N,
//    "parentHash": "0x"+64}
//   account := {"code": "0x..", "storage": {"0x"+64: "0x"+64, ...},
//               "balance"*: N, "nonce": N, "secretKey": "0x.."}
// N is a JSON string holding "0x" hex or decimal digits (written as "0x" hex).
// An account's code, storage, zero nonce and secret key are left out when
// empty. Alloc keys are read with or without "0x"/"0X".
//
// Thread-safety: records are plain values; the database functions use the
// database they are given from the calling thread only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/types/block.h"
#include "ethdb/interface.h"
#include "params/config.h"

namespace state::core {

using common::Address;
using common::Hash;
using common::errors::Error;
using common::math::BigInt;

// A storage key or value of a genesis account in its JSON text form.
// Written as "0x" and 64 lower-case digits. Read: a leading "0x" (lower-case x
// only) is dropped; more than 64 characters is "too many hex characters in
// storage key/value %q"; an odd count or a non-hex character is "invalid hex
// storage key/value %q" (both quoting the text after the prefix); the digits
// fill the low-order end of the 32 bytes.
struct storageJSON {
  Hash value;

  std::string MarshalText() const;
  // On failure value is unchanged.
  Error UnmarshalText(std::string_view text);
};

struct GenesisAccount {
  std::vector<uint8_t> Code;
  std::map<Hash, Hash> Storage;
  BigInt Balance;
  uint64_t Nonce = 0;
  std::vector<uint8_t> PrivateKey;

  friend bool operator==(const GenesisAccount&, const GenesisAccount&) = default;

  std::string MarshalJSON() const;
  // Fields absent from input keep their values; "balance" is required
  // ("missing required field 'balance' for GenesisAccount"). A malformed
  // value leaves the account unchanged.
  Error UnmarshalJSON(std::string_view input);
};

// The accounts of block 0, in address order.
class GenesisAlloc : public std::map<Address, GenesisAccount> {
 public:
  using std::map<Address, GenesisAccount>::map;

  // An object keyed by unprefixed addresses; sorted by address.
  std::string MarshalJSON() const;
  // Replaces the whole map with the accounts of input; on failure the map is
  // unchanged.
  Error UnmarshalJSON(std::string_view input);
};

struct Genesis;

// Block 0 and what building it leaves behind: the trie-backed state of the
// allocation and the intra-block state over it. The states read through the
// database they were built over; an in-memory database or a batch made on the
// caller's behalf is kept here, so the states stay usable while this record
// lives (members are destroyed in reverse order: the states first).
//
// Block 0 needs only the root, which the hash builder gives without any
// state: ToBlock leaves the states to MakeStates, which builds them from the
// record the block came from the first time they are wanted.
struct GenesisBlock {
  std::shared_ptr<types::Block> block;
  std::unique_ptr<ethdb::Database> ownDb;
  std::unique_ptr<state::TrieDbState> tds;
  std::unique_ptr<state::IntraBlockState> ibs;
  // What MakeStates builds from; source is null once the states are made.
  const Genesis* source = nullptr;
  ethdb::Database* stateDb = nullptr;
  bool history = false;

  // Builds tds and ibs (once; later calls do nothing). Errors: the state's,
  // and a state root other than the block's.
  // REQUIRES: the record ToBlock was called on is alive and unchanged, and so
  // is the database it was given.
  Error MakeStates();
};

// The state root of an allocation: the hash builder over the sorted key
// hashes of the accounts and, per account, of its non-zero slots. Errors:
// the builder's.
std::pair<Hash, Error> GenesisStateRoot(const GenesisAlloc& alloc);

struct Genesis {
  // Shared, so that the configuration a setup returns is the record's own.
  std::shared_ptr<params::ChainConfig> Config;
  uint64_t Nonce = 0;
  uint64_t Timestamp = 0;
  std::vector<uint8_t> ExtraData;
  uint64_t GasLimit = 0;
  // Absent: block 0 gets 131072 (also as its stored total difficulty).
  std::optional<BigInt> Difficulty;
  Hash Mixhash;
  Address Coinbase;
  GenesisAlloc Alloc;
  uint64_t Number = 0;
  uint64_t GasUsed = 0;
  Hash ParentHash;

  // The genesis file; "config" is null when there is none.
  std::string MarshalJSON() const;
  // Reads a genesis file. Values are checked first (a malformed one leaves
  // the record unchanged); then fields are copied in field order, and the
  // first absent required one stops the copy with "missing required field
  // '<key>' for Genesis", the fields before it already set. Absent optional
  // fields keep their values. JSON null counts as absent. A negative
  // difficulty or balance is refused ("negative <key> %q"): the stored
  // records cannot hold one.
  // The allocation is read one account at a time, never as a document of
  // the whole file.
  Error UnmarshalJSON(std::string_view input);
  // UnmarshalJSON of the text in, read once from where it stands to the end
  // of the JSON value (and whatever follows it, which must be white space).
  // A read failure sets in's badbit and is returned as an error.
  Error ReadJSON(std::istream& in);

  // Block 0, and its state on demand (GenesisBlock::MakeStates). With db
  // null, a new in-memory database (kept in the result). history switches
  // history writing of the state. A negative balance or difficulty is
  // refused before anything is built.
  // REQUIRES: db, when given, outlives the result's states; this record
  // outlives the result while its states are not made.
  std::pair<GenesisBlock, Error> ToBlock(ethdb::Database* db, bool history) const;

  // Writes block 0 and its state into db: the state (with its change sets,
  // and its history when asked) through one batch, then directly the total
  // difficulty, block, empty receipts, canonical hash, the three head
  // markers and the configuration (AllEthashProtocolChanges when the record
  // has none; its fork order is checked first). Errors: those of ToBlock,
  // "can't commit genesis block with number > 0", the fork order, "cannot
  // write state|change sets|history: <cause>" and the batch's. The result's
  // states read through the committed batch, which it keeps.
  // REQUIRES: db outlives the result's states.
  std::pair<GenesisBlock, Error> Commit(ethdb::Database& db, bool history) const;
  // Commit with the whole trie unloaded, without building any state: writes
  // what Commit followed by CacheGenesisTrie and a commit of the kept batch
  // writes, the allocation's buckets and intermediate hashes straight from
  // this record in key order (WriteGenesisState), then the chain records.
  // The result holds block 0 alone: no states, and MakeStates does nothing.
  // Errors: Commit's.
  std::pair<GenesisBlock, Error> CommitUnloaded(ethdb::Database& db, bool history) const;
  // Commit with history; a failure is Fatal.
  std::shared_ptr<types::Block> MustCommit(ethdb::Database& db) const;
};

// Writes the state of alloc into db as one change (ethdb::BeginSortedLoad):
// the plain state, code, block 0's change sets, the history when asked, and
// the intermediate hashes of the whole trie unloaded; returns the state
// root. Errors: "cannot write state|change sets|history: <cause>", and the
// store's.
std::pair<Hash, Error> WriteGenesisState(const GenesisAlloc& alloc, bool history,
                                         ethdb::Database& db);

// Unloads the whole trie of a genesis that Commit writes, as an eviction
// does: the hashes of its branch nodes go to the intermediate-hash bucket,
// through the batch the states read through. A trie started later from the
// committed root then resolves the state by those hashes, one entry per
// sub-trie off the requested paths, instead of reading every account. After
// Commit, the caller commits g.ownDb again. Does nothing for a genesis that
// was only built (its states read an in-memory database or the caller's).
void CacheGenesisTrie(GenesisBlock& g);

// The main-network genesis: nonce 66, its extra data, gas limit 5000,
// difficulty 17179869184, the main-network configuration and the built-in
// allocation of 8893 funded accounts.
Genesis DefaultGenesisBlock();

// Decodes allocation data: one RLP list of [address as an integer, balance]
// pairs; each address is the integer's big-endian bytes right-aligned in 20
// bytes. Accounts get their balance only. A decoding error is Fatal (the data
// is built in).
GenesisAlloc decodePrealloc(std::span<const uint8_t> data);

// The built-in main-network allocation data, embedded at build time.
std::span<const uint8_t> MainnetAllocData();

// A stored genesis differs from the one given.
class GenesisMismatchError final : public common::errors::ErrorInfo {
 public:
  GenesisMismatchError(const Hash& stored, const Hash& given) : Stored(stored), New(given) {}
  // "database contains incompatible genesis (have <stored>, new <new>)", hex.
  std::string Message() const override;

  Hash Stored;
  Hash New;
};

inline constexpr common::errors::FixedError errGenesisNoConfig{
    "genesis has no chain configuration"};

// What a setup settles: the chain configuration, the genesis hash and, when
// a genesis was built or committed, its block and state.
struct GenesisSetup {
  std::shared_ptr<params::ChainConfig> config;
  Hash hash;
  GenesisBlock genesis;
};

// SetupGenesisBlockWithOverride without overrides.
// unloaded: a genesis written is committed by CommitUnloaded, else by Commit.
std::pair<GenesisSetup, Error> SetupGenesisBlock(ethdb::Database& db, const Genesis* genesis,
                                                 bool history, bool unloaded = false);

// Chooses the genesis and configuration of db. An empty database gets the
// given genesis, or the main-network one, committed. Otherwise a given
// genesis must hash to the stored one (else a GenesisMismatchError, with the
// block and state built for comparison; a match keeps the block alone), and the configuration to use (the
// given one; without a genesis the main-network, Ropsten or all-protocol
// configuration by stored hash) with the overrides applied in place (on the
// given genesis's own configuration) is checked against the stored one at
// the head and written, unless the chain would have to be rewound (the
// ConfigCompatError is returned then) or no genesis was given for a chain
// other than the main network (its stored configuration is kept).
// Overrides: null for none.
std::pair<GenesisSetup, Error> SetupGenesisBlockWithOverride(ethdb::Database& db,
                                                             const Genesis* genesis,
                                                             const BigInt* overrideIstanbul,
                                                             const BigInt* overrideMuirGlacier,
                                                             bool history,
                                                             bool unloaded = false);

}  // namespace state::core
