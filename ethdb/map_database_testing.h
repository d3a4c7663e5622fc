// Test model of a Database over ordered maps: the same contracts as the
// store-backed database (empty values present, missing buckets, runs of one
// bucket per multi-put, the store's key checks, all-or-nothing multi-puts),
// with counters and a failure switch for the tests of code built on it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "birch/errors.h"
#include "ethdb/id.h"
#include "ethdb/interface.h"
#include "ethdb/mutation.h"
#include "ethdb/puts.h"
#include "ethdb/walk.h"

namespace state::ethdb::testing {

// Each bucket is a std::map inside data, and std::string compares its characters as unsigned
// bytes, so iteration follows byte order (0x7F before 0x80). Reads look a bucket up through Find,
// which never creates one; walks wrap the bucket in the nested Cursor and leave the range logic to
// WalkCursor and MultiWalkCursor. Put and MultiPut pass keys through CheckKey first, and MultiPut
// works on a copy that replaces data only at the end. There is no lock, so an instance that is
// being written belongs to one thread.
class MapDatabase final : public Database {
 public:
  using BucketMap = std::map<std::string, Bytes>;
  using Data = std::map<std::string, BucketMap>;

  MapDatabase() : id_(NextID()) {}

  // Every multi-put call: its runs as (bucket, key count).
  std::vector<std::vector<std::pair<std::string, size_t>>> multiputs;
  // When set, MultiPut fails with it before changing anything.
  Error fail_multiput;
  Data data;

