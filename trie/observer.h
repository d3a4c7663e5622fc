// The events a trie reports about its branch nodes and its accounts' code,
// so that the eviction accounting and the intermediate-hash store follow the
// nodes in memory.
//
// A path is a nibble string, one byte per nibble, from the root of the
// account trie; storage paths start with the account's 64 nibbles. The code
// events name an account by its path without the terminator. The bytes an
// observer receives are valid only during the call: an observer that keeps a
// path copies it.
//
// Observers run synchronously on the thread that changes the trie, inside the
// trie operation, with no lock of their own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/types.h"

namespace state::trie {

using Path = std::span<const uint8_t>;

class Observer {
 public:
  virtual ~Observer() = default;

  // An insertion split a short node into a branch at hex; or a branch of a
  // hooked sub-trie.
  virtual void BranchNodeCreated(Path hex) = 0;
  // A branch at hex went away: down to one child, or inside a removed sub-trie.
  virtual void BranchNodeDeleted(Path hex) = 0;
  // Right after BranchNodeCreated for a branch of a hooked sub-trie;
  // incarnation 0 in the account trie, the owning account's in storage.
  virtual void BranchNodeLoaded(Path prefixAsNibbles, uint64_t incarnation) = 0;
  // A read, insertion or deletion passed the branch at hex.
  virtual void BranchNodeTouched(Path hex) = 0;
  // Not fired by the trie: code enters the accounting by CodeNodeSizeChanged.
  virtual void CodeNodeCreated(Path hex, uint64_t size) = 0;
  // The account at hex was left without code, or its storage and code dropped.
  virtual void CodeNodeDeleted(Path hex) = 0;
  // The account at hex now holds newSize (at least 1) bytes of code.
  virtual void CodeNodeSizeChanged(Path hex, uint64_t newSize) = 0;
  // The code of the account at hex was read.
  virtual void CodeNodeTouched(Path hex) = 0;
  // The branch at key is about to become a hash node holding nodeHash.
  virtual void WillUnloadBranchNode(Path key, const common::Hash& nodeHash,
                                    uint64_t incarnation) = 0;
};

// Does nothing; observers that care for some events derive from it.
class NoopObserver : public Observer {
 public:
  void BranchNodeCreated(Path) override {}
  void BranchNodeDeleted(Path) override {}
  void BranchNodeLoaded(Path, uint64_t) override {}
  void BranchNodeTouched(Path) override {}
  void CodeNodeCreated(Path, uint64_t) override {}
  void CodeNodeDeleted(Path) override {}
  void CodeNodeSizeChanged(Path, uint64_t) override {}
  void CodeNodeTouched(Path) override {}
  void WillUnloadBranchNode(Path, const common::Hash&, uint64_t) override {}
};

// Hands every event to its children in the order they were added. Children
// are not owned: each must outlive the mux or be gone before the next event.
class ObserverMux final : public Observer {
 public:
  // Appends o; null is ignored.
  void AddChild(Observer* o) {
    if (o != nullptr) children_.push_back(o);
  }
  const std::vector<Observer*>& children() const { return children_; }

  void BranchNodeCreated(Path hex) override {
    for (Observer* o : children_) o->BranchNodeCreated(hex);
  }
  void BranchNodeDeleted(Path hex) override {
    for (Observer* o : children_) o->BranchNodeDeleted(hex);
  }
  void BranchNodeLoaded(Path hex, uint64_t incarnation) override {
    for (Observer* o : children_) o->BranchNodeLoaded(hex, incarnation);
  }
  void BranchNodeTouched(Path hex) override {
    for (Observer* o : children_) o->BranchNodeTouched(hex);
  }
  void CodeNodeCreated(Path hex, uint64_t size) override {
    for (Observer* o : children_) o->CodeNodeCreated(hex, size);
  }
  void CodeNodeDeleted(Path hex) override {
    for (Observer* o : children_) o->CodeNodeDeleted(hex);
  }
  void CodeNodeSizeChanged(Path hex, uint64_t newSize) override {
    for (Observer* o : children_) o->CodeNodeSizeChanged(hex, newSize);
  }
  void CodeNodeTouched(Path hex) override {
    for (Observer* o : children_) o->CodeNodeTouched(hex);
  }
  void WillUnloadBranchNode(Path key, const common::Hash& nodeHash, uint64_t incarnation) override {
    for (Observer* o : children_) o->WillUnloadBranchNode(key, nodeHash, incarnation);
  }

 private:
  std::vector<Observer*> children_;
};

}  // namespace state::trie
