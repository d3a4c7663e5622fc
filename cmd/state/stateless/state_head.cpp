/*
 * Records in a database which block its state belongs to, and judges from that record whether a
 * replay can go on from a state file. LookAtStateFile opens the file only long enough to read the
 * record and look for a genesis, then closes it. ResumeRefusal works on that result alone and
 * answers with a refusal text, or an empty string when the replay may proceed.
 */
#include "cmd/state/stateless/state_head.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/dbutils/buckets.h"
#include "core/rawdb/accessors_chain.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

namespace {

constexpr size_t kRecordSize = 8 + common::kHashLength;

ethdb::ByteView Bucket() { return ethdb::AsBytes(common::dbutils::DatabaseInfoBucket); }
ethdb::ByteView Key() { return ethdb::AsBytes(common::dbutils::StateHeadKey); }

}  // namespace

std::optional<StateHead> ReadStateHead(ethdb::Getter& db) {
  auto [value, err] = db.Get(Bucket(), Key());
  // A failed read and a value of the wrong length both count as no head, so the caller cannot tell
  // them apart.
  if (err || value.size() != kRecordSize) return std::nullopt;
  StateHead h;
  for (size_t i = 0; i < 8; ++i) h.number = h.number << 8 | value[i];
  std::memcpy(h.hash.data(), value.data() + 8, common::kHashLength);
  return h;
}

Error WriteStateHead(ethdb::Putter& db, const StateHead& head) {
  uint8_t value[kRecordSize];
  // Big-endian, the order ReadStateHead shifts back in: 269 becomes six zero bytes, 0x01 and 0x0d,
  // and 1 << 8 | 13 gives 269 again.
  for (size_t i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(head.number >> (56 - 8 * i));
  std::memcpy(value + 8, head.hash.data(), common::kHashLength);
  return db.Put(Bucket(), Key(), value);
}

std::pair<StateFileLook, Error> LookAtStateFile(const std::string& path, const CreateDbFunc& open) {
  StateFileLook look;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {look, Error()};
    return {look, Errorf("state file {}: {}", path, std::strerror(errno))};
  }
  if (S_ISDIR(st.st_mode)) {
    return {look, Errorf("the state file {} is a folder: name a file with --statefile", path)};
  }
  // An empty regular file is treated like a missing one and is not opened.
  if (S_ISREG(st.st_mode) && st.st_size == 0) return {look, Error()};
  look.absent = false;
  auto [db, err] = open(path);
  if (err) {
    switch (WhyNotOpened(path, err)) {
      case OpenFailure::kInUse:
        return {look, Errorf("the state file {} is in use by another process", path)};
      case OpenFailure::kNoAccess:
        return {look, Errorf("state file {}: {}", path, err)};
      case OpenFailure::kNotADatabase:
        break;
    }
    return {look, Errorf("the state file {} is not a database ({}): remove it or name another "
                         "with --statefile",
                         path, err)};
  }
  look.head = ReadStateHead(*db);
  look.hasGenesis = core::rawdb::ReadCanonicalHash(*db, 0) != common::Hash();
  db->Close();
  return {look, Error()};
}

std::string ResumeRefusal(const std::string& path, const StateFileLook& look, uint64_t blockNum,
                          bool given) {
  // The block whose state must be present: 13 needs 12. Both 0 and 1 need the genesis, and the
  // test for 0 keeps the subtraction from wrapping around.
  const uint64_t wanted = blockNum == 0 ? 0 : blockNum - 1;
  if (!look.head) {
    // With a genesis in the file, a missing head is accepted for whatever block is wanted.
    if (wanted == 0 || look.hasGenesis) return "";
    return fmt::format(
        "the state file {} {}, so there is no state after block {} to go on from: leave out "
        "--block to start at the genesis, or name that block's state file with --statefile",
        path, look.absent ? "does not exist" : "holds no state", wanted);
  }
  const uint64_t held = look.head->number;
  if (held == wanted) return "";
  if (!given) {
    return fmt::format(
        "the state file {} holds the state after block {}: pass --block {} to go on, or remove "
        "it to start again",
        path, held, held + 1);
  }
  return fmt::format(
      "the state file {} holds the state after block {}, not after block {}: pass --block {} to "
      "go on, or remove it to start again",
      path, held, wanted, held + 1);
}

}  // namespace state::cmd::state::stateless
