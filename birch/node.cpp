// Node reading, writing, splitting, spilling and rebalancing; see node.h.
#include "birch/node.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "birch/fatal.h"
#include "birch/keys.h"

namespace state::birch {

Node* Node::Root() {
  Node* n = this;
  while (n->parent) n = n->parent;
  return n;
}

// Narrows the shared length key by key and gives up once it reaches zero. "kaa" and "kab" give 2;
// a single key is its own prefix, so "alone" gives 5 and its stored suffix is empty.
size_t Node::PrefixLength() const {
  if (inodes.empty() || !Compress()) return 0;
  ByteView first = inodes.front().key;
  size_t p = first.size();
  for (size_t i = 1; i < inodes.size() && p > 0; ++i) {
    p = std::min(p, CommonPrefix(first, inodes[i].key));
  }
  return p;
}

size_t Node::Size() const {
  size_t sz = kPageHeaderSize;
  for (const Inode& in : inodes) sz += kElementSize + in.key.size() + in.value.size();
  // The sum above counts the shared prefix once per key, but the page stores it once, so n - 1
  // copies come off. "kaa"="1" and "kab"="22" sum to 24 + 20 + 21 = 65 and are stored in 63 bytes.
  if (!inodes.empty()) sz -= (inodes.size() - 1) * PrefixLength();
  return sz;
}

bool Node::SizeLessThan(size_t limit) const { return SizeLessThanFrom(0, limit); }

bool Node::SizeLessThanFrom(size_t from, size_t limit) const {
  bool compress = Compress();
  size_t sz = kPageHeaderSize, p = 0;
  for (size_t i = 0; from + i < inodes.size(); ++i) {
    const Inode& in = inodes[from + i];
    sz += kElementSize + in.key.size() + in.value.size();
    if (compress) p = i == 0 ? in.key.size() : std::min(p, CommonPrefix(inodes[from].key, in.key));
    // i * p is the prefix credit for the i + 1 entries seen so far, taken afresh because p can
    // shrink. Each further entry still adds at least its 16-byte element, so a sum that has
    // reached the limit cannot drop below it and the early return is sound.
    if (sz - i * p >= limit) return false;
  }
  return true;
}

Node* Node::ChildAt(size_t index) {
  if (is_leaf) Fatalf("invalid childAt({}) on a leaf node", index);
  // An empty branch only comes from a damaged page.
  if (index >= inodes.size())
    AssertFailedf("childAt({}) of a branch with {} entries", index, inodes.size());
  return bucket->NodeOf(inodes[index].pgid, this);
}

size_t Node::LowerBound(ByteView k) const {
  // Sorted batches append: one comparison with the last key settles it.
  if (inodes.empty() || CompareKeys(inodes.back().key, k) < 0) return inodes.size();
  auto it = std::lower_bound(inodes.begin(), inodes.end(), k, [](const Inode& in, ByteView key) {
    return CompareKeys(in.key, key) < 0;
  });
  return static_cast<size_t>(it - inodes.begin());
}

// Searches by the child's recorded key, not by its current first key: a Put or Del may have
// changed the latter, while the parent's entry keeps the old key until the child is spilled. A
// child without a key searches for the empty key and gets 0.
size_t Node::ChildIndex(const Node* child) const {
  return LowerBound(child->key.value_or(ByteView{}));
}

Node* Node::NextSibling() {
  if (!parent) return nullptr;
  size_t i = parent->ChildIndex(this);
  if (i + 1 >= parent->NumChildren()) return nullptr;
  return parent->ChildAt(i + 1);
}

Node* Node::PrevSibling() {
  if (!parent) return nullptr;
  size_t i = parent->ChildIndex(this);
  if (i == 0) return nullptr;
  return parent->ChildAt(i - 1);
}

bool Node::Put(ByteView old_key, ByteView new_key, ByteView value, Pgid id, uint32_t flags) {
  Pgid hw = Tx().HighWater();
  // Checked before any change, so a refused id leaves the entries alone. Leaf entries pass 0.
  if (id >= hw) Fatalf("pgid ({}) above high water mark ({})", id, hw);
  if (old_key.empty()) Fatalf("put: zero-length old key");
  if (new_key.empty()) Fatalf("put: zero-length new key");
  // The place comes from old_key alone. When new_key differs, as when Spill renames a parent's
  // entry, it must sort into that same place, since nothing is reordered afterwards.
  size_t i = LowerBound(old_key);
  bool exact = i < inodes.size() && KeysEqual(inodes[i].key, old_key);
  if (!exact) inodes.insert(inodes.begin() + static_cast<ptrdiff_t>(i), Inode{});
  Inode& in = inodes[i];
  in.flags = flags;
  in.key = new_key;
  in.value = value;
  in.pgid = id;
  if (in.key.empty()) AssertFailed("put: zero-length inode key");
  return !exact;
}

bool Node::Del(ByteView k) {
  size_t i = LowerBound(k);
  if (i >= inodes.size() || !KeysEqual(inodes[i].key, k)) return false;
  inodes.erase(inodes.begin() + static_cast<ptrdiff_t>(i));
  // Only marks the node. Merging waits for Rebalance, which returns at once on a node without this
  // mark.
  unbalanced = true;
  return true;
}

void Node::Read(const PageView& page) {
  pgid = page.id();
  is_leaf = page.IsLeaf();
  // The prefix is stored once per page, so each full key is this prefix followed by the element's
  // suffix.
  ByteView prefix = page.Prefix();
  bool compress = Compress();
  if (!compress && !prefix.empty()) {
    AssertFailed("key prefix: non-zero prefix in db with disabled keys compression");
  }
  Arena& mem = Tx().Memory();
  size_t n = page.count();
  inodes.clear();
  inodes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Inode& in = inodes[i];
    ByteView suffix;
    if (is_leaf) {
      PageView::LeafElement e = page.Leaf(i);
      in.flags = e.flags;
      in.value = e.value;
      suffix = e.suffix;
    } else {
      PageView::BranchElement e = page.Branch(i);
      in.pgid = e.pgid;
      suffix = e.suffix;
    }
    // Keys stay in the page where they are stored whole; only a split key is
    // assembled.
    if (prefix.empty()) {
      in.key = suffix;
    } else if (suffix.empty()) {
      in.key = prefix;
    } else {
      in.key = mem.Concat(prefix, suffix);
    }
    if (in.key.empty()) AssertFailed("read: zero-length inode key");
  }
  if (n > 0) {
    // Remembers the key under which the parent lists this page. ChildIndex, Rebalance and Spill
    // use it to find that entry after the node's own first key has changed.
    key = inodes[0].key;
    if (key->empty()) AssertFailed("read: zero-length node key");
  } else {
    key.reset();
  }
}