  std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) override {
    const BucketMap* b = Find(bucket);
    if (b == nullptr) return {Bytes(), ErrKeyNotFound};
    auto it = b->find(std::string(AsText(key)));
    if (it == b->end()) return {Bytes(), ErrKeyNotFound};
    return {it->second, Error()};
  }
  std::pair<Bytes, Error> GetAsOf(ByteView, ByteView, ByteView, uint64_t) override {
    return {Bytes(), errNotSupported};
  }
  std::pair<bool, Error> Has(ByteView bucket, ByteView key) override {
    const BucketMap* b = Find(bucket);
    return {b != nullptr && b->count(std::string(AsText(key))) > 0, Error()};
  }
  Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                  std::span<const unsigned> fixedbits, const MultiWalker& walker) override {
    const BucketMap* b = Find(bucket);
    // A missing bucket is walked like an empty one: success, and the walker is never called.
    if (b == nullptr) return Error();
    Cursor c(*b);
    return MultiWalkCursor(c, startkeys, fixedbits, walker);
  }
  Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits,
             const Walker& walker) override {
    const BucketMap* b = Find(bucket);
    if (b == nullptr) return Error();
    Cursor c(*b);
    return WalkCursor(c, startkey, fixedbits, walker);
  }
  Error WalkAsOf(ByteView, ByteView, ByteView, unsigned, uint64_t, const Walker&) override {
    return errNotSupported;
  }
  Error Put(ByteView bucket, ByteView key, ByteView value) override {
    // Checked before operator[] below, so a refused key does not leave a new empty bucket behind.
    if (Error err = CheckKey(key)) return err;
    data[std::string(AsText(bucket))][std::string(AsText(key))] = Bytes(value.begin(), value.end());
    return Error();
  }
  Error Delete(ByteView bucket, ByteView key) override {
    auto it = data.find(std::string(AsText(bucket)));
    // Erasing the last key leaves the bucket in data as an empty map; Keys then lists nothing for
    // it.
    if (it != data.end()) it->second.erase(std::string(AsText(key)));
    return Error();
  }
  std::pair<uint64_t, Error> Ancients() override { return {0, errNotSupported}; }
  void Close() override {}
  int64_t DiskSize() override { return 0; }
  uint64_t ID() override { return id_; }
  int IdealBatchSize() override { return kIdealBatchSize; }
  std::pair<std::vector<Bytes>, Error> Keys() override {
    std::vector<Bytes> out;
    // Nested map order gives bucket first, then key, unlike a batch's Keys, which orders by key
    // alone.
    for (const auto& [b, m] : data) {
      for (const auto& [k, v] : m) {
        out.emplace_back(b.begin(), b.end());
        out.emplace_back(k.begin(), k.end());
      }
    }
    return {out, Error()};
  }
  std::shared_ptr<Database> MemCopy() override {
    auto copy = std::make_shared<MapDatabase>();
    // Only the contents are taken over: the copy has its own ID, an empty multiputs and no failure
    // switch.
    copy->data = data;
    return copy;
  }
  std::pair<uint64_t, Error> MultiPut(std::span<const Value> tuples) override {
    if (tuples.size() % 3 != 0) return {0, ErrBadTuples};
    for (size_t i = 0; i < tuples.size(); i += 3) {
      if (!tuples[i] || !tuples[i + 1]) return {0, ErrBadTuples};
    }
    if (fail_multiput) return {0, fail_multiput};
    Data next = data;  // one transaction: all or nothing
    std::vector<std::pair<std::string, size_t>> runs;
    for (size_t i = 0; i < tuples.size(); i += 3) {
      std::string bucket(AsText(*tuples[i]));
      // A change of bucket starts a new run, and key order is checked only inside a run. For i = 3
      // the key is element 4 and the one before it element 1, which is i - 2. Equal neighbours
      // pass, and the later triple wins.
      if (runs.empty() || runs.back().first != bucket) {
        runs.emplace_back(bucket, 0);
      } else if (AsText(*tuples[i + 1]) < AsText(*tuples[i - 2])) {
        return {0, birch::ErrUnsortedKeys};
      }
      ++runs.back().second;
      if (Error err = CheckKey(*tuples[i + 1])) return {0, err};
      std::string key(AsText(*tuples[i + 1]));
      if (tuples[i + 2]) {
        next[bucket][key] = Bytes(tuples[i + 2]->begin(), tuples[i + 2]->end());
      } else {
        next[bucket].erase(key);
      }
    }
    // Reached only when every triple was accepted. The early returns above discard next, so a
    // failed call changes neither data nor multiputs.
    data = std::move(next);
    multiputs.push_back(std::move(runs));
    return {tuples.size() / 3, Error()};
  }
  std::unique_ptr<DbWithPendingMutations> NewBatch() override {
    return std::make_unique<mutation>(this);
  }
  Error RewindData(uint64_t, uint64_t, const RewindWalker&) override { return errNotSupported; }
  Error TruncateAncients(uint64_t) override { return errNotSupported; }

 private:
  // Ordered-map cursor in the walk algorithms' form.
  class Cursor {
   public:
    // Starts at the end, so Next yields nothing until a Seek has set a position.
    explicit Cursor(const BucketMap& m) : m_(m), it_(m.end()) {}
    CursorEntry Seek(ByteView k) {
      // The first key not below k: with keys "a" and "c", seeking "b" lands on "c" and seeking "d"
      // on the end.
      it_ = m_.lower_bound(std::string(AsText(k)));
      return Entry();
    }
    CursorEntry SeekTo(ByteView k) { return Seek(k); }
    CursorEntry Next() {
      // Incrementing an end iterator is undefined, so a finished cursor stays where it is.
      if (it_ != m_.end()) ++it_;
      return Entry();
    }

   private:
    CursorEntry Entry() const {
      if (it_ == m_.end()) return {};
      // Views into the map's own node, valid only while that entry is neither erased nor
      // overwritten.
      return {AsBytes(it_->first), ByteView(it_->second)};
    }
    const BucketMap& m_;
    BucketMap::const_iterator it_;
  };

  static Error CheckKey(ByteView key) {
    if (key.empty()) return birch::ErrKeyRequired;
    // A key of exactly 32768 bytes is accepted, one of 32769 is refused.
    if (key.size() > 32768) return birch::ErrKeyTooLarge;
    return Error();
  }
  const BucketMap* Find(ByteView bucket) const {
    auto it = data.find(std::string(AsText(bucket)));
    return it == data.end() ? nullptr : &it->second;
  }

  uint64_t id_;
};

}  // namespace state::ethdb::testing
