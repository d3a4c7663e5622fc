// Where chain data lives in the database and how it is encoded.
//
//   bucket            key                     value
//   "h"               num8 + "n"              canonical hash of that number
//   "h"               num8 + hash             header RLP
//   "h"               num8 + hash + "t"       total difficulty RLP
//   "H"               hash                    block number, 8 bytes big-endian
//   "LastHeader" ...  the bucket's own name   hash of the head header / block / fast block
//   "b"               num8 + hash             body RLP (with senders)
//   "r"               num8 + hash             list of receipts in the stored form
// (num8: the block number as 8 bytes big-endian.)
//
// Reads never fail: a miss, a stored empty value or an undecodable value is
// an empty result; an undecodable one is also logged at level Error with
// "hash" (and "number" where named) and "err". Writes and deletes never
// return: a failure is one Crit record with "err", which ends the process.
// Only WriteHeader, WriteBodyRLP, WriteBody and WriteBlock look at their
// context: a cancelled one makes them return without writing (WriteHeader
// also between its two puts, leaving the number mapping without the header).
//
// The functions keep no state; concurrent use is as safe as the view passed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/context.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/block.h"
#include "core/types/receipt.h"
#include "ethdb/interface.h"
#include "params/config.h"

namespace state::core::rawdb {

using common::math::BigInt;

// Canonical hashes and head markers. Missing: the zero hash; a value of
// another length is right-aligned into 32 bytes.
common::Hash ReadCanonicalHash(ethdb::Getter& db, uint64_t number);
void WriteCanonicalHash(ethdb::Putter& db, const common::Hash& hash, uint64_t number);
void DeleteCanonicalHash(ethdb::Deleter& db, uint64_t number);
// The number of the header with this hash; nothing unless exactly 8 bytes
// are stored.
std::optional<uint64_t> ReadHeaderNumber(ethdb::Getter& db, const common::Hash& hash);
void DeleteHeaderNumber(ethdb::Deleter& db, const common::Hash& hash);
common::Hash ReadHeadHeaderHash(ethdb::Getter& db);
void WriteHeadHeaderHash(ethdb::Putter& db, const common::Hash& hash);
common::Hash ReadHeadBlockHash(ethdb::Getter& db);
void WriteHeadBlockHash(ethdb::Putter& db, const common::Hash& hash);
common::Hash ReadHeadFastBlockHash(ethdb::Getter& db);
void WriteHeadFastBlockHash(ethdb::Putter& db, const common::Hash& hash);

// Headers.
ethdb::Bytes ReadHeaderRLP(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
bool HasHeader(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
std::optional<types::Header> ReadHeader(ethdb::Getter& db, const common::Hash& hash,
                                        uint64_t number);
// Puts the number mapping, then the header, keyed by the header's hash and
// the low 64 bits of its number.
void WriteHeader(const common::Context& ctx, ethdb::Putter& db, const types::Header& header);
// Deletes the header, then its number mapping.
void DeleteHeader(ethdb::Deleter& db, const common::Hash& hash, uint64_t number);

// Bodies. ReadBody caches the stored senders in the transactions.
ethdb::Bytes ReadBodyRLP(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
void WriteBodyRLP(const common::Context& ctx, ethdb::Putter& db, const common::Hash& hash,
                  uint64_t number, std::span<const uint8_t> rlp);
bool HasBody(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
std::optional<types::Body> ReadBody(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
// Fills body's senders from its transactions' caches, then stores it.
void WriteBody(const common::Context& ctx, ethdb::Putter& db, const common::Hash& hash,
               uint64_t number, types::Body& body);
void DeleteBody(ethdb::Deleter& db, const common::Hash& hash, uint64_t number);

// Total difficulty.
std::optional<BigInt> ReadTd(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
void WriteTd(ethdb::Putter& db, const common::Hash& hash, uint64_t number, const BigInt& td);
void DeleteTd(ethdb::Deleter& db, const common::Hash& hash, uint64_t number);

// Receipts. ReadRawReceipts leaves the derived fields zero; ReadReceipts
// derives them from the stored body and fails (nothing, logged) without it.
bool HasReceipts(ethdb::Getter& db, const common::Hash& hash, uint64_t number);
std::optional<types::Receipts> ReadRawReceipts(ethdb::Getter& db, const common::Hash& hash,
                                               uint64_t number);
std::optional<types::Receipts> ReadReceipts(ethdb::Getter& db, const common::Hash& hash,
                                            uint64_t number, const params::ChainConfig& config);
void WriteReceipts(ethdb::Putter& db, const common::Hash& hash, uint64_t number,
                   const types::Receipts& receipts);
void DeleteReceipts(ethdb::Deleter& db, const common::Hash& hash, uint64_t number);

// Blocks: a header and a body. WriteBlock writes no canonical hash, total
// difficulty, receipts or lookups.
std::shared_ptr<types::Block> ReadBlock(ethdb::Getter& db, const common::Hash& hash,
                                        uint64_t number);
void WriteBlock(const common::Context& ctx, ethdb::Putter& db, const types::Block& block);

}  // namespace state::core::rawdb