void Node::Write(PageBuffer buf) const {
  uint8_t* p = buf.data;
  SetPageFlags(p, is_leaf ? kLeafPageFlag : kBranchPageFlag);
  size_t n = inodes.size();
  if (n >= kCountEscape) Fatalf("inode overflow: {} (pgid={})", n, PageID(p));
  SetPageCount(p, static_cast<uint16_t>(n));
  // An empty node gets flags and a zero count only; the prefix fields keep the zeros of the
  // buffer.
  if (n == 0) return;
  // The whole size is checked before the elements and data are copied, because the copies below do
  // no bounds checks of their own. The 32-bit check keeps the casts of positions and lengths
  // lossless.
  size_t total = Size();
  if (total > buf.size)
    AssertFailedf("write: node of {} bytes in a {}-byte buffer", total, buf.size);
  if (total > std::numeric_limits<uint32_t>::max()) AssertFailedf("write: node of {} bytes", total);

  size_t plen = PrefixLength();
  // The prefix position counts from the end of the page header, so it equals the length of the
  // element array: 32 for two entries.
  SetPagePrefix(p, static_cast<uint32_t>(n * kElementSize), static_cast<uint32_t>(plen));
  size_t off = kPageHeaderSize + n * kElementSize;
  if (plen) std::memcpy(p + off, inodes[0].key.data(), plen);
  off += plen;
  Pgid self = PageID(p);
  for (size_t i = 0; i < n; ++i) {
    const Inode& in = inodes[i];
    if (in.key.empty()) AssertFailed("write: zero-length inode key");
    uint8_t* e = p + kPageHeaderSize + i * kElementSize;
    ByteView suffix = in.key.subspan(plen);
    // The position counts from the element itself, not from the page start. With "kaa"="1" and
    // "kab"="22", data begins at 56 and the prefix takes 2 bytes: element 0 at 24 gets 58 - 24 =
    // 34, element 1 at 40 gets 60 - 40 = 20.
    uint32_t pos = static_cast<uint32_t>(off - (kPageHeaderSize + i * kElementSize));
    if (is_leaf) {
      StoreLE<uint32_t>(e, in.flags);
      StoreLE<uint32_t>(e + 4, pos);
      StoreLE<uint32_t>(e + 8, static_cast<uint32_t>(suffix.size()));
      StoreLE<uint32_t>(e + 12, static_cast<uint32_t>(in.value.size()));
    } else {
      if (in.pgid == self) AssertFailed("write: circular dependency occurred");
      StoreLE<uint32_t>(e, pos);
      StoreLE<uint32_t>(e + 4, static_cast<uint32_t>(suffix.size()));
      StoreLE<uint64_t>(e + 8, in.pgid);
    }
    if (!suffix.empty()) std::memcpy(p + off, suffix.data(), suffix.size());
    off += suffix.size();
    if (is_leaf && !in.value.empty()) {
      std::memcpy(p + off, in.value.data(), in.value.size());
      off += in.value.size();
    }
  }
}

