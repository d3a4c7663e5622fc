// Trie: the in-memory state trie, its reads, writes and deletions.
//
// Accounts are keyed by the 32-byte hash of their address; an account leaf
// carries its storage sub-trie (keys: the account hash followed by the
// 32-byte slot hash) and, when loaded, its code. Every operation that takes a
// byte key converts it with keybytesToHex, then with keyHexToBin when the
// trie is binary; a "path" is a prefix of the converted key.
//
// Reads return `gotValue`: false means the answer is not in memory (a
// hashNode blocks the path; Get then returns the blocking hash bytes), or the
// account's code or code size is not loaded, or, for the two code reads, the
// trie is empty. Callers resolve and read again. true with an empty result
// means the key is proven absent.
//
// Writes and deletions expect every path they take to be loaded: a hashNode
// on the way, or a node kind the walk does not expect, stops the process with
// a fatal error naming the node's kind. No key may be a proper prefix of
// another (state keys are 32 or 64 bytes).
//
// Events go to the observers in the order they were added: insertions touch
// the branches on the way down, deletions report the branches of their path
// on the way up.
//
// Thread-safety: none; one thread at a time (the world state holds its trie
// lock around every call). Views returned by reads point into the trie and
// stay valid until its next change.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <utility>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/types/accounts/account.h"
#include "trie/eviction.h"
#include "trie/hasher.h"
#include "trie/key_buf.h"
#include "trie/node.h"
#include "trie/observer.h"
#include "trie/resolve_request.h"

namespace state::common::io {
class Writer;
}

namespace state::trie {

// Makes the node hasher that the hashing operations take.
using HasherFactory = HasherPtr (*)();

class ResolveSet;
struct Witness;

class Trie : public AccountEvicter {
 public:
  // The empty trie for the zero hash and EmptyRoot, else a trie whose root is
  // a hashNode holding root.
  explicit Trie(const common::Hash& root);
  static std::unique_ptr<Trie> New(const common::Hash& root);

  virtual ~Trie() = default;
  Trie(const Trie&) = delete;
  Trie& operator=(const Trie&) = delete;

  // Appends o to the observers; null is ignored.
  void AddObserver(Observer* o) { observers.AddChild(o); }

  // The value at key: (empty, true) on an empty trie or where the key is
  // absent.
  std::pair<std::span<const uint8_t>, bool> Get(std::span<const uint8_t> key);
  // A copy of the account at key, or none.
  std::pair<std::optional<Account>, bool> GetAccount(std::span<const uint8_t> key);
  // The code of the account at key. Fires CodeNodeTouched (the account's
  // path) before it looks at the code, for an account with code.
  std::pair<std::span<const uint8_t>, bool> GetAccountCode(std::span<const uint8_t> key);
  std::pair<int64_t, bool> GetAccountCodeSize(std::span<const uint8_t> key);

