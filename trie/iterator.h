// A walk of an in-memory trie as a sorted stream of items (see stream.h):
// depth first, children in ascending slot order (slot 16 last), every leaf
// in full, and every branch whose path the resolve set does not ask for as
// one hash item carrying the branch's cached reference, so the trie must
// have been hashed. An account's storage trie is walked right after the
// account when the set asks for a path below it. The root is always entered.
//
// The walk keeps one shared path buffer and a stack of frames whose storage
// survives Reset, so Next allocates nothing once the buffers have grown to
// the trie's depth. Items alias the trie and the path buffer until the next
// call of Next. The trie must not change during a walk, and the set is
// asked in ascending path order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trie/node.h"
#include "trie/resolve_set.h"
#include "trie/stream.h"

namespace state::trie {

class Trie;

// The set is any HashOnlyQuery: a ResolveSet, or the sorted modification
// paths of a root calculation.
class Iterator {
 public:
  // An iterator with nothing to walk until Reset.
  Iterator() = default;
  Iterator(Trie& t, HashOnlyQuery& rs, bool trace) { Reset(t, rs, trace); }

  // Starts a new walk of t, reusing the buffers.
  void Reset(Trie& t, HashOnlyQuery& rs, bool trace);
  // The next item, or NoItem (again and again) once the walk is over. A
  // branch hash item whose cached reference is not 32 bytes (an unhashed
  // trie or an embedded branch) is fatal rather than passed on as a hash.
  // With trace, prints one line per frame visited on standard output.
  StreamEntry Next();

 private:
  struct Frame {
    const node* n;
    uint8_t i;      // branch: the smallest child index still to visit
    bool goDeep;    // descend rather than yield the branch's hash
    size_t len;     // length of the frame's path in hex_
    bool account;   // in the account trie, not a storage trie
  };

  void push(const Frame& f) {
    if (top_ < frames_.size()) {
      frames_[top_] = f;
    } else {
      frames_.push_back(f);
    }
    ++top_;
  }
  StreamEntry hashItem(const node* branch, bool account, size_t len) const;
  // The account at the top frame's path of length len: the frame becomes its
  // storage walk or is popped.
  StreamEntry accountItem(const accountNode* a, size_t len);
  // A child of the top frame at child path length len; a last child takes
  // the parent's frame. Returns an item, or NoItem to go on walking.
  StreamEntry child(const node* c, bool last, size_t len);

  HashOnlyQuery* rs_ = nullptr;
  bool trace_ = false;
  std::vector<uint8_t> hex_;
  std::vector<Frame> frames_;
  size_t top_ = 0;
};

inline Iterator NewIterator(Trie& t, HashOnlyQuery& rs, bool trace) { return Iterator(t, rs, trace); }

}  // namespace state::trie
