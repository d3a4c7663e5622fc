// Bucket operations, nested and inline buckets, and the commit-time
// rebalance, spill and free; see bucket.h.
#include "birch/bucket.h"

#include <fmt/format.h>

#include <cstring>

#include "birch/fatal.h"
#include "birch/keys.h"
#include "birch/tx.h"

namespace state::birch {
namespace {

// Serves reads from stored pages and collects writes in nodes that are materialised on demand and
// written out at commit. Lookups and changes go through a cursor: it seeks the key, the entry
// found is checked, and a change then goes to the cursor's leaf node. Opened nested buckets are
// cached by name, so changes made through any handle meet in one object that the commit can reach.
// At commit, Rebalance merges nodes first; then Spill works from the innermost buckets outwards,
// because a parent's leaf stores its child's new header.
std::string Hex(ByteView b) {
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) s += fmt::format("{:02x}", c);
  return s;
}

// Views the bytes in place, so a lookup in buckets_, whose comparator accepts string views, builds
// no temporary string.
std::string_view AsText(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

// Only a writable transaction gets the node cache; NodeOf asserts on it, so a reader can never
// materialise a node.
Bucket::Bucket(birch::Tx* tx, const BucketHeader& header)
    : tx_(tx), header_(header), has_cache_(tx->Writable()) {}

std::unique_ptr<Bucket> Bucket::Open(birch::Tx* tx, ByteView value, int nesting) {
  if (value.size() < kBucketHeaderSize) {
    AssertFailedf("bucket value of {} bytes, shorter than its header", value.size());
  }
  // The writer never goes deeper, so a deeper bucket means a chain that comes
  // back to itself; every recursive walk over buckets opens them here.
  if (nesting > kMaxBucketNesting)
    AssertFailedf("bucket nesting deeper than {}", kMaxBucketNesting);
  auto b = std::make_unique<Bucket>(tx, BucketHeader::Load(value.data()));
  b->nesting_ = nesting;
  // The copy keeps the bucket independent of the mapping (which moves when a
  // reader yields or the writer remaps) and of the parent's nodes.
  b->value_.assign(value.begin(), value.end());
  // Root 0 marks an inline bucket whose page follows the header. The view points into value_, so
  // value_ must not be changed while inline_ is set.
  if (b->header_.root == 0) {
    b->inline_ = PageView::Inline(ByteView(b->value_).subspan(kBucketHeaderSize));
  }
  return b;
}

bool Bucket::Writable() const { return tx_->Writable(); }

NodeTx& Bucket::OwnerTx() { return *tx_; }

Error Bucket::CheckWritable() const {
  if (tx_->DB() == nullptr) return ErrTxClosed;
  if (!tx_->Writable()) return ErrTxNotWritable;
  return {};
}

birch::Cursor Bucket::Cursor() {
  tx_->Counters().CursorCount++;
  return birch::Cursor(this);
}

// Returns the same object for repeated lookups, which keeps earlier pointers and their changes
// valid. The seek can stop at a neighbouring key when the name is missing, hence the KeyIs check.
Bucket* Bucket::Nested(ByteView name) {
  if (auto it = buckets_.find(AsText(name)); it != buckets_.end()) return it->second.get();
  birch::Cursor c = Cursor();
  birch::Cursor::Entry e = c.SeekRaw(name);
  if (!e.found || !e.IsBucket() || !e.KeyIs(name)) return nullptr;
  auto child = Open(tx_, e.value, nesting_ + 1);
  Bucket* out = child.get();
  buckets_.emplace(std::string(AsText(name)), std::move(child));
  return out;
}

std::pair<Bucket*, Error> Bucket::CreateBucket(ByteView name, bool counted) {
  if (Error err = CheckWritable()) return {nullptr, err};
  if (name.empty()) return {nullptr, ErrBucketNameRequired};
  if (name.size() > kMaxKeySize) return {nullptr, ErrKeyTooLarge};
  // The child would be opened one level deeper, where Open asserts; refusing here turns that into
  // an ordinary error.
  if (nesting_ >= kMaxBucketNesting) return {nullptr, ErrNestingTooDeep};
  birch::Cursor c = Cursor();
  birch::Cursor::Entry e = c.SeekRaw(name);
  if (e.found && e.KeyIs(name)) {
    return {nullptr, e.IsBucket() ? Error(ErrBucketExists) : Error(ErrIncompatibleValue)};
  }
  Arena& mem = tx_->Memory();
  ByteView key = mem.Copy(name);
  ByteView value = mem.Copy(NewBucketValue(counted));
  // This materialises the root node of an inline bucket, which from here on
  // is reached through it (the stored inline page stays for Stats); holding
  // a nested bucket, it is never inlined again.
  c.LeafNode()->Put(key, key, value, 0, kBucketLeafFlag);
  // Looks the new entry up again so the child is opened from its stored value and cached like any
  // other.
  return {Nested(name), Error()};
}

std::pair<Bucket*, Error> Bucket::CreateBucketIfNotExists(ByteView name, bool counted) {
  if (tx_->DB() == nullptr) return {nullptr, ErrTxClosed};
  // An existing bucket is returned before any writability check, which is what makes this usable
  // in a read-only transaction.
  if (Bucket* b = Nested(name)) return {b, Error()};
  auto [b, err] = CreateBucket(name, counted);
  if (err == ErrBucketExists) return {Nested(name), Error()};
  if (err) return {nullptr, err};
  return {b, Error()};
}

std::pair<std::optional<ByteView>, uint64_t> Bucket::Get(ByteView key) {
  birch::Cursor c = Cursor();
  birch::Cursor::Entry e = c.SeekRaw(key);
  if (!e.found || e.IsBucket() || !e.KeyIs(key)) return {std::nullopt, 0};
  return {e.value, 0};
}

Error Bucket::Put(ByteView key, ByteView value) {
  if (Error err = CheckWritable()) return err;
  if (key.empty()) return ErrKeyRequired;
  if (key.size() > kMaxKeySize) return ErrKeyTooLarge;
  if (value.size() > kMaxValueSize) return ErrValueTooLarge;
  birch::Cursor c = Cursor();
  // The seek both detects a nested bucket under this key and places the cursor for LeafNode below.
  birch::Cursor::Entry e = c.SeekRaw(key);
  if (e.found && e.IsBucket() && e.KeyIs(key)) return ErrIncompatibleValue;
  // Both are copied: the caller's buffers are often temporaries or reused.
  Arena& mem = tx_->Memory();
  ByteView k = mem.Copy(key);
  c.LeafNode()->Put(k, k, mem.Copy(value), 0, 0);
  return {};
}

Error Bucket::Delete(ByteView key) {
  if (Error err = CheckWritable()) return err;
  birch::Cursor c = Cursor();
  birch::Cursor::Entry e = c.SeekRaw(key);
  // A missing key returns before LeafNode is asked for, so a delete without effect changes no
  // node.
  if (!e.found || !e.KeyIs(key)) return {};
  if (e.IsBucket()) return ErrIncompatibleValue;
  c.LeafNode()->Del(key);
  return {};
}

Error Bucket::ForEach(const Visitor& fn) {
  if (tx_->DB() == nullptr) return ErrTxClosed;
  birch::Cursor c = Cursor();
  for (KeyValue kv = c.First(); kv.first; kv = c.Next()) {
    if (Error err = fn(*kv.first, kv.second)) return err;
  }
  return {};
}

// --- pages and nodes ---------------------------------------------------------

Node* Bucket::LookupNode(Pgid id) {
  if (IsInline()) {
    if (id != 0) Fatalf("inline bucket non-zero page access(2): {} != 0", id);
    return root_node_;
  }
  return CachedNode(id);
}

PageView Bucket::LookupPage(Pgid id) {
  if (IsInline()) {
    if (id != 0) Fatalf("inline bucket non-zero page access(2): {} != 0", id);
    if (!inline_) AssertFailed("inline bucket without its page");
    return *inline_;
  }
  return tx_->LookupPage(id);
}

Bucket::PageOrNode Bucket::PageNodeOf(Pgid id) {
  if (IsInline()) {
    if (id != 0) Fatalf("inline bucket non-zero page access(2): {} != 0", id);
    if (root_node_) return {PageView(), root_node_};
    return {LookupPage(0), nullptr};
  }
  // The node wins over the page because it holds changes of this transaction that the stored page
  // lacks.
  if (Node* n = CachedNode(id)) return {PageView(), n};
  return {tx_->LookupPage(id), nullptr};
}

void Bucket::ForEachPage(const std::function<void(const PageView&, int)>& fn) {
  if (IsInline()) {
    fn(LookupPage(0), 0);
    return;
  }
  struct Walk {
    birch::Tx* tx;
    const std::function<void(const PageView&, int)>& fn;
    void operator()(Pgid id, int depth) const {
      // The depth limit also ends the recursion on a damaged file whose branch pages lead back to
      // themselves.
      if (depth >= static_cast<int>(kMaxTreeDepth)) {
        AssertFailedf("page {}: tree deeper than {} levels", id, kMaxTreeDepth);
      }
      PageView p = tx->LookupPage(id);
      fn(p, depth);
      if (!p.IsBranch()) return;
      for (size_t i = 0; i < p.count(); ++i) (*this)(p.Branch(i).pgid, depth + 1);
    }
  };
  Walk{tx_, fn}(header_.root, 0);
}

void Bucket::ForEachPageNode(const std::function<void(const PageOrNode&, int)>& fn) {
  if (IsInline()) {
    fn(PageOrNode{LookupPage(0), nullptr}, 0);
    return;
  }
  WalkPageNode(header_.root, 0, fn);
}

void Bucket::WalkPageNode(Pgid id, int depth,
                          const std::function<void(const PageOrNode&, int)>& fn) {
  if (depth >= static_cast<int>(kMaxTreeDepth)) {
    AssertFailedf("page {}: tree deeper than {} levels", id, kMaxTreeDepth);
  }
  PageOrNode pn = PageNodeOf(id);
  // The callback runs before the children are read, so it must leave the node's inodes or the
  // page's contents readable. Free depends on this when it releases a parent and the walk then
  // goes on below it.
  fn(pn, depth);
  if (pn.node) {
    if (pn.node->is_leaf) return;
    for (const Inode& in : pn.node->inodes) WalkPageNode(in.pgid, depth + 1, fn);
  } else if (pn.page.IsBranch()) {
    for (size_t i = 0; i < pn.page.count(); ++i)
      WalkPageNode(pn.page.Branch(i).pgid, depth + 1, fn);
  }
}

Node* Bucket::NodeOf(Pgid id, Node* parent) {
  if (!has_cache_) AssertFailed("nodes map expected");
  // One node per page id: a second node for the same page would split the changes between two
  // copies.
  if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
  Node* n = NewNode(false);
  n->parent = parent;
  if (parent) {
    parent->children.push_back(n);
  } else {
    root_node_ = n;
  }
  n->Read(IsInline() ? LookupPage(0) : tx_->LookupPage(id));
  nodes_[id] = n;
  tx_->Counters().NodeCount++;
  return n;
}

Node* Bucket::CachedNode(Pgid id) {
  // Read-only lookups never materialise nodes: skip hashing the id.
  if (nodes_.empty()) return nullptr;
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second;
}

// Only the lookup entry goes. The node object stays in owned_ until Retire, so pointers still held
// to it, such as those in Rebalance's snapshot, do not dangle.
void Bucket::ForgetNode(Pgid id) { nodes_.erase(id); }

Node* Bucket::NewNode(bool is_leaf) {
  owned_.push_back(std::make_unique<Node>(this, is_leaf));
  return owned_.back().get();
}

// --- commit-time work ----------------------------------------------------------

void Bucket::Rebalance() {
  // Rebalancing merges nodes away and drops them from the cache; walk a
  // snapshot and skip the nodes that are gone by the time they come up.
  std::vector<std::pair<Pgid, Node*>> nodes(nodes_.begin(), nodes_.end());
  for (auto& [id, n] : nodes) {
    if (CachedNode(id) == n) n->Rebalance();
  }
  for (auto& [name, child] : buckets_) child->Rebalance();
}

Error Bucket::Spill() {
  Arena& mem = tx_->Memory();
  for (auto& [name, child] : buckets_) {
    ByteView value;
    if (child->Inlineable()) {
      // Free must come before Write: it sets the root id to 0, and Write stores that header. In
      // the other order the stored value would still name the released root page.
      child->Free();
      value = child->Write();
    } else {
      // The child's own nested buckets are written during this call and may materialise its root
      // node, so whether the child changed can only be decided afterwards. Its header is stored
      // after that too, with the new root id.
      if (Error err = child->Spill()) return err;
      uint8_t* v = mem.Alloc(kBucketHeaderSize);
      child->header_.Store(v);
      value = ByteView(v, kBucketHeaderSize);
    }
    // An unchanged child keeps its entry as stored.
    if (!child->root_node_) continue;

    ByteView key = AsBytes(name);
    birch::Cursor c = Cursor();
    birch::Cursor::Entry e = c.SeekRaw(key);
    if (!e.found || !e.KeyIs(key)) {
      Bytes found(e.prefix.begin(), e.prefix.end());
      found.insert(found.end(), e.suffix.begin(), e.suffix.end());
      Fatalf("misplaced bucket header: {} -> {}", Hex(key), Hex(found));
    }
    if (!e.IsBucket()) Fatalf("unexpected bucket header flag: {:x}", e.flags);
    ByteView k = mem.Copy(key);
    c.LeafNode()->Put(k, k, value, 0, kBucketLeafFlag);
  }

  // Checked after the loop, because storing a child's header above can be the first change to this
  // bucket.
  if (!root_node_) return {};
  if (Error err = root_node_->Spill()) return err;
  // Spilling can leave a new node above the old root, so the top is looked up again before its
  // page id is recorded.
  root_node_ = root_node_->Root();
  Pgid hw = tx_->HighWater();
  if (root_node_->pgid >= hw) Fatalf("pgid ({}) above high water mark ({})", root_node_->pgid, hw);
  header_.root = root_node_->pgid;
  return {};
}

// Adds up the page size entry by entry. With 4096-byte pages the limit is 1024 bytes.
bool Bucket::Inlineable() const {
  const Node* n = root_node_;
  if (!n || !n->is_leaf) return false;
  bool compress = !tx_->Settings().CompressionDisabled();
  size_t limit = tx_->Settings().PageSize() / 4;
  size_t size = kPageHeaderSize, prefix = 0;
  for (size_t i = 0; i < n->inodes.size(); ++i) {
    const Inode& in = n->inodes[i];
    if (in.flags & kBucketLeafFlag) return false;
    size += kElementSize + in.key.size() + in.value.size();
    if (compress) {
      prefix = i == 0 ? in.key.size() : std::min(prefix, CommonPrefix(n->inodes[0].key, in.key));
    }
    // A shared prefix is stored once instead of once per key. For user1, user2 and user3 the
    // prefix is 4 bytes, and at i = 2 the saving is 2 * 4 = 8. Each entry adds at least as much as
    // it saves and the prefix can only shrink, so the estimate never falls and stopping early is
    // correct.
    if (size - i * prefix > limit) return false;
  }
  return true;
}

ByteView Bucket::Write() {
  size_t page_size = root_node_->Size();
  size_t total = kBucketHeaderSize + page_size;
  uint8_t* v = tx_->Memory().Alloc(total);
  // Alloc returns uninitialised bytes; zeroing them keeps leftover memory out of the stored value
  // wherever the page writer leaves a gap.
  std::memset(v, 0, total);
  header_.Store(v);
  root_node_->Write(PageBuffer{v + kBucketHeaderSize, page_size});
  return ByteView(v, total);
}

void Bucket::Free() {
  // An inline bucket has no pages of its own; its bytes belong to the parent's leaf.
  if (IsInline()) return;
  Txid txid = tx_->TxID();
  PageFreer& freer = tx_->Freer();
  ForEachPageNode([&](const PageOrNode& pn, int) {
    if (pn.node) {
      pn.node->Free();
    } else {
      freer.Free(txid, pn.page);
    }
  });
  header_.root = 0;
}

void Bucket::Dereference(ByteView region) {
  if (root_node_) root_node_->Root()->Dereference(region);
  for (auto& [name, child] : buckets_) child->Dereference(region);
}

// Nested buckets are emptied but stay in buckets_, so handed-out pointers still refer to live
// objects. The node pointers go before the nodes they refer to, and inline_ goes before value_,
// which it points into.
void Bucket::Retire() {
  for (auto& [name, child] : buckets_) child->Retire();
  root_node_ = nullptr;
  nodes_.clear();
  owned_.clear();
  inline_.reset();
  value_.clear();
  value_.shrink_to_fit();
}

}  // namespace state::birch
