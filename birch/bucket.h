// A bucket: one B+tree of the store, an ordered map from keys to values or
// nested buckets. Small nested buckets live inline in their parent's leaf
// entry (header + inline page) until they outgrow a quarter page at commit.
//
// Validity: a Bucket* handed out stays a valid object until its Tx object is
// destroyed (after the transaction ends its operations report "tx closed").
// Values returned by Get and handed to ForEach stay valid until the
// transaction ends (read-only: until it yields); ForEach keys are valid for
// the call. Put and CreateBucket copy key and value into the transaction, so
// the caller may reuse its buffers at once. A writer never frees memory a view
// can still reach: nodes are copied out of the mapping before a remap, and a
// bucket keeps its own copy of its stored value.
//
// Errors are the store's fixed errors (errors.h); lookups on a closed
// transaction throw the assertion "tx closed". A failed operation leaves the
// transaction usable. A bucket belongs to one transaction and is used by one
// thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "birch/cursor.h"
#include "birch/node.h"
#include "birch/page.h"

namespace state::birch {

class Tx;

// Page and key counts of a bucket's stored tree and its nested buckets.
struct BucketStats {
  int64_t BranchPageN = 0;        // branch pages
  int64_t BranchOverflowN = 0;    // their overflow pages
  int64_t LeafPageN = 0;          // leaf pages
  int64_t LeafOverflowN = 0;      // their overflow pages
  int64_t KeyN = 0;               // entries, nested buckets included
  int64_t Depth = 0;              // levels, plus the deepest nested bucket's
  int64_t BranchAlloc = 0;        // bytes of branch pages
  int64_t BranchInuse = 0;        // bytes of them in use
  int64_t LeafAlloc = 0;          // bytes of leaf pages
  int64_t LeafInuse = 0;          // bytes of them in use
  int64_t BucketN = 0;            // buckets, this one included
  int64_t InlineBucketN = 0;      // inline buckets
  int64_t InlineBucketInuse = 0;  // bytes of their inline pages

  // Every field of other added in; Depth becomes the larger of the two.
  void Add(const BucketStats& other);
  bool operator==(const BucketStats&) const = default;
};

class Bucket final : public NodeBucket {
 public:
  // A bucket of tx with a header that has pages of its own (the root bucket);
  // a read-write transaction also gets the node cache.
  Bucket(birch::Tx* tx, const BucketHeader& header);
  // A nested bucket at depth nesting (a top-level bucket: 1) from its stored
  // value (copied; an inline value keeps its page in the copy). A value
  // shorter than the header, or a depth past kMaxBucketNesting (a damaged
  // file whose buckets form a cycle), is a store assertion.
  static std::unique_ptr<Bucket> Open(birch::Tx* tx, ByteView value, int nesting);
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  birch::Tx* Tx() const { return tx_; }
  Pgid Root() const { return header_.root; }
  const BucketHeader& Header() const { return header_; }
  // Buckets above this one (the root bucket: 0).
  int Nesting() const { return nesting_; }
  bool Writable() const;
  Node* RootNode() const { return root_node_; }

  // How full a node gets before it splits (clamped to 0.1 .. 1.0 when used).
  double fill_percent = 0.5;

  // A new cursor over this bucket.
  birch::Cursor Cursor();
  // The nested bucket name, or nullptr (missing, or a plain value).
  birch::Bucket* Nested(ByteView name);
  // ErrTxClosed, ErrTxNotWritable, ErrBucketNameRequired, ErrKeyTooLarge,
  // ErrNestingTooDeep (this bucket is at kMaxBucketNesting), ErrBucketExists,
  // ErrIncompatibleValue (name holds a plain value).
  std::pair<birch::Bucket*, Error> CreateBucket(ByteView name, bool counted);
  // The existing bucket (also in a read-only transaction), else CreateBucket.
  std::pair<birch::Bucket*, Error> CreateBucketIfNotExists(ByteView name, bool counted);
  // The value of key, or none (missing, or a nested bucket); the number is 0.
  std::pair<std::optional<ByteView>, uint64_t> Get(ByteView key);
  // ErrTxClosed, ErrTxNotWritable, ErrKeyRequired, ErrKeyTooLarge,
  // ErrValueTooLarge, ErrIncompatibleValue (key names a nested bucket).
  Error Put(ByteView key, ByteView value);
  // A missing key is no error. ErrTxClosed, ErrTxNotWritable,
  // ErrIncompatibleValue (key names a nested bucket).
  Error Delete(ByteView key);
  // fn(key, value) in key order, no value for a nested bucket; the first
  // error of fn ends the walk and is returned. ErrTxClosed.
  using Visitor = std::function<Error(ByteView key, std::optional<ByteView> value)>;
  Error ForEach(const Visitor& fn);

