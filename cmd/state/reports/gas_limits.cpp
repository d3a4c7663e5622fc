// The gas-limit reporter.
#include "cmd/state/reports/gas_limits.h"

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "cmd/state/reports/csv.h"
#include "cmd/state/reports/walk.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "core/types/block.h"
#include "ethdb/typedbucket/typedbucket.h"
#include "log/log.h"
#include "rlp/rlp.h"

namespace state::cmd::state::reports {

namespace {

namespace dbutils = common::dbutils;
using ethdb::typedbucket::Uint64;

constexpr std::string_view kMainHashes = "gl_main_hashes";
constexpr uint32_t kPrefetch = 10000;
constexpr size_t kNumber = dbutils::kBlockNumberLength;

// Shares its name with the remote View(ctx, db, fn) called below; the arguments tell them apart.
// The result borrows the bytes of s.
ByteView View(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

bool All(ByteView) { return true; }

// Every key of "h" starts with a block number.
bool Numbered(ByteView key) {
  // Both passes ask this before ReadBlockNumber or key.subspan(kNumber), which need those bytes to
  // be there.
  if (key.size() >= kNumber) return true;
  SkipKey(dbutils::HeaderPrefix, key, "shorter than a block number");
  return false;
}

// The keys of b as this transaction sees them. The bucket's statistics
// count only what its pages hold, which leaves out the puts since the last
// commit.
uint64_t KeyCount(birch::Bucket& b) {
  uint64_t n = 0;
  // Walks the whole bucket, so the cost grows with the number of keys. An empty bucket has no
  // first key and gives 0.
  birch::Cursor c = b.Cursor();
  for (auto kv = c.First(); kv.first; kv = c.Next()) ++n;
  return n;
}

}  // namespace

GasLimitReporter::GasLimitReporter(ethdb::KV& remote, birch::DB& local, Options opts)
    : remoteDB_(&remote), progress_(local, {kMainHashes}, std::move(opts)) {
  // Seen through its base, so that the commit template deduces GasLimitRecord and encodes the
  // record, not the reporter.
  const GasLimitRecord& record = *this;
  // The closure keeps this and a reference into the same object, so the reporter must stay at its
  // address. The record is put before the local commit, so that both the saved position and the
  // hashes gathered up to it land in one transaction.
  progress_.Bind([this, &record] {
    commit(kGasLimitKey, progress_.Local().Tx(), record);
    progress_.Local().Commit();
  });
  // Needs progress_ with its open transaction. It also creates "reports_progress", which PutRecord
  // later expects to find.
  restore(kGasLimitKey, progress_.Local().Tx(), static_cast<GasLimitRecord&>(*this));
}

std::unique_ptr<GasLimitReporter> NewGasLimitReporter(const common::Context&, ethdb::KV& remote, birch::DB& local,
                                                      Options opts) {
  // The constructor is private and open to this friend only, so std::make_unique could not call
  // it.
  return std::unique_ptr<GasLimitReporter>(new GasLimitReporter(remote, local, std::move(opts)));
}

// Serves one run per reporter: the rollback at its end leaves no local transaction to work in.
void GasLimitReporter::GasLimits(const common::Context& ctx) {
  progress_.Start();
  RollbackOnExit rollback(progress_);
  // Not a structured binding: the lambdas below capture it.
  std::unique_ptr<CsvFile> csv;
  // Stop throws, so csv is set wherever the code below uses it.
  if (auto [created, cerr] = CsvFile::Create("gas_limits.csv"); cerr) {
    Stop(cerr.Message());
  } else {
    csv = std::move(created);
  }
  std::ostream& out = progress_.Out();
  uint64_t rows = 0;
  bool done = false;
  // Each turn opens one remote transaction. The passes take up their positions from the record's
  // two keys, while rows lives outside the loop and keeps counting across transactions.
  while (!done) {
    View(ctx, *remoteDB_, [&](ethdb::Tx& tx) -> Error {
      if (Error err = NoteHead(tx, StartedWhenBlockNumber)) return err;
      const uint64_t head = StartedWhenBlockNumber;
      out << "Preloading block numbers...\n" << std::flush;
      auto cursor = tx.Bucket(View(dbutils::HeaderPrefix))->Cursor();
      cursor->Prefetch(kPrefetch);
      uint64_t count = 0;
      auto [end1, err1] = RunPass(*cursor, HeaderPrefixKey1, count, progress_, All,
                                  [&](ByteView key, std::optional<ByteView> value) {
                                    if (!Numbered(key)) return true;
                                    // Keys sort by their big-endian number, so the first one above
                                    // the head ends the gathering: with head 4, the first key of
                                    // block 5 does.
                                    if (ReadBlockNumber(key) > head) return false;
                                    if (!dbutils::IsHeaderHashKey(key)) return true;
                                    if (!value || value->size() != dbutils::kHashLength) {
                                      SkipKey(dbutils::HeaderPrefix, key, "canonical hash not 32 bytes");
                                      return true;
                                    }
                                    // Fetched anew for each key: a commit in a progress step
                                    // re-opens the buckets, and a wrapper kept across it would
                                    // refer to an ended transaction.
                                    Uint64 hashes(progress_.Local().Bucket(0));
                                    // Only the key's presence counts; the second pass ignores the
                                    // 0. Putting a hash again after a resumption therefore changes
                                    // nothing.
                                    if (Error err = hashes.Put(*value, 0)) Stopf("progress store: {}", err);
                                    return true;
                                  });
      if (err1 || end1 == PassEnd::kBreak) return PassError(dbutils::HeaderPrefix, err1);
      out << "Preloaded: " << KeyCount(progress_.Local().Bucket(0)) << "\n";

      count = 0;
      auto [end2, err2] = RunPass(*cursor, HeaderPrefixKey2, count, progress_, All,
                                  [&](ByteView key, std::optional<ByteView> value) {
                                    // A number above the head is passed over here and does not end
                                    // the walk.
                                    if (!Numbered(key) || ReadBlockNumber(key) > head) return true;
                                    if (!dbutils::IsHeaderKey(key)) return true;
                                    Uint64 hashes(progress_.Local().Bucket(0));
                                    // A header key without its number is the bare hash, the form
                                    // the first pass stored. Of two headers numbered 2, only the
                                    // one whose hash was gathered gets a row.
                                    auto [zero, canonical, gerr] = hashes.Get(key.subspan(kNumber));
                                    if (gerr) Stopf("progress store: {}", gerr);
                                    if (!canonical) return true;
                                    core::types::Header h;
                                    if (Error derr = rlp::DecodeBytes(value.value_or(ByteView()), &h)) {
                                      // Skipped: the walk goes on with the next key.
                                      log::Error("Invalid block header RLP", "blockNum", rows, "err", derr);
                                      return true;
                                    }
                                    // The longest row is two 20-digit numbers, a comma, a blank
                                    // and a newline: 43 bytes. end.size is the untruncated length,
                                    // so the buffer must hold the longest row.
                                    char line[48];
                                    auto end = fmt::format_to_n(line, sizeof line, "{}, {}\n", rows, h.GasLimit);
                                    if (Error werr = csv->Write(std::string_view(line, end.size))) {
                                      Stop(werr.Message());
                                    }
                                    // Reached only by written rows, so a header that does not
                                    // decode leaves no gap: blocks 0 and 2 around a broken 1
                                    // become rows 0 and 1.
                                    ++rows;
                                    return true;
                                  });
      if (err2) return common::errors::Errorf("loop break: {}", err2);
      done = end2 == PassEnd::kEnd;
      return Error();
    });
  }
  out << fmt::format("Finish processing {} blocks\n", rows);
  progress_.PrintMemStats();
  // Closed explicitly, since the destructor would drop the rows still buffered and could report no
  // failure.
  if (Error err = csv->Close()) Stop(err.Message());
}

}  // namespace state::cmd::state::reports
