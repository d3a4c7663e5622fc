/*
 * Takes entries in key order and makes them visible in one commit. BeginSortedLoad chooses the
 * way: a database that exposes its store, and is not itself a batch, gets a StoreLoad that owns a
 * write transaction; others get a BatchLoad. StoreLoad packs keys and values into one byte buffer
 * and writes it out when the bucket changes, when the buffer is full and at Commit.
 */
#include "ethdb/sorted_load.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "birch/db.h"
#include "ethdb/birch_store.h"

namespace state::ethdb {

namespace {

// Any database: the batch keeps the entries until its commit.
class BatchLoad final : public SortedLoad {
 public:
  explicit BatchLoad(Database& db) : batch_(db.NewBatch()) {}
  Error Put(ByteView bucket, ByteView key, ByteView value) override {
    return batch_->Put(bucket, key, value);
  }
  Error Commit() override { return batch_->Commit().second; }

 private:
  std::unique_ptr<DbWithPendingMutations> batch_;
};

// The store: entries gather in a chunk that goes to the bucket in one sorted
// multi-put, which copies them into the transaction.
class StoreLoad final : public SortedLoad {
 public:
  explicit StoreLoad(std::unique_ptr<birch::Tx> tx) : tx_(std::move(tx)) {}
  ~StoreLoad() override {
    // Commit resets tx_, so a rollback happens here just for a load dropped before its commit.
    if (tx_) tx_->Rollback();
  }

  Error Put(ByteView bucket, ByteView key, ByteView value) override {
    if (!tx_) return birch::ErrTxClosed;
    if (bucket_ == nullptr || AsText(bucket) != name_) {
      // The gathered entries belong to the old bucket and flush writes to bucket_, so this must
      // run before bucket_ changes.
      if (Error err = flush()) return err;
      auto [b, err] = store::Ensure(*tx_, bucket);
      if (err) return err;
      bucket_ = b;
      name_.assign(AsText(bucket));
    } else if (!std::ranges::lexicographical_compare(last_, key)) {
      // The comparison is strict, so a repeated key is refused too. Nothing has been stored yet
      // and last_ keeps the last accepted key.
      return birch::ErrUnsortedKeys;
    }
    last_.assign(key.begin(), key.end());
    // Offsets rather than pointers, because data_ may move as it grows. Each entry adds two spans,
    // key then value, and flush relies on that order.
    spans_.push_back({data_.size(), key.size()});
    data_.insert(data_.end(), key.begin(), key.end());
    spans_.push_back({data_.size(), value.size()});
    data_.insert(data_.end(), value.begin(), value.end());
    // Key and value bytes both count: with 109 bytes an entry, the 9620th brings the buffer to
    // 1048580 bytes and sends it off.
    if (data_.size() >= kChunkBytes) return flush();
    return Error();
  }

  Error Commit() override {
    if (!tx_) return birch::ErrTxClosed;
    Error err = flush();
    if (err) {
      // Chunks flushed earlier are already in the transaction, so one failed flush has to undo
      // them all. Either way tx_ is then reset, and later calls get ErrTxClosed.
      tx_->Rollback();
    } else {
      err = tx_->Commit();
    }
    tx_.reset();
    return err;
  }

 private:
  static constexpr size_t kChunkBytes = 1 << 20;

  struct Span {
    size_t at, size;
  };

  Error flush() {
    if (spans_.empty()) return Error();
    pairs_.clear();
    for (const Span& s : spans_) pairs_.emplace_back(ByteView(data_.data() + s.at, s.size));
    spans_.clear();
    data_.clear();
    return store::MultiPut(*bucket_, pairs_);
  }

  std::unique_ptr<birch::Tx> tx_;
  // Null until the first Put, which is how Put knows to open a bucket even if the name given is
  // empty.
  birch::Bucket* bucket_ = nullptr;
  std::string name_;
  std::vector<uint8_t> last_;  // the bucket's last key
  std::vector<uint8_t> data_;
  std::vector<Span> spans_;
  std::vector<Value> pairs_;
};

}  // namespace

std::pair<std::unique_ptr<SortedLoad>, Error> BeginSortedLoad(Database& db) {
  auto* kv = dynamic_cast<HasKV*>(&db);
  birch::DB* store = kv == nullptr ? nullptr : kv->KV();
  // A batch over the store would commit through the batch's own view.
  if (store == nullptr || dynamic_cast<DbWithPendingMutations*>(&db) != nullptr)
    return {std::make_unique<BatchLoad>(db), Error()};
  auto [tx, err] = store->Begin(true);
  if (err) return {nullptr, err};
  return {std::make_unique<StoreLoad>(std::move(tx)), Error()};
}

}  // namespace state::ethdb