  // Writes key, value, key, value, ... with one cursor that re-seeks forward:
  // keys must ascend (equal neighbours allowed, the later value wins); an
  // absent value deletes its key. Keys and values are copied. The first
  // error ends the batch; the pairs before it stay applied. ErrTxClosed,
  // ErrTxNotWritable, ErrInvalidArgNumber (empty or odd list),
  // ErrKeyRequired, ErrKeyTooLarge, ErrValueTooLarge, ErrUnsortedKeys,
  // ErrIncompatibleValue.
  Error MultiPut(std::span<const std::optional<ByteView>> kvs);
  // For each (start, limit) of start, limit, ...: a copy of the value of the
  // first non-bucket entry with start <= key < limit, or none. REQUIRES:
  // starts ascend. Stops quietly at the end of the bucket (the rest stay
  // none). ErrInvalidArgNumber, ErrKeyRequired, ErrKeyTooLarge (with the
  // values found so far). On a closed transaction: the assertion "tx closed".
  std::pair<std::vector<std::optional<Bytes>>, Error> MultiGet(std::span<const ByteView> ranges);
  // Deletes the nested bucket name with everything in it; its pages become
  // pending frees. ErrTxClosed, ErrTxNotWritable, ErrBucketNotFound,
  // ErrIncompatibleValue, "delete bucket: %s" for a nested failure.
  Error DeleteBucket(ByteView name);

  // The bucket's sequence number (the root bucket's is never stored).
  uint64_t Sequence() const { return header_.sequence; }
  // ErrTxClosed, ErrTxNotWritable.
  Error SetSequence(uint64_t v);
  // The sequence plus one, stored. ErrTxClosed (with 0), ErrTxNotWritable.
  std::pair<uint64_t, Error> NextSequence();
  // Counts of the stored pages (changes still in nodes are not counted).
  BucketStats Stats();

  // --- for cursors, transactions and tests ---------------------------------

  struct PageOrNode {
    PageView page;  // valid when node is nullptr
    Node* node = nullptr;
  };
  bool IsInline() const { return header_.root == 0; }
  // The cached node of id (inline: the root node), or nullptr.
  Node* LookupNode(Pgid id);
  // The dirty page of id, else the mapped one (inline: the inline page).
  PageView LookupPage(Pgid id);
  PageOrNode PageNodeOf(Pgid id);
  // fn(page, depth) for every stored page of the tree, parents first.
  void ForEachPage(const std::function<void(const PageView&, int)>& fn);
  // fn(page or node, depth), preferring materialised nodes.
  void ForEachPageNode(const std::function<void(const PageOrNode&, int)>& fn);

  // NodeBucket.
  Node* NodeOf(Pgid id, Node* parent) override;
  Node* CachedNode(Pgid id) override;
  void ForgetNode(Pgid id) override;
  Node* NewNode(bool is_leaf) override;
  double FillPercent() const override { return fill_percent; }
  NodeTx& OwnerTx() override;

  // Commit-time work: merge small nodes, then write nested buckets and
  // changed nodes into new pages and record the new root page id.
  void Rebalance();
  Error Spill();
  // Whether the bucket fits inline: a leaf root without nested buckets whose
  // stored size stays within a quarter page.
  bool Inlineable() const;
  // The stored value of an inline bucket (header + root node as a page), in
  // transaction memory.
  ByteView Write();
  // Hands every page of the tree to the freelist; the bucket becomes inline.
  void Free();
  // Copies every materialised key and value out of region, the mapping
  // (before a remap).
  void Dereference(ByteView region);
  // Drops nodes and caches' contents when the transaction ends; the objects
  // handed out stay alive.
  void Retire();

 private:
  void WalkPageNode(Pgid id, int depth, const std::function<void(const PageOrNode&, int)>& fn);
  Error CheckWritable() const;

  birch::Tx* tx_;
  BucketHeader header_;
  int nesting_ = 0;
  Bytes value_;                     // the stored value this bucket was opened from
  std::optional<PageView> inline_;  // the inline page inside value_
  Node* root_node_ = nullptr;
  bool has_cache_;
  std::unordered_map<Pgid, Node*> nodes_;
  std::vector<std::unique_ptr<Node>> owned_;
  std::map<std::string, std::unique_ptr<birch::Bucket>, std::less<>> buckets_;
  // Deleted nested buckets: kept so that pointers handed out stay objects.
  std::vector<std::unique_ptr<birch::Bucket>> gone_;
};

}  // namespace state::birch
