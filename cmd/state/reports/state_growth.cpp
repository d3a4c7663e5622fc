// The account and storage growth reporters.
#include "cmd/state/reports/state_growth.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "birch/bucket.h"
#include "cmd/state/reports/csv.h"
#include "cmd/state/reports/walk.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/typedbucket/typedbucket.h"

namespace state::cmd::state::reports {

namespace {

namespace dbutils = common::dbutils;
using common::errors::Errorf;
using ethdb::typedbucket::Int;
using ethdb::typedbucket::Uint64;

// Works out how many accounts and storage slots each block added on balance and writes them as CSV
// files. A first pass over the change sets counts creations and keeps the block of each item's
// last change. A second pass over the current state replaces that block with MaxTimestamp for
// items that still exist. The final scan treats the entries still below MaxTimestamp as deleted,
// so the passes must run in this order. Timestamps, counts and resume keys are saved by one
// callback in one local transaction, which keeps them consistent when a run is resumed.
constexpr std::string_view kSg1LastTimestamps = "sg1_accounts_last_timestamps";
constexpr std::string_view kSg2LastTimestamps = "sg2_accounts_last_timestamps";
constexpr std::string_view kSg2CreationsByBlock = "sg2_creations_by_block";
constexpr size_t kHash = dbutils::kHashLength;
// Storage keys: address hash, incarnation, slot-key hash.
constexpr size_t kStorageKey = 2 * kHash + dbutils::kIncarnationLength;

// Walks a change set twice: first to check that it decodes whole, then to
// take its records, so that a damaged one is skipped (with a Warn record)
// rather than half taken.
template <class Set>
void TakeRecords(std::string_view bucket, ByteView blockKey, ByteView changeSet,
                 const common::changeset::WalkFunc& take) {
  const Set set(changeSet);
  // This callback accepts any record, so an error here can only come from decoding.
  if (Error err = set.Walk([](ByteView, ByteView) { return Error(); })) {
    SkipKey(bucket, blockKey, fmt::format("change set: {}", err));
    return;
  }
  (void)set.Walk(take);
}

[[noreturn]] void StopLocal(const Error& err) { Stopf("progress store: {}", err); }

// Account keys are a bare address hash, so length alone tells them from the longer storage keys.
bool IsAccount(ByteView key) { return key.size() == kHash; }

// The history pass over the change sets of bucket from saved, noting the
// head first. Blocks come in order: the first above the head ends the pass.
ChangeSetPass HistoryPass(std::string_view bucket, Bytes& saved, uint64_t& started,
                          std::function<void(uint64_t block, ByteView key, ByteView changeSet)> take) {
  // The pass holds saved and started by reference: both must outlive it, and the head noted by the
  // before step is the one the take step compares with.
  return {.bucket = bucket,
          .saved = &saved,
          .before = [&started](ethdb::Tx& tx) { return std::pair<bool, Error>(true, NoteHead(tx, started)); },
          .take = [&started, take = std::move(take)](uint64_t block, ByteView key, ByteView changeSet) {
            // The head block itself is still taken: with started at 180, block 180 counts and 181
            // ends the pass.
            if (block > started) return false;
            take(block, key, changeSet);
            return true;
          }};
}

}  // namespace

StateGrowth1Reporter::StateGrowth1Reporter(ethdb::KV& remote, birch::DB& local, Options opts)
    : progress_(local, {kSg1LastTimestamps}, std::move(opts)), remoteDB_(&remote) {
  // Refers to this object's own record part, so each commit stores the field values of that
  // moment.
  const StateGrowth1Record& record = *this;
  progress_.Bind([this, &record] {
    // Timestamps and pending counts must be in place before the record is stored, and the
    // transaction is committed last. Otherwise the saved resume key could run ahead of the data it
    // stands for.
    last_.Flush(progress_.Local().Bucket(0));
    MergeCreations();
    commit(kStateGrowth1Key, progress_.Local().Tx(), record);
    progress_.Local().Commit();
  });
  restore(kStateGrowth1Key, progress_.Local().Tx(), static_cast<StateGrowth1Record&>(*this));
}

std::unique_ptr<StateGrowth1Reporter> NewStateGrowth1Reporter(const common::Context&, ethdb::KV& remote,
                                                              birch::DB& local, Options opts) {
  return std::unique_ptr<StateGrowth1Reporter>(new StateGrowth1Reporter(remote, local, std::move(opts)));
}

// Runs at each commit and again after the history pass. Clearing the pending counts keeps a second
// call from adding them twice.
void StateGrowth1Reporter::MergeCreations() {
  for (const auto& [block, n] : pendingCreations_) CreationsByBlock[block] += n;
  pendingCreations_.clear();
}

void StateGrowth1Reporter::TakeHistory(uint64_t b, ByteView blockKey, ByteView changeSet) {
  // Stays one above the highest block seen, so it can't be mistaken for a real last change: after
  // block 180 it is 181. Taking the maximum keeps a restored value from going down.
  MaxTimestamp = std::max(MaxTimestamp, b + 1);
  birch::Bucket& last = progress_.Local().Bucket(0);
  TakeRecords<common::changeset::AccountChangeSetBytes>(
      dbutils::AccountChangeSetBucket, blockKey, changeSet, [&](ByteView account, ByteView before) {
        if (before.empty()) {
          // A creation; the account's earlier life, if any, ended at its
          // last change.
          ++pendingCreations_[b];
          // Reads the previous last change, so it must come before the Set below. An account
          // created at 5, changed at 9 and created again at 20 gives +1 at 5, -1 at 9 and +1 at
          // 20.
          if (std::optional<uint64_t> t = last_.Get(last, account)) --pendingCreations_[*t];
        }
        last_.Set(last, account, b);
        return Error();
      });
}

void StateGrowth1Reporter::StateGrowth1(const common::Context& ctx) {
  progress_.Start();
  RollbackOnExit rollback(progress_);
  last_.Begin(progress_.Local().Bucket(0));
  uint64_t count = WalkChangeSets(
      ctx, *remoteDB_, progress_,
      HistoryPass(dbutils::AccountChangeSetBucket, HistoryKey, StartedWhenBlockNumber,
                  [this](uint64_t b, ByteView key, ByteView set) { TakeHistory(b, key, set); }));
  // The second pass writes to the bucket directly, so the timestamps still held in last_ have to
  // go in first.
  last_.Flush(progress_.Local().Bucket(0));
  MergeCreations();
  // Accounts that still exist; the preimages tell a database whose current
  // state is keyed by address hash.
  count = Walk(ctx, *remoteDB_, progress_,
               {.bucket = dbutils::CurrentStateBucket,
                .saved = &AccountKey,
                .before = [](ethdb::Tx& tx) { return HasBucket(tx, dbutils::PreimagePrefix); },
                .counts = IsAccount,
                .take = [this](ByteView key, uint32_t) {
                  // Replaces the last change of a live account with the mark that the final scan
                  // passes over.
                  if (Error err = Uint64(progress_.Local().Bucket(0)).Put(key, MaxTimestamp)) StopLocal(err);
                }});
  // The others were deleted at their last change.
  Uint64 last(progress_.Local().Bucket(0));
  // With MaxTimestamp 181, an entry of 20 takes one off block 20 and an entry of 181 is left
  // alone. These decrements are not committed here; if they were saved, a rerun would take them
  // off again.
  if (Error err = last.ForEach([this](ByteView, uint64_t t) {
        if (t < MaxTimestamp) --CreationsByBlock[t];
        return Error();
      })) {
    StopLocal(err);
  }
  std::ostream& out = progress_.Out();
  out << fmt::format("Processing took {}\n", progress_.Elapsed());
  out << fmt::format("Account history records: {}\n", count);
  out << "Creating dataset...\n";
  TimeSorterInt rows(CreationsByBlock.size());
  for (const auto& [block, n] : CreationsByBlock) rows.Add(block, n);
  rows.Sort();
  out << "Writing dataset...\n" << std::flush;
  WriteGrowth("accounts_growth.csv", rows);
}

// The order of the bucket names matters: Bucket(0) holds the last timestamps and Bucket(1) the
// creation counters.
StateGrowth2Reporter::StateGrowth2Reporter(ethdb::KV& remote, birch::DB& local, Options opts)
    : progress_(local, {kSg2LastTimestamps, kSg2CreationsByBlock}, std::move(opts)), remoteDB_(&remote) {
  const StateGrowth2Record& record = *this;
  progress_.Bind([this, &record] {
    // Creations are counted straight into the second bucket within the same transaction, so unlike
    // the account reporter there is nothing to merge.
    last_.Flush(progress_.Local().Bucket(0));
    commit(kStateGrowth2Key, progress_.Local().Tx(), record);
    progress_.Local().Commit();
  });
  restore(kStateGrowth2Key, progress_.Local().Tx(), static_cast<StateGrowth2Record&>(*this));
  // ItemKey copies into existing space and does not grow its output, so the buffer gets its 64
  // bytes once and is reused for each key.
  itemKey_.resize(2 * kHash);
}

std::unique_ptr<StateGrowth2Reporter> NewStateGrowth2Reporter(const common::Context&, ethdb::KV& remote,
                                                              birch::DB& local, Options opts) {
  return std::unique_ptr<StateGrowth2Reporter>(new StateGrowth2Reporter(remote, local, std::move(opts)));
}

namespace {

// Address hash and slot-key hash of a storage key. REQUIRES: 72 bytes or more.
void ItemKey(ByteView key, Bytes& out) {
  // Leaves out the incarnation, so all incarnations of a slot share one timestamp. Of a 72-byte
  // key, bytes 0 to 31 and 40 to 71 are kept.
  std::copy_n(key.begin(), kHash, out.begin());
  std::copy_n(key.begin() + kHash + dbutils::kIncarnationLength, kHash, out.begin() + kHash);
}

// Address hash + encoded block: the key of "sg2_creations_by_block".
Bytes CreationsKey(ByteView account, uint64_t block) {
  // Uses just the first 32 bytes, so a full storage key and a shortened item key of one account
  // lead to the same counter.
  Bytes k(account.begin(), account.begin() + kHash);
  const Bytes ts = dbutils::EncodeTimestamp(block);
  k.insert(k.end(), ts.begin(), ts.end());
  return k;
}

}  // namespace

void StateGrowth2Reporter::TakeHistory(uint64_t b, ByteView blockKey, ByteView changeSet) {
  MaxTimestamp = std::max(MaxTimestamp, b + 1);
  TakeRecords<common::changeset::StorageChangeSetBytes>(
      dbutils::StorageChangeSetBucket, blockKey, changeSet, [&](ByteView key, ByteView before) {
        if (before.empty()) {
          // A re-creation counts again, with nothing taken off for the
          // deletion before it.
          if (Error err = Int(progress_.Local().Bucket(1)).Increment(CreationsKey(key, b))) StopLocal(err);
        }
        ItemKey(key, itemKey_);
        last_.Set(progress_.Local().Bucket(0), itemKey_, b);
        return Error();
      });
}

// Accounts share this bucket and are passed over silently; a key of any other unexpected length is
// reported and skipped.
void StateGrowth2Reporter::TakeCurrent(ByteView key) {
  if (IsAccount(key)) return;
  if (key.size() != kStorageKey) {
    SkipKey(dbutils::CurrentStateBucket, key, "neither an account nor a storage key");
    return;
  }
  ItemKey(key, itemKey_);
  // The shortened key is the one the history pass used, so the mark lands on the same entry. An
  // item without history gets a new one.
  if (Error err = Uint64(progress_.Local().Bucket(0)).Put(itemKey_, MaxTimestamp)) StopLocal(err);
}

void StateGrowth2Reporter::StateGrowth2(const common::Context& ctx) {
  progress_.Start();
  RollbackOnExit rollback(progress_);
  uint64_t count = WalkChangeSets(
      ctx, *remoteDB_, progress_,
      HistoryPass(dbutils::StorageChangeSetBucket, HistoryKey, StartedWhenBlockNumber,
                  [this](uint64_t b, ByteView key, ByteView set) { TakeHistory(b, key, set); }));
  last_.Flush(progress_.Local().Bucket(0));
  count = Walk(ctx, *remoteDB_, progress_,
               {.bucket = dbutils::CurrentStateBucket,
                .saved = &StorageKey,
                .take = [this](ByteView key, uint32_t) { TakeCurrent(key); }});
  // Items that no longer exist were deleted at their last change.
  Uint64 last(progress_.Local().Bucket(0));
  Int creations(progress_.Local().Bucket(1));
  if (Error err = last.ForEach([&](ByteView key, uint64_t t) -> Error {
        // Entries at MaxTimestamp were marked by the second pass and still exist.
        if (t >= MaxTimestamp) return Error();
        // Checked first because CreationsKey reads 32 bytes without looking at the length.
        if (key.size() != 2 * kHash) return Errorf("key of {} is not {} bytes", kSg2LastTimestamps, 2 * kHash);
        return creations.DecrementIfExist(CreationsKey(key, t));
      })) {
    StopLocal(err);
  }
  std::ostream& out = progress_.Out();
  out << fmt::format("Processing took {}\n", progress_.Elapsed());
  out << fmt::format("Storage history records: {}\n", count);
  out << "Creating dataset...\n";
  std::unordered_map<uint64_t, int64_t> net;
  if (Error err = creations.ForEach([&](ByteView key, int64_t n) -> Error {
        // A key of 32 bytes or fewer has no block part, and a shorter one would make the subspan
        // below invalid.
        if (key.size() <= kHash) return Errorf("key of {} without a block", kSg2CreationsByBlock);
        auto [ts, derr] = dbutils::DecodeTimestamp(key.subspan(kHash));
        if (derr) return Errorf("key of {}: {}", kSg2CreationsByBlock, derr);
        // Drops the address and sums over accounts: counters of 2 and 1 for two accounts at block
        // 5 give 3.
        net[ts.number] += n;
        return Error();
      })) {
    StopLocal(err);
  }
  TimeSorterInt rows(net.size());
  for (const auto& [block, n] : net) rows.Add(block, n);
  // net is a hash map without any order, so the rows must be sorted before they are written.
  rows.Sort();
  out << "Writing dataset...\n" << std::flush;
  WriteGrowth("storage_growth.csv", rows);
  progress_.PrintMemStats();
}

}  // namespace state::cmd::state::reports