std::vector<Node*> Node::Split(size_t page_size) {
  // The same pieces as repeated SplitTwo, but each entry is copied once:
  // moving the whole tail at every cut is quadratic in a large node (a big
  // sorted batch into one leaf).
  double fill = std::clamp(bucket->FillPercent(), kMinFillPercent, kMaxFillPercent);
  size_t threshold = static_cast<size_t>(static_cast<double>(page_size) * fill);
  std::vector<size_t> cuts;
  size_t start = 0;
  // Cuts go on while the rest has more than four entries and does not fit below a page. Each cut
  // takes at least two entries, so the loop ends. A node of four or fewer stays whole however
  // large it is.
  while (inodes.size() - start > 2 * kMinKeysPerPage && !SizeLessThanFrom(start, page_size)) {
    start += SplitIndexFrom(start, threshold).first;
    cuts.push_back(start);
  }
  std::vector<Node*> nodes{this};
  if (cuts.empty()) return nodes;
  // A root needs a branch above it to hold its pieces. The new branch has no entries yet; Spill
  // adds one for each piece once its page id is known.
  if (!parent) {
    parent = bucket->NewNode(false);
    parent->children.push_back(this);
  }
  // Closes the last range, so that each piece runs from one cut to the next.
  cuts.push_back(inodes.size());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    Node* next = bucket->NewNode(is_leaf);
    next->parent = parent;
    parent->children.push_back(next);
    next->inodes.assign(inodes.begin() + static_cast<ptrdiff_t>(cuts[i]),
                        inodes.begin() + static_cast<ptrdiff_t>(cuts[i + 1]));
    Tx().Counters().Split++;
    nodes.push_back(next);
  }
  // The head is shortened last, because the pieces above are copied out of this same list.
  inodes.resize(cuts[0]);
  return nodes;
}

// Makes at most one cut, so the second node holds the whole tail and may itself still exceed a
// page.
std::pair<Node*, Node*> Node::SplitTwo(size_t page_size) {
  if (inodes.size() <= 2 * kMinKeysPerPage || SizeLessThan(page_size)) return {this, nullptr};
  double fill = std::clamp(bucket->FillPercent(), kMinFillPercent, kMaxFillPercent);
  size_t threshold = static_cast<size_t>(static_cast<double>(page_size) * fill);
  size_t index = SplitIndex(threshold).first;

  if (!parent) {
    parent = bucket->NewNode(false);
    parent->children.push_back(this);
  }
  Node* next = bucket->NewNode(is_leaf);
  next->parent = parent;
  parent->children.push_back(next);
  next->inodes.assign(inodes.begin() + static_cast<ptrdiff_t>(index), inodes.end());
  inodes.resize(index);
  Tx().Counters().Split++;
  return {this, next};
}

