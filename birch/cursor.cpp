// Cursor moves and the prefix-aware searches; see cursor.h.
#include "birch/cursor.h"

#include <cstring>
#include <new>

#include "birch/bucket.h"
#include "birch/fatal.h"
#include "birch/keys.h"
#include "birch/node.h"
#include "birch/tx.h"

namespace state::birch {
namespace {

// Compares a page's prefix with the head of key: < 0 when every key of the
// page is less than key, > 0 when every key is greater (a key that is a proper
// prefix of the page prefix is less), 0 when key starts with the prefix.
int ComparePrefix(ByteView prefix, ByteView key) {
  // Only the common length is compared, so a tie goes to the length check: prefix "pqr" with key
  // "pq" ties on two bytes and gives 1, while key "pqs" gives a negative result.
  size_t n = std::min(prefix.size(), key.size());
  // An empty view may carry a null data pointer, which memcmp must not be given even for zero
  // bytes.
  int c = n == 0 ? 0 : std::memcmp(prefix.data(), key.data(), n);
  if (c != 0) return c;
  return key.size() < prefix.size() ? 1 : 0;
}

// Compares prefix followed by suffix with key.
int CompareSplit(ByteView prefix, ByteView suffix, ByteView key) {
  int c = ComparePrefix(prefix, key);
  if (c != 0) return c;
  // A zero from ComparePrefix means key is at least as long as the prefix, so subspan stays in
  // range.
  return CompareKeys(suffix, key.subspan(prefix.size()));
}

}  // namespace

bool Cursor::Entry::KeyIs(ByteView key) const {
  // Equal total length comes first: it keeps both memcmp calls below within key.
  if (key.size() != prefix.size() + suffix.size()) return false;
  if (!prefix.empty() && std::memcmp(prefix.data(), key.data(), prefix.size()) != 0) return false;
  return suffix.empty() ||
         std::memcmp(suffix.data(), key.data() + prefix.size(), suffix.size()) == 0;
}

int Cursor::Entry::Compare(ByteView key) const { return CompareSplit(prefix, suffix, key); }

Cursor::Cursor(birch::Bucket* bucket) : bucket_(bucket) {}

void Cursor::CheckOpen() const {
  if (bucket_->Tx()->DB() == nullptr) AssertFailed("tx closed");
}

PageView Cursor::PageOf(const Ref& r) const {
  // A looked-up page is good for one yield count. A Ref pushed without a page holds an invalid
  // view and is filled here on first use; page and epoch are mutable so that const readers can do
  // this.
  uint64_t epoch = bucket_->Tx()->Yields();
  if (!r.page.valid() || r.epoch != epoch) {
    r.page = bucket_->LookupPage(r.pgid);
    r.epoch = epoch;
  }
  return r.page;
}

namespace {

// The page's prefix; a prefix in a store that writes none is a damaged page.
ByteView PrefixOf(const PageView& p, const StoreSettings& s) {
  ByteView prefix = p.Prefix();
  if (!prefix.empty() && s.CompressionDisabled()) {
    AssertFailed("key prefix: non-zero prefix in db with disabled keys compression");
  }
  return prefix;
}

}  // namespace

int64_t Cursor::Count(const Ref& r) const {
  if (r.node) return static_cast<int64_t>(r.node->inodes.size());
  return PageOf(r).count();
}

bool Cursor::IsLeaf(const Ref& r) const {
  if (r.node) return r.node->is_leaf;
  PageView p = PageOf(r);
  // Without this check a damaged page of some other type would pass for a branch and its bytes
  // would be followed as child ids.
  if (!(p.flags() & (kBranchPageFlag | kLeafPageFlag))) {
    Fatalf("invalid page type: {}: {:x}", r.pgid, p.flags());
  }
  return p.IsLeaf();
}

Pgid Cursor::ChildOf(const Ref& r) const {
  if (r.node) {
    if (r.index < 0 || static_cast<size_t>(r.index) >= r.node->inodes.size()) {
      AssertFailedf("cursor: branch element {} of {}", r.index, r.node->inodes.size());
    }
    return r.node->inodes[static_cast<size_t>(r.index)].pgid;
  }
  // Checked before the cast, which would turn a negative index into a huge unsigned one.
  if (r.index < 0) AssertFailedf("page {}: branch element {}", r.pgid, r.index);
  return PageOf(r).Branch(static_cast<size_t>(r.index)).pgid;
}

void Cursor::Push(Pgid id, Node* node, int64_t index, PageView page) {
  // slots_ has room for exactly kMaxTreeDepth refs, so the check must precede the write. It also
  // ends a descent through pages that form a cycle.
  if (depth_ == kMaxTreeDepth) {
    AssertFailedf("cursor: tree deeper than {} levels at page {}", kMaxTreeDepth, id);
  }
  // Placement new, because the slot is raw storage or still holds a ref from an earlier path:
  // popping just lowers depth_ and destroys nothing.
  new (&slots_[depth_++].ref) Ref{id, node, index, page, bucket_->Tx()->Yields()};
}

// Extends the path from its top ref down to a leaf, taking child 0 at each new level. The stack
// must not be empty, and the top ref's index must already select the child to enter.
void Cursor::DescendFirst() {
  while (!IsLeaf(At(depth_ - 1))) {
    Pgid id = ChildOf(At(depth_ - 1));
    Push(id, bucket_->LookupNode(id), 0);
  }
}

void Cursor::DescendLast() {
  while (!IsLeaf(At(depth_ - 1))) {
    Pgid id = ChildOf(At(depth_ - 1));
    Push(id, bucket_->LookupNode(id), 0);
    // Set after the push because Count needs the ref on the stack. An empty leaf gets index -1.
    At(depth_ - 1).index = Count(At(depth_ - 1)) - 1;
  }
}

Cursor::Entry Cursor::Current() const {
  Entry e;
  if (depth_ == 0) return e;
  const Ref& r = At(depth_ - 1);
  // Index -1 comes from Last on an empty leaf. The other unpositioned case, an index equal to the
  // count, is caught by the size checks below.
  if (r.index < 0) return e;
  size_t i = static_cast<size_t>(r.index);
  if (r.node) {
    if (i >= r.node->inodes.size()) return e;
    const Inode& in = r.node->inodes[i];
    // Nodes hold whole keys, so prefix stays empty and Out can return the key without copying.
    e.suffix = in.key;
    e.value = in.value;
    e.flags = in.flags;
  } else {
    PageView p = PageOf(r);
    if (i >= p.count() || !p.IsLeaf()) return e;
    PageView::LeafElement le = p.Leaf(i);
    e.prefix = PrefixOf(p, bucket_->Tx()->Settings());
    e.suffix = le.suffix;
    e.value = le.value;
    e.flags = le.flags;
  }
  e.found = true;
  return e;
}

KeyValue Cursor::Out(const Entry& e) {
  if (!e.found) return {};
  KeyValue kv;
  if (e.prefix.empty()) {
    kv.first = e.suffix;
  } else if (e.suffix.empty()) {
    kv.first = e.prefix;
  } else {
    // A scan assembles every key of a leaf from the same prefix: the buffer
    // keeps it while it is the same page memory (which stays unchanged until
    // the transaction yields or ends), and only the suffix is copied.
    size_t n = e.prefix.size() + e.suffix.size();
    uint64_t epoch = bucket_->Tx()->Yields();
    // The buffer only grows, and resizing keeps the bytes already there, so a prefix copied
    // earlier remains usable.
    if (key_buf_.size() < n) key_buf_.resize(n);
    // The epoch is part of the test because after a yield the same address may hold different
    // bytes. When all three match, stepping from "pqr1" to "pqr5" copies one byte.
    if (buf_prefix_ != e.prefix.data() || buf_prefix_size_ != e.prefix.size() ||
        buf_epoch_ != epoch) {
      std::memcpy(key_buf_.data(), e.prefix.data(), e.prefix.size());
      buf_prefix_ = e.prefix.data();
      buf_prefix_size_ = e.prefix.size();
      buf_epoch_ = epoch;
    }
    std::memcpy(key_buf_.data() + e.prefix.size(), e.suffix.data(), e.suffix.size());
    // Cut to n, since a longer key may have left bytes behind it.
    kv.first = ByteView(key_buf_.data(), n);
  }
  if (!e.IsBucket()) kv.second = e.value;
  return kv;
}

KeyValue Cursor::First() {
  CheckOpen();
  depth_ = 0;
  Pgid root = bucket_->Root();
  Push(root, bucket_->LookupNode(root), 0);
  DescendFirst();
  // Deletes in this transaction can leave the first leaf empty; NextRaw then climbs from it to the
  // next leaf with entries.
  if (Count(At(depth_ - 1)) == 0) return Out(NextRaw());
  return Out(Current());
}

KeyValue Cursor::Last() {
  CheckOpen();
  depth_ = 0;
  Pgid root = bucket_->Root();
  Push(root, bucket_->LookupNode(root), 0);
  // DescendLast enters the child the top ref points at, so the root's index must be moved to its
  // last element first.
  At(0).index = Count(At(0)) - 1;
  DescendLast();
  // An emptied leaf (deletes not yet committed) holds nothing to stand on.
  if (Count(At(depth_ - 1)) == 0) return Out(PrevRaw());
  return Out(Current());
}

Cursor::Entry Cursor::NextRaw() {
  // Most steps stay within the current leaf page.
  if (depth_ > 0 && !At(depth_ - 1).node) {
    Ref& top = At(depth_ - 1);
    PageView p = PageOf(top);
    if (p.IsLeaf() && top.index >= 0 && top.index + 1 < p.count()) {
      top.index++;
      return Current();
    }
  }
  while (true) {
    size_t i = depth_;
    // Looks upwards for the deepest level that still has an element to the right. Count is signed,
    // so an empty leaf gives a limit of -1 and is passed over.
    for (; i > 0; --i) {
      Ref& r = At(i - 1);
      if (r.index < Count(r) - 1) {
        r.index++;
        break;
      }
    }
    // At the end the stack stays as it is: the cursor keeps the last entry.
    if (i == 0) return Entry{};
    // The path is cut only once a next element is known; levels below it belong to the old subtree
    // and are rebuilt by DescendFirst.
    depth_ = i;
    DescendFirst();
    if (Count(At(depth_ - 1)) == 0) continue;
    return Current();
  }
}

Cursor::Entry Cursor::PrevRaw() {
  while (true) {
    while (depth_ > 0 && At(depth_ - 1).index <= 0) --depth_;
    // The stack is now empty, so a following NextRaw finds no level to advance and returns
    // nothing.
    if (depth_ == 0) return Entry{};
    // After a search past the end the index equals the count: with 4 entries it goes from 4 to 3,
    // the last entry.
    At(depth_ - 1).index--;
    DescendLast();
    // An empty leaf stands at index -1, so the next round pops it and moves further left.
    if (Count(At(depth_ - 1)) > 0) return Current();
  }
}

KeyValue Cursor::Next() {
  CheckOpen();
  return Out(NextRaw());
}

KeyValue Cursor::Prev() {
  CheckOpen();
  return Out(PrevRaw());
}

KeyValue Cursor::Seek(ByteView key) {
  Entry e = SeekRaw(key);
  // The search ends in one leaf and may stop past its end although a later leaf holds the answer:
  // "pqs" after a leaf of "pqr" keys moves on to "pqt000".
  if (!e.found && depth_ > 0) e = NextRaw();
  return Out(e);
}

KeyValue Cursor::SeekTo(ByteView key) {
  Entry e = SeekToRaw(key);
  if (!e.found && depth_ > 0) e = NextRaw();
  return Out(e);
}

Cursor::Entry Cursor::SeekRaw(ByteView key) {
  CheckOpen();
  depth_ = 0;
  Search(key, bucket_->Root());
  return Current();
}

Cursor::Entry Cursor::SeekToRaw(ByteView key) {
  CheckOpen();
  const StoreSettings& settings = bucket_->Tx()->Settings();
  // Climbs to the lowest level whose last key is not less than key. As key is expected not to
  // precede the current one, the answer lies under that level. A smaller key already stops at the
  // current leaf, which is why it never reaches an earlier one.
  size_t level = depth_;
  for (; level > 0; --level) {
    const Ref& r = At(level - 1);
    if (r.node) {
      if (r.node->inodes.empty()) continue;
      if (CompareKeys(key, r.node->inodes.back().key) <= 0) break;
      continue;
    }
    PageView p = PageOf(r);
    // The empty root leaf of an empty bucket: search from the root.
    if (p.count() == 0) {
      level = 0;
      break;
    }
    ByteView prefix = PrefixOf(p, settings);
    size_t last = p.count() - 1u;
    ByteView suffix = p.IsLeaf() ? p.Leaf(last).suffix : p.Branch(last).suffix;
    // On a branch the last key is only where its last child starts. A key beyond it may still be
    // in that child, but climbing further costs just a longer search.
    if (CompareSplit(prefix, suffix, key) >= 0) break;
  }
  if (level == 0) {
    depth_ = 0;
    Search(key, bucket_->Root());
  } else {
    Pgid id = At(level - 1).pgid;
    // Drops the chosen level as well, because Search pushes it again with a fresh index.
    depth_ = level - 1;
    Search(key, id);
  }
  return Current();
}

// Appends the path from id down to a leaf. The caller must have cut the stack to the ancestors of
// id.
void Cursor::Search(ByteView key, Pgid id) {
  while (true) {
    Bucket::PageOrNode pn = bucket_->PageNodeOf(id);
    if (!pn.node && !(pn.page.flags() & (kBranchPageFlag | kLeafPageFlag))) {
      Fatalf("invalid page type: {}: {:x}", id, pn.page.flags());
    }
    Push(id, pn.node, 0, pn.page);
    if (pn.node ? pn.node->is_leaf : pn.page.IsLeaf()) {
      NSearch(key);
      return;
    }
    if (pn.node) {
      SearchNode(key, pn.node);
    } else {
      SearchPage(key, pn.page);
    }
    // Uses the index SearchNode or SearchPage has just stored in the top ref.
    id = ChildOf(At(depth_ - 1));
  }
}

void Cursor::SearchNode(ByteView key, Node* n) {
  if (n->inodes.empty()) AssertFailed("cursor: branch node without entries");
  // The last entry whose key is not greater than key, else the first.
  auto it =
      std::upper_bound(n->inodes.begin(), n->inodes.end(), key,
                       [](ByteView k, const Inode& in) { return CompareKeys(k, in.key) < 0; });
  // With keys b, f, m, key g finds m at 2 and so picks child 1. Key a finds b at 0 and stays at
  // child 0, as there is nothing to its left.
  size_t i = it == n->inodes.begin() ? 0 : static_cast<size_t>(it - n->inodes.begin()) - 1;
  At(depth_ - 1).index = static_cast<int64_t>(i);
}

void Cursor::SearchPage(ByteView key, const PageView& p) {
  size_t n = p.count();
  if (n == 0) AssertFailedf("page {}: branch without elements", p.id());
  ByteView prefix = PrefixOf(p, bucket_->Tx()->Settings());
  int c = ComparePrefix(prefix, key);
  size_t i;
  if (c < 0) {
    i = n - 1;
  } else if (c > 0) {
    i = 0;
  } else {
    ByteView rest = key.subspan(prefix.size());
    // First element whose suffix is greater than rest; the one before it.
    size_t lo = 0, hi = n;
    // Elements before lo are not greater than rest, those from hi on are greater. For suffixes 1,
    // 5, 9 and rest 6, lo ends at 2 and child 1 is taken.
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (CompareKeys(p.Branch(mid).suffix, rest) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    i = lo == 0 ? 0 : lo - 1;
  }
  At(depth_ - 1).index = static_cast<int64_t>(i);
}

void Cursor::NSearch(ByteView key) {
  Ref& r = At(depth_ - 1);
  if (r.node) {
    const std::vector<Inode>& in = r.node->inodes;
    // Sorted batches append past the last key: settle that with one comparison.
    if (in.empty() || CompareKeys(in.back().key, key) < 0) {
      // An index equal to the count means past the end of this leaf; Current reports it as not
      // found, and the Seek calls then move on.
      r.index = static_cast<int64_t>(in.size());
      return;
    }
    auto it =
        std::lower_bound(r.node->inodes.begin(), r.node->inodes.end(), key,
                         [](const Inode& in, ByteView k) { return CompareKeys(in.key, k) < 0; });
    r.index = it - r.node->inodes.begin();
    return;
  }
  PageView p = PageOf(r);
  size_t n = p.count();
  ByteView prefix = PrefixOf(p, bucket_->Tx()->Settings());
  int c = ComparePrefix(prefix, key);
  if (c < 0) {
    r.index = static_cast<int64_t>(n);
    return;
  }
  if (c > 0) {
    r.index = 0;
    return;
  }
  ByteView rest = key.subspan(prefix.size());
  size_t lo = 0, hi = n;
  // Finds the first suffix not less than rest: with 1, 5, 9 and rest 6, lo ends at 2, the 9.
  // Unlike in SearchPage an equal suffix moves hi, so an exact match is returned itself.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (CompareKeys(p.Leaf(mid).suffix, rest) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  r.index = static_cast<int64_t>(lo);
}

Node* Cursor::LeafNode() {
  if (depth_ == 0) AssertFailed("accessing a node with a zero-length cursor stack");
  const Ref& top = At(depth_ - 1);
  if (top.node && top.node->is_leaf) return top.node;
  // The leaf was reached as a page, so the path is walked again from the root, turning each child
  // on it into a node. The refs on the stack are not updated, one reason the cursor must be
  // positioned again after a change.
  Node* n = At(0).node;
  if (!n) n = bucket_->NodeOf(At(0).pgid, nullptr);
  for (size_t i = 0; i + 1 < depth_; ++i) {
    if (n->is_leaf) AssertFailed("expected branch node");
    if (At(i).index < 0) AssertFailedf("cursor: branch element {}", At(i).index);
    n = n->ChildAt(static_cast<size_t>(At(i).index));
  }
  if (!n->is_leaf) AssertFailed("expected leaf node");
  return n;
}

Error Cursor::Delete() {
  birch::Tx* tx = bucket_->Tx();
  // Tested before anything touches the tree, so a closed transaction gives an error here and not
  // the assertion the moves raise.
  if (tx->DB() == nullptr) return ErrTxClosed;
  if (!tx->Writable()) return ErrTxNotWritable;
  Entry e = Current();
  if (!e.found) return ErrCursorNotPositioned;
  if (e.IsBucket()) return ErrIncompatibleValue;
  // Del needs the whole key, so one split between page prefix and suffix is put together first.
  KeyValue kv = Out(e);
  LeafNode()->Del(*kv.first);
  return {};
}

}  // namespace state::birch
