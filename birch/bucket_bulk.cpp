// Sorted batch writes and reads, deleting nested buckets, sequences and
// statistics of a bucket; see bucket.h.
#include <algorithm>
#include <cassert>

#include "birch/bucket.h"
#include "birch/fatal.h"
#include "birch/keys.h"
#include "birch/tx.h"

namespace state::birch {
namespace {

// Shares b's bytes rather than copying them, so the result is valid no longer than they are.
// DeleteBucket uses it to look a name up in buckets_.
std::string_view AsText(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

// All fields add up except Depth, which keeps the larger of the two: depths 3 and 2 give 3, not 5,
// because the two trees stand side by side.
void BucketStats::Add(const BucketStats& o) {
  BranchPageN += o.BranchPageN;
  BranchOverflowN += o.BranchOverflowN;
  LeafPageN += o.LeafPageN;
  LeafOverflowN += o.LeafOverflowN;
  KeyN += o.KeyN;
  Depth = std::max(Depth, o.Depth);
  BranchAlloc += o.BranchAlloc;
  BranchInuse += o.BranchInuse;
  LeafAlloc += o.LeafAlloc;
  LeafInuse += o.LeafInuse;
  BucketN += o.BucketN;
  InlineBucketN += o.InlineBucketN;
  InlineBucketInuse += o.InlineBucketInuse;
}

// One cursor works through the pairs in key order. A pair that fails ends the batch, but the pairs
// before it stay applied in the transaction: with keys a, c, b the result is ErrUnsortedKeys, and
// a and c are already stored.
Error Bucket::MultiPut(std::span<const std::optional<ByteView>> kvs) {
  if (Error err = CheckWritable()) return err;
  if (kvs.empty() || kvs.size() % 2 != 0) return ErrInvalidArgNumber;
  Arena& mem = tx_->Memory();
  birch::Cursor c = Cursor();
  ByteView prev;
  for (size_t i = 0; i < kvs.size(); i += 2) {
    ByteView key = kvs[i].value_or(ByteView{});
    const std::optional<ByteView>& value = kvs[i + 1];
    if (key.empty()) return ErrKeyRequired;
    if (key.size() > kMaxKeySize) return ErrKeyTooLarge;
    if (value && value->size() > kMaxValueSize) return ErrValueTooLarge;
    // Equal neighbours pass, and the later pair then overwrites or deletes what the earlier one
    // did.
    if (i > 0 && CompareKeys(key, prev) < 0) return ErrUnsortedKeys;
    prev = key;
    birch::Cursor::Entry e = i == 0 ? c.SeekRaw(key) : c.SeekToRaw(key);
    bool exists = e.found && e.KeyIs(key);
    // Tested ahead of both branches below, so a batch can neither overwrite nor delete a nested
    // bucket.
    if (exists && e.IsBucket()) return ErrIncompatibleValue;
    if (!value) {
      if (exists) c.LeafNode()->Del(key);
      continue;
    }
    ByteView k = mem.Copy(key);
    c.LeafNode()->Put(k, k, mem.Copy(*value), 0, 0);
  }
  return {};
}

// Each pair is a half-open range [start, limit) and yields the value of the first entry in it that
// is not a nested bucket. On an error, the values already found are returned along with it.
std::pair<std::vector<std::optional<Bytes>>, Error> Bucket::MultiGet(
    std::span<const ByteView> ranges) {
  std::pair<std::vector<std::optional<Bytes>>, Error> out;
  if (ranges.empty() || ranges.size() % 2 != 0) {
    out.second = ErrInvalidArgNumber;
    return out;
  }
  auto& values = out.first;
  values.resize(ranges.size() / 2);
  birch::Cursor c = Cursor();
  birch::Cursor::Entry e;
  auto in_range = [&](ByteView start, ByteView limit) {
    return e.found && e.Compare(start) >= 0 && e.Compare(limit) < 0;
  };
  for (size_t i = 0; i < ranges.size(); i += 2) {
    ByteView start = ranges[i], limit = ranges[i + 1];
    if (start.empty() || limit.empty()) {
      out.second = ErrKeyRequired;
      return out;
    }
    if (start.size() > kMaxKeySize || limit.size() > kMaxKeySize) {
      out.second = ErrKeyTooLarge;
      return out;
    }
    assert((i == 0 || CompareKeys(ranges[i - 2], start) <= 0) && "MultiGet: starts must ascend");
    // The entry reached for the previous pair may answer this one too.
    if (i > 0 && in_range(start, limit)) {
      // Reuse gives the right answer because starts ascend: an entry that was first at or after
      // the previous start, and is not below this one, is first here too.
      values[i / 2] = Bytes(e.value.begin(), e.value.end());
      continue;
    }
    e = i == 0 ? c.SeekRaw(start) : c.SeekToRaw(start);
    if (!e.found) e = c.NextRaw();
    while (e.found && e.IsBucket()) e = c.NextRaw();
    // Nothing is left at or after this start, and later starts are no smaller, so their slots stay
    // empty and no error is reported.
    if (!e.found) return out;
    if (in_range(start, limit)) values[i / 2] = Bytes(e.value.begin(), e.value.end());
  }
  return out;
}

// Works from the bottom up: the buckets inside the child go first, then the child's own pages, and
// last its entry in this bucket.
Error Bucket::DeleteBucket(ByteView name) {
  if (Error err = CheckWritable()) return err;
  birch::Cursor c = Cursor();
  birch::Cursor::Entry e = c.SeekRaw(name);
  if (!e.found || !e.KeyIs(name)) return ErrBucketNotFound;
  if (!e.IsBucket()) return ErrIncompatibleValue;
  Bucket* child = Nested(name);
  if (!child) AssertFailed("delete bucket: a nested bucket that does not open");

  // The names are collected first: deleting while the walk's cursor stands
  // on a node would shift the entries under it and skip one (whose pages
  // would then never be freed).
  std::vector<Bytes> nested;
  if (Error err = child->ForEach([&](ByteView k, std::optional<ByteView> v) -> Error {
        if (!v) nested.emplace_back(k.begin(), k.end());
        return {};
      })) {
    return err;
  }
  for (const Bytes& k : nested) {
    if (Error err = child->DeleteBucket(k)) return common::errors::Errorf("delete bucket: {}", err);
  }

  auto it = buckets_.find(AsText(name));
  std::unique_ptr<Bucket> owned = std::move(it->second);
  buckets_.erase(it);
  child->nodes_.clear();
  child->root_node_ = nullptr;
  child->Free();
  // Keeps the object alive, so a pointer obtained earlier from Nested does not dangle at this
  // point.
  gone_.push_back(std::move(owned));

  // The cursor still stands on the entry found at the top, since the steps between changed the
  // child's tree and not this bucket's nodes.
  c.LeafNode()->Del(name);
  return {};
}

Error Bucket::SetSequence(uint64_t v) {
  if (Error err = CheckWritable()) return err;
  // A root node makes the commit rewrite this bucket's header.
  if (!root_node_) NodeOf(header_.root, nullptr);
  header_.sequence = v;
  return {};
}

// Stores the raised number and returns it, so a new bucket hands out 1, then 2. Zero comes back
// with an error.
std::pair<uint64_t, Error> Bucket::NextSequence() {
  if (Error err = CheckWritable()) return {0, err};
  if (!root_node_) NodeOf(header_.root, nullptr);
  return {++header_.sequence, Error()};
}

BucketStats Bucket::Stats() {
  BucketStats s, sub;
  s.BucketN = 1;
  bool is_inline = IsInline();
  if (is_inline) s.InlineBucketN = 1;
  ForEachPage([&](const PageView& p, int depth) {
    size_t n = p.count();
    if (p.IsLeaf()) {
      s.KeyN += static_cast<int64_t>(n);
      // The last element's data ends where the page's used bytes end.
      int64_t used = static_cast<int64_t>(kPageHeaderSize);
      if (n > 0) {
        ByteView last = p.Leaf(n - 1).value;
        used = static_cast<int64_t>(last.data() + last.size() - p.data());
      }
      if (is_inline) {
        s.InlineBucketInuse += used;
      } else {
        s.LeafPageN++;
        s.LeafInuse += used;
        s.LeafOverflowN += p.overflow();
        for (size_t i = 0; i < n; ++i) {
          PageView::LeafElement le = p.Leaf(i);
          // Gathered apart from s, because the nested depth has to be added below this tree's own.
          if (le.flags & kBucketLeafFlag) sub.Add(Open(tx_, le.value, nesting_ + 1)->Stats());
        }
      }
    } else if (p.IsBranch()) {
      s.BranchPageN++;
      int64_t used = static_cast<int64_t>(kPageHeaderSize);
      if (n > 0) {
        ByteView last = p.Branch(n - 1).suffix;
        used = static_cast<int64_t>(last.data() + last.size() - p.data());
      }
      s.BranchInuse += used;
      s.BranchOverflowN += p.overflow();
    }
    s.Depth = std::max<int64_t>(s.Depth, depth + 1);
  });
  int64_t ps = tx_->Settings().PageSize();
  // Computed before sub is merged, whose Alloc figures are already in bytes and would otherwise be
  // counted again.
  s.BranchAlloc = (s.BranchPageN + s.BranchOverflowN) * ps;
  s.LeafAlloc = (s.LeafPageN + s.LeafOverflowN) * ps;
  // Nested trees hang below this one: two levels here and one in the deepest nested bucket give 3.
  // The Add that follows keeps that larger depth.
  s.Depth += sub.Depth;
  s.Add(sub);
  return s;
}

}  // namespace state::birch