std::pair<size_t, size_t> Node::SplitIndex(size_t threshold) const {
  return SplitIndexFrom(0, threshold);
}

std::pair<size_t, size_t> Node::SplitIndexFrom(size_t from, size_t threshold) const {
  bool compress = Compress();
  size_t sz = kPageHeaderSize, index = 0, p = 0;
  // Stops while three entries are still left, so the remainder keeps at least three.
  for (size_t i = 0; from + i + kMinKeysPerPage < inodes.size(); ++i) {
    const Inode& in = inodes[from + i];
    if (compress) p = i == 0 ? in.key.size() : std::min(p, CommonPrefix(inodes[from].key, in.key));
    size_t s = sz + kElementSize + in.key.size() + in.value.size();
    index = i;
    // The first piece takes two entries whatever their size. With 46-byte entries, no shared
    // prefix and threshold 2048, 44 entries make exactly 24 + 44 * 46 = 2048 and stay; the next
    // would give 2094, so the index is 44.
    if (i >= kMinKeysPerPage && s - i * p > threshold) break;
    sz = s;
  }
  return {index, sz};
}

Error Node::Spill() {
  // Pieces appended to the parent's children by a split are already written when the parent's loop
  // reaches them; this return keeps them from being written twice.
  if (spilled) return {};
  // Sorted before the loop below, which walks by index while splits append to the same list.
  // Children are then written in key order, with empty ones first.
  std::sort(children.begin(), children.end(), [](const Node* a, const Node* b) {
    ByteView ka = a->inodes.empty() ? ByteView{} : a->inodes[0].key;
    ByteView kb = b->inodes.empty() ? ByteView{} : b->inodes[0].key;
    return CompareKeys(ka, kb) < 0;
  });
  // A child's split adds siblings to this list, so its length is re-read.
  for (size_t i = 0; i < children.size(); ++i) {
    if (Error err = children[i]->Spill()) return err;
  }
  children.clear();

  NodeTx& tx = Tx();
  size_t page_size = tx.Settings().PageSize();
  for (Node* n : Split(page_size)) {
    if (n->pgid > 0) {
      // The old run goes to the freelist and the node gets a new one, so the page is not
      // overwritten in place.
      tx.Freer().Free(tx.TxID(), tx.LookupPage(n->pgid));
      n->pgid = 0;
    }
    // Rounds up, with one page more at an exact multiple: 4624 bytes need two 4096-byte pages, and
    // so do 4096 bytes.
    auto [buf, err] = tx.Allocate(n->Size() / page_size + 1);
    if (err) return err;
    Pgid id = PageID(buf.data);
    if (id >= tx.HighWater()) Fatalf("pgid ({}) above high water mark ({})", id, tx.HighWater());
    n->pgid = id;
    n->Write(buf);
    n->spilled = true;
    if (n->parent) {
      if (n->inodes.empty()) AssertFailed("spill: zero-length node key");
      ByteView first = n->inodes[0].key;
      // Replaces the parent's entry under the key it still has there, giving it the new first key
      // and page. A piece made by the split has no key yet and is inserted under its first key.
      // The recorded key may change only after this lookup.
      n->parent->Put(n->key.value_or(first), first, {}, n->pgid, 0);
      n->key = first;
    }
    tx.Counters().Spill++;
  }
  // A root made by the split has no page yet: it is spilled here too.
  if (parent && parent->pgid == 0) {
    children.clear();
    return parent->Spill();
  }
  return {};
}