  // Stores a valueNode of value at key.
  void Update(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // Stores an accountNode of acc at key: storage absent for an empty or
  // all-zero Root, else a hashNode of Root; code not loaded, size unknown.
  // Over an existing account that node stays, with its storage, and takes
  // the record (see insertRecursive).
  void UpdateAccount(std::span<const uint8_t> key, const Account& acc);
  // Attaches code to the account at key. Errors, with the trie unchanged:
  // "account not found with key: %x" wrapping ethdb::ErrKeyNotFound (also
  // when a hashNode hides the account), and "inserted code mismatch account
  // hash (acc.CodeHash=%x codeHash=%x)". No effect on an empty trie.
  Error UpdateAccountCode(std::span<const uint8_t> key, std::span<const uint8_t> code);
  // Sets the code size of the account at key; errors as UpdateAccountCode.
  Error UpdateAccountCodeSize(std::span<const uint8_t> key, int64_t size);

  // Removes the value or account (with its storage) at key.
  void Delete(std::span<const uint8_t> key);
  // Removes everything under the prefix; an account at exactly that key keeps
  // its node with Root = EmptyRoot, no storage and no loaded code.
  void DeleteSubtree(std::span<const uint8_t> prefix);
  // Replaces every sub-trie that the byte keys (turned into nibbles with the
  // terminator) cover entirely by a hash node of its reference (visual.cpp).
  void Fold(std::span<const std::vector<uint8_t>> keys);

  // Hashing (hash.cpp). References are cached in the nodes, so after a change
  // only the nodes on changed paths are encoded again.

  // The root hash: EmptyRoot for the empty trie, the hash of a root hashNode.
  common::Hash Hash();
  // The same 32 bytes as a new array.
  std::vector<uint8_t> Root();
  // The storage root of the account at key, brought up to date: (false, zero)
  // when no account is there or a hashNode hides it. Only an account without
  // storage is marked rootCorrect, so a later call hashes again (from cached
  // references).
  std::pair<bool, common::Hash> DeepHash(std::span<const uint8_t> key);
  // Clears the cached references of the account trie (storage tries keep
  // theirs): the next Hash encodes every loaded node of the account trie.
  void Reset() { resetRefs(root.get()); }
  // Unloads the branch at hex, replacing it by a hashNode of its cached
  // reference (fires WillUnloadBranchNode and nothing else); hex followed by
  // 0xC0 0xDE unloads the code of the account at hex (its size stays known).
  // Expects the trie to be hashed. Prints "nd == nil, hex %x, parent node:
  // %T\n" on standard output when no node is at hex.
  void EvictNode(std::span<const uint8_t> hex) override;
  // The eviction accounting of the loaded trie (see calcSubtreeSize).
  uint64_t TrieSize() const { return static_cast<uint64_t>(calcSubtreeSize(root.get())); }
  uint64_t NumberOfAccounts() const { return static_cast<uint64_t>(calcSubtreeNodes(root.get())); }
  // The RLP encoding of the loaded node with that hash, or empty.
  std::vector<uint8_t> GetNodeByHash(const common::Hash& hash);
  size_t HashMapSize() const { return hashMap.size(); }

  // The root as a hashNode (EmptyRoot for the empty trie).
  std::pair<NodePtr, Error> hashRoot();
  // A hasher of newHasherFunc that enters every node it hashes into hashMap
  // while node data is kept.
  HasherPtr getHasher();

  // Witness extraction (witness_builder.cpp).

  // The witness of the whole trie; rs may be null (every loaded node is
  // written, every hashNode becomes a hash operator).
  std::pair<Witness, Error> ExtractWitness(uint64_t blockNr, bool trace, ResolveSet* rs);
  // The witness of the sub-trie at the path prefix: the node getNode finds
  // there (a hashNode on the way included), rs asked with paths from that
  // node. "no data found for given prefix" when nothing is there. A null rs
  // extracts without a limiter, as ExtractWitness does.
  std::pair<Witness, Error> ExtractWitnessForPrefix(Path prefix, uint64_t blockNr, bool trace,
                                                    ResolveSet* rs);

  // Printing (print.cpp).

  // Writes the whole trie to w as the witness of block 1 (no resolve set:
  // every loaded node in full, every hashNode as a hash). An error of the
  // extraction or of w is fatal.
  void Print(common::io::Writer& w);
  // "trie:0x", the hex of Print, and a line end on standard output.
  void PrintTrie();

  // The differences between this trie and t2 on w, from the roots with the
  // key "0x" (see printDiff).
  void PrintDiff(Trie& t2, std::ostream& w);
  // The reference of the node at the nibble path hexKey (a path that ends at
  // an account leads into its storage): a hashNode's hash, else the node's
  // reference, hashed by force only for the empty path (so a short one is
  // its encoding, left-aligned); zero when nothing is there at the end.
  // Errors (zero hash): "premature nil: pos %d, hexKey %x", "too long
  // shortNode key: pos %d, hexKey %x: <fstring>", "nil entry in the duoNode:
  // ...", "nil entry in the fullNode: ...", "premature valueNode: ...",
  // "premature hashNode: ...". A codeNode on the way is fatal.
  std::pair<common::Hash, Error> HashOfHexKey(std::span<const uint8_t> hexKey);

  // Resolution (resolve.cpp).

  ResolveRequest NewResolveRequest(std::span<const uint8_t> contract, std::span<const uint8_t> hex,
                                   size_t pos, std::span<const uint8_t> resolveHash);
  ResolveRequestForCode NewResolveRequestForCode(const common::Hash& addrHash,
                                                 const common::Hash& codeHash, bool bytecode);
  // Whether a hashNode blocks key, and the request that names it. contract:
  // empty for the account trie, else the 32-byte account hash of a storage
  // key (key = account hash followed by the slot hash). Fires no events.
  std::pair<bool, std::optional<ResolveRequest>> NeedResolution(std::span<const uint8_t> contract,
                                                                std::span<const uint8_t> key);
  // Whether the code (bytecode) or the code size of the account at addrHash
  // must be loaded; never for EmptyCodeHash. Goes through GetAccountCode or
  // GetAccountCodeSize and fires their events.
  std::pair<bool, std::optional<ResolveRequestForCode>> NeedResolutonForCode(
      const common::Hash& addrHash, const common::Hash& codeHash, bool bytecode);

  struct getNodeResult {
    node* n = nullptr;
    node* parent = nullptr;
    bool found = false;
    uint64_t incarnation = 0;
  };
  // The node at the path hex (a path ending at an account's key gives its
  // storage, the account as parent), its parent and the incarnation of the
  // account passed; a hashNode or valueNode on the way is returned as found.
  // With doTouch, fires BranchNodeTouched per branch passed.
  getNodeResult getNode(Path hex, bool doTouch);
  // Puts the resolved sub-trie n in place of the hashNode (or absent node) at
  // hex, announcing it with touchAll; returns whether it was linked. Targets
  // that are not found or already loaded are left alone. The cached
  // references of the parents stay: n hashes to what it replaces.
  bool hook(Path hex, NodePtr n);

  // The operations below are the trie's own steps, shared with the rest of
  // the package (resolution, hashing, eviction). Paths are converted keys.

  // The value below n for key from pos on.
  std::pair<std::span<const uint8_t>, bool> get(const node* n, Path key, size_t pos);
  // The account below n for key from pos on (a short node passes only when
  // its whole Key matches), or null.
  std::pair<accountNode*, bool> getAccount(node* n, Path key, size_t pos);

  // What an insertion places: n is compared and linked; owner holds n until
  // it is linked, and is null when n already sits in this trie at the key
  // (an account inserted again after its code changed).
  struct insertValue {
    node* n;
    NodePtr* owner;
  };
  // Inserts v at key below the node in slot (replacing slot's node where the
  // node changes kind) and returns whether anything changed.
  bool insertRecursive(NodePtr& slot, Path key, size_t pos, insertValue v);

  // Deletes key below the node in slot; returns whether anything changed.
  bool deleteRecursive(NodePtr& slot, Path key, size_t keyStart, bool preserveAccountNode,
                       uint64_t incarnation);
  // The short node that takes the place of a branch left with one child.
  NodePtr convertToShortNode(NodePtr child, uint8_t index);

  // A pre-order walk of the sub-trie n at path hex. With del it unindexes
  // every node and fires BranchNodeDeleted per branch and CodeNodeDeleted
  // per account; without, it indexes hashed nodes and fires BranchNodeCreated
  // and BranchNodeLoaded per branch and CodeNodeTouched per account.
  void touchAll(node* n, Path hex, bool del, uint64_t incarnation);

  // Removes n's entry from hashMap (nodes with a 32-byte reference, while
  // node data is kept); the sub-trie form removes every node below too.
  void evictNodeFromHashMap(const node* n);
  void evictSubtreeFromHashMap(const node* n);

  // Null for the empty trie.
  NodePtr root;
  // Null until a node hasher implementation supplies one.
  HasherFactory newHasherFunc = nullptr;
  uint8_t Version = 0;
  // Keys are bit keys (keyHexToBin) instead of hex keys.
  bool binary = false;
  // A node's reference is a Keccak hash, uniform in every bit: its first
  // word is the map's hash.
  struct RefHash {
    size_t operator()(const common::Hash& h) const {
      uint64_t w;
      std::memcpy(&w, h.data(), sizeof w);
      return static_cast<size_t>(w);
    }
  };
  // Loaded nodes by their 32-byte reference; the nodes are owned by the trie.
  // Open addressing: a resolution enters every node it hooks.
  absl::flat_hash_map<common::Hash, node*, RefHash> hashMap;
  ObserverMux observers;

 private:
  // The converted key of an operation.
  void convertKey(std::span<const uint8_t> key, KeyBuf& out) const;
  // The not-found error of the code writes, or the account at path.
  std::pair<accountNode*, Error> accountForCodeWrite(std::span<const uint8_t> key, Path path);
  void insert(Path path, NodePtr value);
  void touchAllRec(node* n, std::vector<uint8_t>& hex, bool del, uint64_t incarnation);
};

// A trie whose keys are bit keys.
class BinaryTrie : public Trie {
 public:
  explicit BinaryTrie(const common::Hash& root) : Trie(root) { binary = true; }
};

}  // namespace state::trie
