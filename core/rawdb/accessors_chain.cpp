/*
 * Stores and loads headers, bodies, total difficulties, receipts and head markers as single
 * key-value records. Every access ends in the small helpers at the top, where a read error turns
 * into an empty result and a failed write ends the process. Typed reads build on raw ones:
 * ReadBlock joins ReadHeader and ReadBody, and ReadReceipts needs ReadBody to fill in what stored
 * receipts lack. A writer and its reader must pass the same number and hash, since most keys hold
 * both.
 */
#include "core/rawdb/accessors_chain.h"

#include <utility>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "log/log.h"
#include "rlp/rlp.h"

namespace state::core::rawdb {

namespace dbutils = common::dbutils;
using common::errors::Error;
using ethdb::AsBytes;
using ethdb::Bytes;

namespace {

// Callers see no error and judge by the bytes alone, so an unreadable database and a missing key
// look the same to them.
Bytes get(ethdb::Getter& db, std::string_view bucket, std::span<const uint8_t> key) {
  auto [v, err] = db.Get(AsBytes(bucket), key);
  (void)err;  // a miss reads as empty, like a stored empty value
  // The move has to be written out: v is a structured binding, which a return does not move from
  // by itself, so a plain return would copy the bytes.
  return std::move(v);
}

bool has(ethdb::Getter& db, std::string_view bucket, std::span<const uint8_t> key) {
  auto [ok, err] = db.Has(AsBytes(bucket), key);
  // Both parts count: a lookup that failed reads as absent, whatever ok says.
  return ok && !err;
}

void put(ethdb::Putter& db, std::string_view bucket, std::span<const uint8_t> key,
         std::span<const uint8_t> value, log::Message failure) {
  // A set Error converts to true. Crit ends the process, so code that follows a put can rely on
  // the put having succeeded.
  if (Error err = db.Put(AsBytes(bucket), key, value)) log::Crit(failure, "err", err);
}

void del(ethdb::Deleter& db, std::string_view bucket, std::span<const uint8_t> key,
         log::Message failure) {
  if (Error err = db.Delete(AsBytes(bucket), key)) log::Crit(failure, "err", err);
}

// The length is not checked, unlike in ReadHeaderNumber: the stored bytes 01 02 03 give a hash
// that ends in 010203, not the zero hash.
common::Hash readHash(ethdb::Getter& db, std::string_view bucket, std::span<const uint8_t> key) {
  Bytes v = get(db, bucket, key);
  if (v.empty()) return common::Hash();
  return common::BytesToHash(v);
}

}  // namespace

common::Hash ReadCanonicalHash(ethdb::Getter& db, uint64_t number) {
  // Three kinds of record share this bucket and are told apart by their keys: 8 + 1 = 9 bytes for
  // a canonical hash, 8 + 32 = 40 for a header and 41 for a total difficulty.
  return readHash(db, dbutils::HeaderPrefix, dbutils::HeaderHashKey(number));
}

void WriteCanonicalHash(ethdb::Putter& db, const common::Hash& hash, uint64_t number) {
  put(db, dbutils::HeaderPrefix, dbutils::HeaderHashKey(number), hash.View(),
      "Failed to store number to hash mapping");
}

void DeleteCanonicalHash(ethdb::Deleter& db, uint64_t number) {
  del(db, dbutils::HeaderPrefix, dbutils::HeaderHashKey(number),
      "Failed to delete number to hash mapping");
}

std::optional<uint64_t> ReadHeaderNumber(ethdb::Getter& db, const common::Hash& hash) {
  Bytes v = get(db, dbutils::HeaderNumberPrefix, hash.View());
  // The loop below would accept a shorter value and shift the high bytes out of a longer one, so
  // the length is settled first.
  if (v.size() != 8) return std::nullopt;
  uint64_t n = 0;
  // Folds from the most significant byte down: for 00 00 00 00 00 00 01 02, n stays 0 for six
  // bytes, becomes 1, then 1 * 256 + 2 = 258.
  for (uint8_t b : v) n = (n << 8) | b;
  return n;
}

void DeleteHeaderNumber(ethdb::Deleter& db, const common::Hash& hash) {
  del(db, dbutils::HeaderNumberPrefix, hash.View(), "Failed to delete hash to number mapping");
}

common::Hash ReadHeadHeaderHash(ethdb::Getter& db) {
  // The marker's name serves as both bucket and key, so each write replaces the marker before it.
  return readHash(db, dbutils::HeadHeaderKey, AsBytes(dbutils::HeadHeaderKey));
}

void WriteHeadHeaderHash(ethdb::Putter& db, const common::Hash& hash) {
  put(db, dbutils::HeadHeaderKey, AsBytes(dbutils::HeadHeaderKey), hash.View(),
      "Failed to store last header's hash");
}

common::Hash ReadHeadBlockHash(ethdb::Getter& db) {
  return readHash(db, dbutils::HeadBlockKey, AsBytes(dbutils::HeadBlockKey));
}

void WriteHeadBlockHash(ethdb::Putter& db, const common::Hash& hash) {
  put(db, dbutils::HeadBlockKey, AsBytes(dbutils::HeadBlockKey), hash.View(),
      "Failed to store last block's hash");
}

common::Hash ReadHeadFastBlockHash(ethdb::Getter& db) {
  return readHash(db, dbutils::HeadFastBlockKey, AsBytes(dbutils::HeadFastBlockKey));
}

void WriteHeadFastBlockHash(ethdb::Putter& db, const common::Hash& hash) {
  put(db, dbutils::HeadFastBlockKey, AsBytes(dbutils::HeadFastBlockKey), hash.View(),
      "Failed to store last fast block's hash");
}

Bytes ReadHeaderRLP(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  return get(db, dbutils::HeaderPrefix, dbutils::HeaderKey(number, hash));
}

bool HasHeader(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  return has(db, dbutils::HeaderPrefix, dbutils::HeaderKey(number, hash));
}

std::optional<types::Header> ReadHeader(ethdb::Getter& db, const common::Hash& hash,
                                        uint64_t number) {
  Bytes data = ReadHeaderRLP(db, hash, number);
  // Returning before the decoder keeps an ordinary miss from being logged as invalid RLP.
  if (data.empty()) return std::nullopt;
  types::Header h;
  if (Error err = rlp::DecodeBytes(data, &h)) {
    log::Error("Invalid block header RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  return h;
}

void WriteHeader(const common::Context& ctx, ethdb::Putter& db, const types::Header& header) {
  const common::Hash hash = header.Hash();
  // A header without a number is filed under 0; the hash in the key still keeps it apart from
  // other headers there.
  const uint64_t number = header.Number ? header.Number->Uint64() : 0;
  const Bytes encoded = dbutils::EncodeBlockNumber(number);
  if (common::IsCanceled(ctx)) return;
  // This put comes first, so a number from ReadHeaderNumber does not prove that the header itself
  // was stored; ask HasHeader for that.
  put(db, dbutils::HeaderNumberPrefix, hash.View(), encoded,
      "Failed to store hash to number mapping");
  auto [data, err] = rlp::EncodeToBytes(header);
  if (err) log::Crit("Failed to RLP encode header", "err", err);
  if (common::IsCanceled(ctx)) return;
  put(db, dbutils::HeaderPrefix, dbutils::HeaderKey(number, hash), data, "Failed to store header");
}

void DeleteHeader(ethdb::Deleter& db, const common::Hash& hash, uint64_t number) {
  del(db, dbutils::HeaderPrefix, dbutils::HeaderKey(number, hash), "Failed to delete header");
  // Keyed by the hash alone, so the mapping goes whatever number was passed. The block's canonical
  // hash and total difficulty stay and need their own deletes.
  del(db, dbutils::HeaderNumberPrefix, hash.View(), "Failed to delete hash to number mapping");
}

Bytes ReadBodyRLP(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  return get(db, dbutils::BlockBodyPrefix, dbutils::BlockBodyKey(number, hash));
}

void WriteBodyRLP(const common::Context& ctx, ethdb::Putter& db, const common::Hash& hash,
                  uint64_t number, std::span<const uint8_t> rlp) {
  if (common::IsCanceled(ctx)) return;
  put(db, dbutils::BlockBodyPrefix, dbutils::BlockBodyKey(number, hash), rlp,
      "Failed to store block body");
}

bool HasBody(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  return has(db, dbutils::BlockBodyPrefix, dbutils::BlockBodyKey(number, hash));
}

std::optional<types::Body> ReadBody(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  Bytes data = ReadBodyRLP(db, hash, number);
  if (data.empty()) return std::nullopt;
  types::Body body;
  if (Error err = rlp::DecodeBytes(data, &body)) {
    log::Error("Invalid block body RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  body.SendersToTxs();
  return body;
}

void WriteBody(const common::Context& ctx, ethdb::Putter& db, const common::Hash& hash,
               uint64_t number, types::Body& body) {
  // Checked before the senders are filled in, so a call cancelled by now leaves the caller's body
  // as it was. WriteBodyRLP checks again before the put.
  if (common::IsCanceled(ctx)) return;
  // Must precede the encoding, because the senders are part of the encoded body.
  body.SendersFromTxs();
  auto [data, err] = rlp::EncodeToBytes(body);
  if (err) log::Crit("Failed to RLP encode body", "err", err);
  WriteBodyRLP(ctx, db, hash, number, data);
}

void DeleteBody(ethdb::Deleter& db, const common::Hash& hash, uint64_t number) {
  del(db, dbutils::BlockBodyPrefix, dbutils::BlockBodyKey(number, hash),
      "Failed to delete block body");
}

std::optional<BigInt> ReadTd(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  Bytes data = get(db, dbutils::HeaderPrefix, dbutils::HeaderTDKey(number, hash));
  // A stored zero is not a miss: RLP writes the number 0 as the single byte 0x80, so it passes
  // this test and decodes to 0.
  if (data.empty()) return std::nullopt;
  BigInt td;
  if (Error err = rlp::DecodeBytes(data, &td)) {
    log::Error("Invalid block total difficulty RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  return td;
}

void WriteTd(ethdb::Putter& db, const common::Hash& hash, uint64_t number, const BigInt& td) {
  auto [data, err] = rlp::EncodeToBytes(td);
  if (err) log::Crit("Failed to RLP encode block total difficulty", "err", err);
  put(db, dbutils::HeaderPrefix, dbutils::HeaderTDKey(number, hash), data,
      "Failed to store block total difficulty");
}

void DeleteTd(ethdb::Deleter& db, const common::Hash& hash, uint64_t number) {
  del(db, dbutils::HeaderPrefix, dbutils::HeaderTDKey(number, hash),
      "Failed to delete block total difficulty");
}

bool HasReceipts(ethdb::Getter& db, const common::Hash& hash, uint64_t number) {
  return has(db, dbutils::BlockReceiptsPrefix, dbutils::BlockReceiptsKey(number, hash));
}

std::optional<types::Receipts> ReadRawReceipts(ethdb::Getter& db, const common::Hash& hash,
                                               uint64_t number) {
  Bytes data = get(db, dbutils::BlockReceiptsPrefix, dbutils::BlockReceiptsKey(number, hash));
  // An empty receipt list is stored as the byte 0xc0 and comes back as an empty list, which
  // callers must keep apart from nullopt.
  if (data.empty()) return std::nullopt;
  std::vector<types::ReceiptForStorage> stored;
  if (Error err = rlp::DecodeBytes(data, &stored)) {
    log::Error("Invalid receipt array RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  types::Receipts receipts;
  receipts.reserve(stored.size());
  for (auto& r : stored) receipts.push_back(r.receipt());
  return receipts;
}

std::optional<types::Receipts> ReadReceipts(ethdb::Getter& db, const common::Hash& hash,
                                            uint64_t number, const params::ChainConfig& config) {
  auto receipts = ReadRawReceipts(db, hash, number);
  // Receipts are read before the body, so a block that has none returns here without a log record.
  if (!receipts) return std::nullopt;
  auto body = ReadBody(db, hash, number);
  // An undecodable body also lands here after ReadBody has logged it, so that case leaves two
  // records.
  if (!body) {
    log::Error("Missing body but have receipt", "hash", hash, "number", number);
    return std::nullopt;
  }
  // Receipts and transactions are matched by position; three receipts against a body of two
  // transactions fail here.
  if (Error err = receipts->DeriveFields(config, hash, number, body->Transactions)) {
    log::Error("Failed to derive block receipts fields", "hash", hash, "number", number, "err",
               err);
    return std::nullopt;
  }
  return receipts;
}

void WriteReceipts(ethdb::Putter& db, const common::Hash& hash, uint64_t number,
                   const types::Receipts& receipts) {
  std::vector<types::ReceiptForStorage> stored;
  stored.reserve(receipts.size());
  for (const auto& r : receipts) stored.emplace_back(r);
  auto [data, err] = rlp::EncodeToBytes(stored);
  if (err) log::Crit("Failed to encode block receipts", "err", err);
  put(db, dbutils::BlockReceiptsPrefix, dbutils::BlockReceiptsKey(number, hash), data,
      "Failed to store block receipts");
}

void DeleteReceipts(ethdb::Deleter& db, const common::Hash& hash, uint64_t number) {
  del(db, dbutils::BlockReceiptsPrefix, dbutils::BlockReceiptsKey(number, hash),
      "Failed to delete block receipts");
}

std::shared_ptr<types::Block> ReadBlock(ethdb::Getter& db, const common::Hash& hash,
                                        uint64_t number) {
  auto header = ReadHeader(db, hash, number);
  if (!header) return nullptr;
  auto body = ReadBody(db, hash, number);
  if (!body) return nullptr;
  return types::NewBlockWithHeader(*header)->WithBody(body->Transactions, body->Uncles);
}

void WriteBlock(const common::Context& ctx, ethdb::Putter& db, const types::Block& block) {
  // A local body is needed because WriteBody fills in its senders, while block is const.
  types::Body body = block.Body();
  // Body before header: a cancellation in between leaves a body without a header, which ReadBlock
  // reports as null. In the reverse order HasHeader could report a header whose body was never
  // written.
  WriteBody(ctx, db, block.Hash(), block.NumberU64(), body);
  WriteHeader(ctx, db, block.Header());
}

}  // namespace state::core::rawdb