void Node::Rebalance() {
  if (!unbalanced) return;
  unbalanced = false;
  NodeTx& tx = Tx();
  tx.Counters().Rebalance++;
  size_t threshold = tx.Settings().PageSize() / 4;
  // A node is left alone only when it passes both tests: more than a quarter page, and more than
  // one entry on a leaf or two on a branch.
  if (Size() > threshold && inodes.size() > MinKeys()) return;

  if (!parent) {
    // A root branch with one entry is replaced by its child.
    if (!is_leaf && inodes.size() == 1) {
      Node* child = bucket->NodeOf(inodes[0].pgid, this);
      is_leaf = child->is_leaf;
      inodes = std::move(child->inodes);
      children = std::move(child->children);
      child->inodes.clear();
      child->children.clear();
      if (!is_leaf) {
        for (const Inode& in : inodes) {
          // Cached grandchildren still point at the child being dissolved and must follow its
          // entries to this node. The root keeps its own page id.
          if (Node* c = bucket->CachedNode(in.pgid)) c->parent = this;
        }
      }
      child->parent = nullptr;
      // Must come before Free, which sets pgid to 0 and so loses the id to forget. The node must
      // outlive this call, as it is still used afterwards.
      bucket->ForgetNode(child->pgid);
      child->Free();
    }
    return;
  }

  if (inodes.empty()) {
    parent->Del(key.value_or(ByteView{}));
    parent->RemoveChild(this);
    bucket->ForgetNode(pgid);
    Free();
    // The Del above marked the parent, so this call does its work and can carry the shrinking up
    // to the root.
    parent->Rebalance();
    return;
  }

  if (parent->NumChildren() <= 1) AssertFailed("parent must have at least 2 children");

  // Moves the cached children named by from's entries under to.
  auto adopt = [this](Node* from, Node* to) {
    if (from->is_leaf) return;
    for (const Inode& in : from->inodes) {
      if (Node* c = bucket->CachedNode(in.pgid)) {
        // Taken off the old parent's list first, so that a child is not listed under two parents
        // and spilled through both.
        if (c->parent) c->parent->RemoveChild(c);
        c->parent = to;
        to->children.push_back(c);
      }
    }
  };
  Node* p = parent;
  // The first child has no left neighbour, so it takes in the right one; any other is appended to
  // its left one. Either way entries are appended in ascending order, and the parent loses the
  // entry of the node that vanishes. A merged node larger than a page is cut again by Spill.
  if (p->ChildIndex(this) == 0) {
    Node* target = NextSibling();
    adopt(target, this);
    inodes.insert(inodes.end(), target->inodes.begin(), target->inodes.end());
    p->Del(target->key.value_or(ByteView{}));
    p->RemoveChild(target);
    bucket->ForgetNode(target->pgid);
    target->Free();
  } else {
    Node* target = PrevSibling();
    adopt(this, target);
    target->inodes.insert(target->inodes.end(), inodes.begin(), inodes.end());
    p->Del(key.value_or(ByteView{}));
    p->RemoveChild(this);
    bucket->ForgetNode(pgid);
    Free();
  }
  p->Rebalance();
}

// Drops the pointer only; the parent's entry for the child is removed separately with Del. An
// absent child changes nothing.
void Node::RemoveChild(Node* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it != children.end()) children.erase(it);
}

void Node::Dereference(ByteView region) {
  Arena& mem = Tx().Memory();
  // std::less orders pointers into unrelated blocks, where the plain operator promises no
  // consistent result.
  const std::less<const uint8_t*> before;
  auto inside = [&](ByteView v) {
    return !v.empty() && !before(v.data(), region.data()) &&
           before(v.data(), region.data() + region.size());
  };
  if (key) {
    if (pgid != 0 && key->empty()) {
      AssertFailed("dereference: zero-length node key on existing node");
    }
    // The recorded key is a view of its own beside the first entry's key, so it needs its own
    // copy.
    if (inside(*key)) key = mem.Copy(*key);
  }
  for (Inode& in : inodes) {
    if (in.key.empty()) AssertFailed("dereference: zero-length inode key");
    if (inside(in.key)) in.key = mem.Copy(in.key);
    if (inside(in.value)) in.value = mem.Copy(in.value);
  }
  for (Node* c : children) c->Dereference(region);
  Tx().Counters().NodeDeref++;
}

void Node::Free() {
  // Makes a second call, or a call on a node without a page, do nothing.
  if (pgid == 0) return;
  NodeTx& tx = Tx();
  tx.Freer().Free(tx.TxID(), tx.LookupPage(pgid));
  pgid = 0;
}

}  // namespace state::birch
