/*
 * Stores a block's witnesses under a fixed 12-byte key and reads them back by the same key. The
 * writer serialises into memory, commits the value, then records its length in a CSV row; the
 * reader returns the stored bytes undecoded. Both sides build the key with deriveDbKey, so
 * changing its layout makes existing entries unreachable.
 */
#include "cmd/state/stateless/witness_db.h"

#include <string>

#include "common/errors/panic.h"
#include "trie/witness.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

std::array<uint8_t, 12> deriveDbKey(uint64_t blockNumber, uint32_t maxTrieSize) {
  std::array<uint8_t, 12> key;
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(blockNumber >> (8 * i));
  // The lowest byte comes first: block 258 with limit 16 gives 02 01, six zero bytes, then 10 00
  // 00 00. Byte order is therefore not block order, as the key of block 256 (00 01 ...) sorts
  // before that of block 1 (01 00 ...).
  for (int i = 0; i < 4; ++i) key[8 + i] = static_cast<uint8_t>(maxTrieSize >> (8 * i));
  return key;
}

std::pair<std::unique_ptr<WitnessDBWriter>, Error> WitnessDBWriter::New(ethdb::Database& storage,
                                                                        CsvWriter& statsWriter) {
  const std::string header[] = {"blockNum", "maxTrieSize", "witnessesSize"};
  if (Error err = statsWriter.Write(header)) return {nullptr, err};
  return {std::unique_ptr<WitnessDBWriter>(new WitnessDBWriter(storage, statsWriter)), Error()};
}

Error WitnessDBWriter::Upsert(uint64_t blockNumber, uint32_t maxTrieSize,
                              std::span<const trie::Witness> witnesses) {
  std::vector<uint8_t> value;
  common::io::VectorWriter out(value);
  if (Error err = trie::WriteWitnesses(witnesses, out)) {
    return Errorf("error while writing witness to a buffer: {}", err);
  }
  const std::array<uint8_t, 12> key = deriveDbKey(blockNumber, maxTrieSize);
  std::unique_ptr<ethdb::DbWithPendingMutations> batch = storage_.NewBatch();
  if (Error err = batch->Put(ethdb::AsBytes(kWitnessesBucket), key, value)) {
    return Errorf("error while upserting witness: {}", err);
  }
  if (auto [n, err] = batch->Commit(); err) return err;
  // The row follows the commit, so it never describes a witness that failed to be stored. The
  // reverse can happen: if the row fails, an error is returned though the witness stays in the
  // database.
  const std::string row[] = {std::to_string(blockNumber), std::to_string(maxTrieSize),
                             std::to_string(value.size())};
  if (Error err = statsWriter_.Write(row)) return Errorf("error while writing stats: {}", err);
  if (Error err = statsWriter_.Flush()) return Errorf("error while writing stats: {}", err);
  return Error();
}

void WitnessDBWriter::MustUpsert(uint64_t blockNumber, uint32_t maxTrieSize,
                                 std::span<const trie::Witness> witnesses) {
  if (Error err = Upsert(blockNumber, maxTrieSize, witnesses)) common::errors::Fatalf("{}", err);
}

std::pair<std::vector<uint8_t>, Error> WitnessDBReader::GetWitnessesForBlock(uint64_t blockNumber,
                                                                             uint32_t maxTrieSize) {
  // The limit has to match exactly: a witness stored with limit 16 is not found with limit 32.
  const std::array<uint8_t, 12> key = deriveDbKey(blockNumber, maxTrieSize);
  return getter_.Get(ethdb::AsBytes(kWitnessesBucket), key);
}

}  // namespace state::cmd::state::stateless
