// Test double: a Database that forwards every call to another one, counts
// the calls per operation and fails the operations a test picks.
//
//   ethdb::testing::FailingDatabase db(*inner);
//   db.Fail(Op::kPut, someError);                 // every Put fails
//   db.Fail(Op::kPut, someError, {1, std::nullopt}); // the first Put passes
//   db.Fail(Op::kPut, someError, {0, "h"});          // only Puts into "h"
//
// A failed call changes nothing in the inner database and returns the given
// error (reads return no value with it). Calls are counted whether they fail
// or not. Batches come from the inner database and bypass the rules. An
// observer, when set, sees every counted call first (a test's way to act at a
// chosen point of a run).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ethdb/interface.h"

namespace state::ethdb::testing {

enum class Op : size_t {
  kGet,
  kGetAsOf,
  kHas,
  kMultiWalk,
  kWalk,
  kWalkAsOf,
  kPut,
  kDelete,
  kMultiPut,
  kKeys,
  kRewindData,
  kCount,
};

// Which calls of an operation fail.
struct FailWhen {
  size_t skip = 0;                    // calls that pass before the first failure
  std::optional<std::string> bucket;  // only calls on this bucket (where one is named)
};

class FailingDatabase final : public Database {
 public:
  // REQUIRES: inner outlives this database.
  explicit FailingDatabase(Database& inner) : inner_(inner) {}

  void Fail(Op op, Error err) { Fail(op, std::move(err), FailWhen{0, std::nullopt}); }
  void Fail(Op op, Error err, FailWhen when) {
    rules_[static_cast<size_t>(op)] = Rule{std::move(err), std::move(when), 0};
  }
  void Clear() { rules_ = {}; }
  // Called with the operation and its bucket ("" where none is named).
  void Observe(std::function<void(Op, std::string_view bucket)> f) { observe_ = std::move(f); }
  size_t Calls(Op op) const { return calls_[static_cast<size_t>(op)]; }

  std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) override {
    if (Error err = check(Op::kGet, bucket)) return {Bytes(), err};
    return inner_.Get(bucket, key);
  }
  std::pair<Bytes, Error> GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                  uint64_t timestamp) override {
    if (Error err = check(Op::kGetAsOf, bucket)) return {Bytes(), err};
    return inner_.GetAsOf(bucket, hBucket, key, timestamp);
  }
  std::pair<bool, Error> Has(ByteView bucket, ByteView key) override {
    if (Error err = check(Op::kHas, bucket)) return {false, err};
    return inner_.Has(bucket, key);
  }
  Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                  std::span<const unsigned> fixedbits, const MultiWalker& walker) override {
    if (Error err = check(Op::kMultiWalk, bucket)) return err;
    return inner_.MultiWalk(bucket, startkeys, fixedbits, walker);
  }
  Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits,
             const Walker& walker) override {
    if (Error err = check(Op::kWalk, bucket)) return err;
    return inner_.Walk(bucket, startkey, fixedbits, walker);
  }
  Error WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                 uint64_t timestamp, const Walker& walker) override {
    if (Error err = check(Op::kWalkAsOf, bucket)) return err;
    return inner_.WalkAsOf(bucket, hBucket, startkey, fixedbits, timestamp, walker);
  }
  Error Put(ByteView bucket, ByteView key, ByteView value) override {
    if (Error err = check(Op::kPut, bucket)) return err;
    return inner_.Put(bucket, key, value);
  }
  Error Delete(ByteView bucket, ByteView key) override {
    if (Error err = check(Op::kDelete, bucket)) return err;
    return inner_.Delete(bucket, key);
  }
  std::pair<uint64_t, Error> MultiPut(std::span<const Value> tuples) override {
    if (Error err = check(Op::kMultiPut, std::nullopt)) return {0, err};
    return inner_.MultiPut(tuples);
  }
  std::pair<std::vector<Bytes>, Error> Keys() override {
    if (Error err = check(Op::kKeys, std::nullopt)) return {{}, err};
    return inner_.Keys();
  }
  Error RewindData(uint64_t from, uint64_t to, const RewindWalker& walker) override {
    if (Error err = check(Op::kRewindData, std::nullopt)) return err;
    return inner_.RewindData(from, to, walker);
  }

  std::pair<uint64_t, Error> Ancients() override { return inner_.Ancients(); }
  void Close() override { inner_.Close(); }
  int64_t DiskSize() override { return inner_.DiskSize(); }
  uint64_t ID() override { return inner_.ID(); }
  int IdealBatchSize() override { return inner_.IdealBatchSize(); }
  std::shared_ptr<Database> MemCopy() override { return inner_.MemCopy(); }
  std::unique_ptr<DbWithPendingMutations> NewBatch() override { return inner_.NewBatch(); }
  Error TruncateAncients(uint64_t items) override { return inner_.TruncateAncients(items); }

 private:
  struct Rule {
    Error err;
    FailWhen when;
    size_t seen = 0;
  };

  Error check(Op op, std::optional<ByteView> bucket) {
    const auto i = static_cast<size_t>(op);
    if (observe_) observe_(op, bucket ? AsText(*bucket) : std::string_view());
    ++calls_[i];
    Rule& r = rules_[i];
    if (!r.err) return Error();
    if (r.when.bucket && (!bucket || AsText(*bucket) != *r.when.bucket)) return Error();
    if (r.seen++ < r.when.skip) return Error();
    return r.err;
  }

  Database& inner_;
  std::array<size_t, static_cast<size_t>(Op::kCount)> calls_{};
  std::array<Rule, static_cast<size_t>(Op::kCount)> rules_{};
  std::function<void(Op, std::string_view)> observe_;
};

}  // namespace state::ethdb::testing
