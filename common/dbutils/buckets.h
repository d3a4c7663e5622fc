// The names of every top-level bucket and fixed key of the database.
//
// Every package that touches the database takes its bucket names from here,
// so the layout of a file is named in one place. The names are constant-
// initialised byte strings (safe to use from any start-up code) and never
// change; the bytes are part of the file format.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace state::common::dbutils {

// Current state: address hash -> account storage encoding; 72-byte composite
// storage key -> slot value without leading zero bytes.
inline constexpr std::string_view CurrentStateBucket = "CST";
// Address hash -> history index of the blocks whose account change set holds it.
inline constexpr std::string_view AccountsHistoryBucket = "hAT";
// Address hash + slot-key hash -> history index of the blocks that changed the slot.
inline constexpr std::string_view StorageHistoryBucket = "hST";
// Code hash -> contract code.
inline constexpr std::string_view CodeBucket = "CODE";
// Storage prefix (address hash, inverted incarnation) -> code hash of that contract life.
inline constexpr std::string_view ContractCodeBucket = "contractCode";
// EncodeTimestamp(block) -> account change set of that block.
inline constexpr std::string_view AccountChangeSetBucket = "ACS";
// EncodeTimestamp(block) -> storage change set of that block.
inline constexpr std::string_view StorageChangeSetBucket = "SCS";
// Compressed branch prefix -> hash of the branch node.
inline constexpr std::string_view IntermediateTrieHashBucket = "iTh";
inline constexpr std::string_view DatabaseVerisionKey = "DatabaseVersion";
// Bucket and key of the same name -> hash of the head header / block / fast block.
inline constexpr std::string_view HeadHeaderKey = "LastHeader";
inline constexpr std::string_view HeadBlockKey = "LastBlock";
inline constexpr std::string_view HeadFastBlockKey = "LastFast";
inline constexpr std::string_view FastTrieProgressKey = "TrieSync";
// HeaderKey -> header RLP, HeaderTDKey -> total difficulty RLP, HeaderHashKey -> canonical hash.
inline constexpr std::string_view HeaderPrefix = "h";
inline constexpr std::string_view HeaderTDSuffix = "t";
inline constexpr std::string_view HeaderHashSuffix = "n";
// Header hash -> block number (8 bytes big-endian).
inline constexpr std::string_view HeaderNumberPrefix = "H";
inline constexpr std::string_view BlockBodyPrefix = "b";
inline constexpr std::string_view BlockReceiptsPrefix = "r";
// Transaction hash -> block number, big-endian without leading zeros.
inline constexpr std::string_view TxLookupPrefix = "l";
inline constexpr std::string_view BloomBitsPrefix = "B";
// Keccak-256 hash -> its preimage.
inline constexpr std::string_view PreimagePrefix = "secure-key-";
// Genesis hash -> chain configuration JSON.
inline constexpr std::string_view ConfigPrefix = "ethereum-config-";
inline constexpr std::string_view BloomBitsIndexPrefix = "iB";
// Bucket and key of the same name -> last pruned block, 8 bytes little-endian.
inline constexpr std::string_view LastPrunedBlockKey = "LastPrunedBlock";
// Created by its writers when first needed; not in Buckets.
inline constexpr std::string_view DatabaseInfoBucket = "DBINFO";
// A key of DatabaseInfoBucket: the name of the last database migration applied.
inline constexpr std::string_view LastAppliedMigration = "lastAppliedMigration";
// A key of DatabaseInfoBucket: while the change-set split runs, the key of
// the next old change-set record still to be moved.
inline constexpr std::string_view LastBatchKeyForSplitChangesetMigration =
    "lastBatchKeyForSplitChangesetMigration";
// The single change-set bucket of the older layout: EncodeTimestamp(block)
// followed by "hAT" or "hST" -> that block's change set in the generic
// encoding. Only the migration that splits it reads it; not in Buckets.
inline constexpr std::string_view ChangeSetBucket = "ChangeSet";
// A key of DatabaseInfoBucket: the block whose state a replay's state file
// holds, its number (8 bytes big-endian) and its hash.
inline constexpr std::string_view StateHeadKey = "stateHead";

// The buckets every newly opened database gets, in this order.
inline constexpr std::array<std::string_view, 25> Buckets = {
    CurrentStateBucket,  AccountsHistoryBucket,  StorageHistoryBucket,   CodeBucket,
    ContractCodeBucket,  AccountChangeSetBucket, StorageChangeSetBucket, IntermediateTrieHashBucket,
    DatabaseVerisionKey, HeadHeaderKey,          HeadBlockKey,           HeadFastBlockKey,
    FastTrieProgressKey, HeaderPrefix,           HeaderTDSuffix,         HeaderHashSuffix,
    HeaderNumberPrefix,  BlockBodyPrefix,        BlockReceiptsPrefix,    TxLookupPrefix,
    BloomBitsPrefix,     PreimagePrefix,         ConfigPrefix,           BloomBitsIndexPrefix,
    LastPrunedBlockKey,
};

// The bytes of a name, for interfaces that take byte strings. The view refers
// to the name's static storage and is valid for the life of the program.
inline std::span<const uint8_t> NameBytes(std::string_view name) {
  return {reinterpret_cast<const uint8_t*>(name.data()), name.size()};
}

}  // namespace state::common::dbutils
