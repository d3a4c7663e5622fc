// A cursor: walks one bucket's tree in key order and positions on keys.
//
// The cursor keeps the path from the bucket's root to the current entry as a
// stack of references by page id (with the node when it was materialised
// when the reference was pushed); pages are looked up again on every use, so
// a cursor of a read-only transaction survives a yield. Searches compare a
// page's key prefix with the sought key before searching suffixes.
//
// Validity of returned views: values, and keys stored whole in a page or a
// node, stay valid until the transaction ends (read-only: until it yields).
// A key assembled from a page's prefix and an element's suffix lives in this
// cursor's own buffer and is valid only until the cursor's next move (or its
// destruction), so a long scan does not grow memory; copy a key to keep it.
//
// Moves return {key, value}: both absent past either end; for a nested
// bucket the key and no value (absent, not empty). Moves on a closed
// transaction throw the assertion "tx closed". A cursor belongs to one
// transaction and one thread; after changing data, position it again (First,
// Last, Seek, SeekTo) before moving it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "birch/errors.h"
#include "birch/page.h"

namespace state::birch {

class Bucket;
class Node;

// Returned by Delete on a cursor that is on no entry (never positioned,
// moved before the first entry, or past the end of the bucket).
inline constexpr FixedError ErrCursorNotPositioned{"cursor not positioned"};

// The deepest path a cursor follows; deeper means a cycle of damaged pages.
inline constexpr size_t kMaxTreeDepth = 64;

using KeyValue = std::pair<std::optional<ByteView>, std::optional<ByteView>>;

class Cursor {
 public:
  // REQUIRES: bucket outlives the cursor (buckets live until their Tx object
  // is destroyed).
  explicit Cursor(birch::Bucket* bucket);

  birch::Bucket* Bucket() const { return bucket_; }

  KeyValue First();
  KeyValue Last();
  // At the end the cursor stays on the last entry (a later Prev gives the one
  // before it).
  KeyValue Next();
  // Before the first entry the cursor loses its position (Next then gives
  // nothing until it is positioned again).
  KeyValue Prev();
  // The first entry whose key is not less than key.
  KeyValue Seek(ByteView key);
  // Seek, moving on from the current path: the same answer as Seek when key
  // is not less than the current key (or the cursor has no position). For a
  // smaller key the answer stays within the current leaf.
  KeyValue SeekTo(ByteView key);
  // Removes the current entry. ErrTxClosed, ErrTxNotWritable,
  // ErrIncompatibleValue on a nested bucket, ErrCursorNotPositioned.
  Error Delete();

  // --- for buckets ---------------------------------------------------------

  // An entry as stored: the key is prefix followed by suffix (either may be
  // empty); found is false past the end of a leaf or of an empty tree.
  struct Entry {
    bool found = false;
    ByteView prefix;
    ByteView suffix;
    ByteView value;
    uint32_t flags = 0;

    bool IsBucket() const { return (flags & kBucketLeafFlag) != 0; }
    // Whether the entry's key equals key.
    bool KeyIs(ByteView key) const;
    // < 0, 0, > 0 as the entry's key is less than, equal to or greater than key.
    int Compare(ByteView key) const;
  };
  // Positions on the first entry >= key within the leaf reached from the
  // root (not moving on past its end).
  Entry SeekRaw(ByteView key);
  // The same from the current path (forward re-seek).
  Entry SeekToRaw(ByteView key);
  // The entry at the current position.
  Entry Current() const;
  // Moves past the end of the current leaf to the next entry.
  Entry NextRaw();
  // The leaf node under the cursor, materialised (read-write only).
  Node* LeafNode();

 private:
  struct Ref {
    Pgid pgid;
    Node* node;     // nullptr: read the page
    int64_t index;  // may be -1 (Last of an empty leaf) or count (past the end)
    // The page as last looked up, reused until the transaction yields.
    mutable PageView page;
    mutable uint64_t epoch;
  };

  void CheckOpen() const;
  PageView PageOf(const Ref& r) const;
  int64_t Count(const Ref& r) const;
  bool IsLeaf(const Ref& r) const;
  Pgid ChildOf(const Ref& r) const;
  void Push(Pgid id, Node* node, int64_t index, PageView page = PageView());

  void Search(ByteView key, Pgid id);
  void SearchNode(ByteView key, Node* n);
  void SearchPage(ByteView key, const PageView& p);
  void NSearch(ByteView key);
  void DescendFirst();
  void DescendLast();
  Entry PrevRaw();
  // The assembled key and value of an entry (key in key_buf_ when split).
  KeyValue Out(const Entry& e);

  // The stack's slots are left unconstructed until pushed: a cursor is made
  // for every lookup and must cost nothing to create.
  union Slot {
    Slot() {}
    Ref ref;
  };
  Ref& At(size_t i) { return slots_[i].ref; }
  const Ref& At(size_t i) const { return slots_[i].ref; }

  birch::Bucket* bucket_;
  std::array<Slot, kMaxTreeDepth> slots_;
  size_t depth_ = 0;
  Bytes key_buf_;
  // The page prefix whose copy heads key_buf_ (pointer, size, yield count).
  const uint8_t* buf_prefix_ = nullptr;
  size_t buf_prefix_size_ = 0;
  uint64_t buf_epoch_ = 0;
};

}  // namespace state::birch
