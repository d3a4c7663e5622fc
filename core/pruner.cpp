/*
 * Removes old history from the database in the background, at most one block range per pruning
 * tick. A loop thread waits on a stop queue and two tickers; on a pruning tick, run works out a
 * range from the chain head and lastPruned_, and Prune gathers the keys of that range before
 * batchDelete removes them. A second pass then counts the rows of self-destructed accounts.
 * lastPruned_ moves on only after both passes succeed, and its database record follows on a save
 * tick or a stop. The pruner has to outlive the loop, which the shared waitGroup tracks.
 */
#include "core/pruner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "common/mclock/timer.h"
#include "common/types.h"
#include "log/logger.h"
#include "metrics/thread.h"

namespace state::core {

using common::errors::Error;
using common::errors::Errorf;
using ethdb::ByteView;
using ethdb::Bytes;

namespace {

// Between saves the progress lives in memory only, so a process that ends without Stop starts
// again from an older number and walks some blocks a second time.
constexpr auto kSaveInterval = std::chrono::minutes(5);
// Start keys of the self-destruct count gathered per walk of "iTh": the
// walks from them run after that walk has ended (a walk inside a walk
// would hold two read transactions, which a waiting remap can deadlock).
constexpr size_t kStartsPerWalk = 4096;

ByteView bucketBytes(std::string_view name) { return common::dbutils::NameBytes(name); }
ByteView lastPrunedKey() { return bucketBytes(common::dbutils::LastPrunedBlockKey); }

}  // namespace

// Counts the running loop; shared with the loop thread, which touches it
// last, after the pruner may already be gone.
struct BasicPruner::waitGroup {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;

  void Add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void Done() {
    std::lock_guard lock(mu);
    if (--count == 0) cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count == 0; });
  }
  bool Busy() {
    std::lock_guard lock(mu);
    return count > 0;
  }
};

std::pair<std::unique_ptr<BasicPruner>, Error> NewBasicPruner(ethdb::Database& db,
                                                              BlockChainer& chain,
                                                              const CacheConfig& config,
                                                              const common::mclock::Clock* clock) {
  // With a BlocksToPrune of 0, run would compute an upTo equal to from and never advance.
  if (config.BlocksToPrune == 0 || config.PruneTimeout < std::chrono::seconds(1)) {
    const double seconds = std::chrono::duration<double>(config.PruneTimeout).count();
    return {nullptr, Errorf("incorrect config BlocksToPrune - {}, PruneTimeout - {}",
                            config.BlocksToPrune, seconds)};
  }
  // The constructor is private and open to this friend function, which std::make_unique is not,
  // hence the plain new.
  return {std::unique_ptr<BasicPruner>(
              new BasicPruner(db, chain, config, clock ? *clock : common::mclock::System())),
          Error()};
}

BasicPruner::BasicPruner(ethdb::Database& db, BlockChainer& chain, const CacheConfig& config,
                         const common::mclock::Clock& clock)
    : wg_(std::make_shared<waitGroup>()), db_(db), chain_(chain), config_(config), clock_(clock) {}

BasicPruner::~BasicPruner() {
  // The loop uses the members through this, so a running one must end before they are destroyed.
  if (Running()) Stop();
}

bool BasicPruner::Running() const { return wg_->Busy(); }

Error BasicPruner::Start() {
  lastPruned_.store(ReadLastPrunedBlockNum());
  // Counted before the thread starts: otherwise a Stop right after Start could see zero and return
  // while the loop is still to run.
  wg_->Add();
  // The thread holds its own reference to the waitGroup, because once Done lets a waiting Stop go
  // on, the pruner and its wg_ may be destroyed. Nothing after loop() may use this.
  metrics::StartThread([this, wg = wg_] {
    loop();
    wg->Done();
  });
  log::Info("Pruner started");
  return Error();
}

void BasicPruner::Stop() {
  // The queue holds one value; a full one means a stop is already asked.
  (void)stop_.TrySend(true);
  wg_->Wait();
  log::Info("Pruning stopped");
}

uint64_t BasicPruner::ReadLastPrunedBlockNum() {
  auto [value, err] = db_.Get(lastPrunedKey(), lastPrunedKey());
  // Only 8 bytes are ever written: anything shorter is no record.
  if (err || value.size() < 8) return 0;
  uint64_t num = 0;
  // Lowest byte first: 0x10, 0x27 and six zeros give 16 + 39 * 256 = 10000. Bytes after the eighth
  // are ignored.
  for (size_t i = 0; i < 8; ++i) num |= uint64_t{value[i]} << (8 * i);
  return num;
}

void BasicPruner::WriteLastPrunedBlockNum(uint64_t num) {
  std::array<uint8_t, 8> value;
  for (size_t i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(num >> (8 * i));
  if (Error err = db_.Put(lastPrunedKey(), lastPrunedKey(), value))
    log::Crit("Failed to store last pruned block's num", "err", err);
}

void BasicPruner::loop() {
  common::mclock::Ticker pruneTicker(clock_, config_.PruneTimeout);
  common::mclock::Ticker saveTicker(clock_, kSaveInterval);
  for (;;) {
    bool stop = false;
    common::mclock::AbsTime at;
    // The order here fixes the meaning of sel.index below: 0 is stop, 1 is save, 2 is prune. Runs
    // happen on this same thread, so a stop is noticed only between them and Stop waits for a run
    // in progress.
    std::array cases{common::chan::RecvCase(stop_, &stop), saveTicker.C().RecvCase(&at),
                     pruneTicker.C().RecvCase(&at)};
    const auto sel = common::chan::Select(cases);
    if (sel.index == 0) {
      WriteLastPrunedBlockNum(lastPruned_.load());
      log::Info("Pruning stopped");
      break;
    }
    if (sel.index == 1) {
      log::Info("Save last pruned block num", "num", lastPruned_.load());
      WriteLastPrunedBlockNum(lastPruned_.load());
      continue;
    }
    // This exit does not save: the record keeps the number last written, and a later Start resumes
    // there.
    if (!run()) break;
  }
  pruneTicker.Stop();
  saveTicker.Stop();
}

bool BasicPruner::run() {
  auto head = chain_.CurrentBlock();
  if (!head) return true;
  const uint64_t to = head->NumberU64();
  const uint64_t from = lastPruned_.load();
  const uint64_t keep = config_.BlocksBeforePruning;
  // Testing to > from first keeps the unsigned subtraction from wrapping when the head is below
  // the last pruned block, such as head 100 with last 200.
  if (!(to > from && to - from > keep)) return true;
  // With last 0, keep 256 and BlocksToPrune 100, head 300 leaves 44 blocks, so upTo is 300 - 256 =
  // 44; head 1000 leaves 744, so upTo is capped at 0 + 100. The next range begins at upTo again,
  // whose change sets are already gone by then.
  const uint64_t upTo = to - from - keep < config_.BlocksToPrune ? to - keep
                                                                 : from + config_.BlocksToPrune;
  log::Debug("Pruning history", "from", from, "to", upTo);
  if (Error err = Prune(db_, from, upTo)) {
    log::Error("Pruning error", "err", err);
    return false;
  }
  if (Error err = PruneStorageOfSelfDestructedAccounts(db_)) {
    log::Error("PruneStorageOfSelfDestructedAccounts error", "err", err);
    return false;
  }
  // Reached only when both passes succeeded; after a failure the old number stands, so the same
  // range is walked again by a later start.
  lastPruned_.store(upTo);
  return true;
}

namespace {

// The change sets of blocks from..to in a change-set bucket: their keys
// join changeSets, and each value goes to visit with its block number.
template <class Visit>
Error collectChangeSets(ethdb::Database& db, std::string_view bucket, uint64_t from, uint64_t to,
                        std::vector<Bytes>& changeSets, const Visit& visit) {
  // The encoding keeps numeric order, so the walk may begin at from.
  const Bytes start = common::dbutils::EncodeTimestamp(std::min(from, common::dbutils::kMaxTimestamp));
  return db.Walk(bucketBytes(bucket), start, 0,
                 [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
                   auto [ts, err] = common::dbutils::DecodeTimestamp(k);
                   if (err)
                     return {false, Errorf("change set key {} in {}: {}",
                                           common::detail::FormatBytes(k, 'x'), bucket, err)};
                   // The start key is clamped to kMaxTimestamp, so a larger from can still meet
                   // keys below it; they are passed over.
                   if (ts.number < from) return {true, Error()};
                   // Keys come in block order, so the first one past the range ends the walk
                   // without an error.
                   if (ts.number > to) return {false, Error()};
                   // Copied, since the key is needed for the deletion long after this callback
                   // returns.
                   changeSets.emplace_back(k.begin(), k.end());
                   if (Error verr = visit(v, ts.number)) return {false, verr};
                   return {true, Error()};
                 });
}

}  // namespace

// Both buckets are read in full before the first deletion, so a change set in the range that fails
// to decode leaves the database untouched.
Error Prune(ethdb::Database& db, uint64_t blockNumFrom, uint64_t blockNumTo) {
  keysToRemove keys;
  Error err = collectChangeSets(
      db, common::dbutils::AccountChangeSetBucket, blockNumFrom, blockNumTo, keys.AccountChangeSet,
      [&](ByteView v, uint64_t number) {
        return common::changeset::AccountChangeSetBytes(v).Walk([&](ByteView key, ByteView) {
          keys.AccountHistoryKeys.push_back(common::dbutils::CompositeKeySuffix(key, number).first);
          return Error();
        });
      });
  if (err) return err;
  // Storage change sets are walked for their damage only: their history
  // keys are not collected.
  err = collectChangeSets(db, common::dbutils::StorageChangeSetBucket, blockNumFrom, blockNumTo,
                          keys.StorageChangeSet, [](ByteView v, uint64_t) {
                            return common::changeset::StorageChangeSetBytes(v).Walk(
                                [](ByteView, ByteView) { return Error(); });
                          });
  if (err) return err;
  return batchDelete(db, keys);
}

Error PruneStorageOfSelfDestructedAccounts(ethdb::Database& db) {
  // The walks below match only the address hash part of a start key but begin at the whole key. A
  // start longer than the hash therefore leaves out the account's rows that sort before it.
  constexpr unsigned kFixedBits = 8 * common::dbutils::kHashLength;
  const ByteView iTh = bucketBytes(common::dbutils::IntermediateTrieHashBucket);
  const ByteView cst = bucketBytes(common::dbutils::CurrentStateBucket);
  // Only counted: the lists would be deleted by a later version.
  size_t storageRows = 0, intermediateRows = 0;
  // Makes a visitor that adds to the given counter by reference, so the totals build up over all
  // the walks.
  auto count = [](size_t& n) {
    return [&n](ByteView, ByteView) -> std::pair<bool, Error> {
      ++n;
      return {true, Error()};
    };
  };
  std::vector<Bytes> starts;
  Bytes resume;  // the next walk of "iTh" starts here
  for (bool more = true; more;) {
    starts.clear();
    more = false;
    Error err = db.Walk(iTh, resume, 0, [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
      // Tested before the key is examined, so the key that finds the list full is not lost: it
      // becomes resume and the next walk looks at it first. With 5000 matching keys the first walk
      // gathers 4096 and the second 904.
      if (starts.size() == kStartsPerWalk) {
        resume.assign(k.begin(), k.end());
        more = true;
        return {false, Error()};
      }
      // A key shorter than an address hash cannot start a walk over one.
      if ((v.empty() || k.size() == common::dbutils::kHashLength) &&
          k.size() >= common::dbutils::kHashLength)
        starts.emplace_back(k.begin(), k.end());
      return {true, Error()};
    });
    if (err) return err;
    for (const Bytes& start : starts) {
      if (Error werr = db.Walk(cst, start, kFixedBits, count(storageRows))) return werr;
      if (Error werr = db.Walk(iTh, start, kFixedBits, count(intermediateRows))) return werr;
    }
  }
  log::Debug("PruneStorageOfSelfDestructedAccounts can remove rows amount", "storage_bucket",
             static_cast<uint64_t>(storageRows), "intermediate_bucket",
             static_cast<uint64_t>(intermediateRows));
  return Error();
}

Error batchDelete(ethdb::Database& db, const keysToRemove& keys) {
  log::Debug("Removing: ", "accounts", static_cast<uint64_t>(keys.AccountHistoryKeys.size()),
             "storage", static_cast<uint64_t>(keys.StorageHistoryKeys.size()), "suffix",
             static_cast<uint64_t>(keys.AccountChangeSet.size()));
  limitIterator it(keys, kPruneBatchLimit);
  while (it.HasMore()) {
    // Without this the counter would stay at the limit after a full batch: GetNext would find
    // nothing while HasMore stayed true, and the loop would not end.
    it.ResetLimit();
    auto batch = db.NewBatch();
    for (auto next = it.GetNext(); next.found; next = it.GetNext()) {
      if (Error err = batch->Delete(bucketBytes(next.bucket), next.key))
        log::Warn("Unable to remove", "bucket", next.bucket, "addr",
                  common::detail::FormatBytes(next.key, 'x'), "err", err);
    }
    if (Error err = batch->Commit().second) return err;
  }
  return Error();
}

// The order of this table is the order of deletion. Account history keys go before the change sets
// they are derived from, so if a commit fails among them, pruning the same range again can still
// derive the rest.
limitIterator::limitIterator(const keysToRemove& k, size_t limit)
    : batches_{{{common::dbutils::AccountsHistoryBucket, &k.AccountHistoryKeys},
                {common::dbutils::StorageHistoryBucket, &k.StorageHistoryKeys},
                {common::dbutils::CurrentStateBucket, &k.StorageKeys},
                {common::dbutils::AccountChangeSetBucket, &k.AccountChangeSet},
                {common::dbutils::StorageChangeSetBucket, &k.StorageChangeSet},
                {common::dbutils::IntermediateTrieHashBucket, &k.IntermediateTrieHashKeys}}},
      limit_(limit) {}

bool limitIterator::HasMore() const {
  const size_t last = batches_.size() - 1;
  // True until GetNext has stepped to the end of the last list, so it can hold with no key left:
  // before the first GetNext, or after a batch filled by exactly the last key. batchDelete then
  // commits one empty batch.
  return !(currentBucket_ == last && currentNum_ == batches_[last].keys->size());
}

void limitIterator::updateBucket() {
  if (currentBucket_ == kNone) currentBucket_ = 0;
  // One upward pass crosses several empty lists, as each step sets up the test of the next index.
  // With list sizes 3, 0, 2 and three keys handed out, it goes from bucket 0 to 1, then to 2, and
  // stays there because 0 is not 2. The last bucket is never left, which keeps currentBucket_ a
  // valid index.
  for (size_t i = 0; i + 1 < batches_.size(); ++i) {
    if (currentBucket_ == i && currentNum_ == batches_[i].keys->size()) {
      currentBucket_ = i + 1;
      currentNum_ = 0;
    }
  }
}

limitIterator::Next limitIterator::GetNext() {
  if (counter_ >= limit_) return {};
  updateBucket();
  // Must follow updateBucket: only then does false mean that currentNum_ is at the end of the last
  // list, where the indexing below would run past it.
  if (!HasMore()) return {};
  const Batch& b = batches_[currentBucket_];
  Next n{(*b.keys)[currentNum_], b.bucket, true};
  ++currentNum_;
  ++counter_;
  return n;
}

}  // namespace state::core
