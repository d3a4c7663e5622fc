/*
 * Walks a trie with an explicit stack instead of recursion. Each round of Next looks at the top
 * frame and either yields an item or puts a deeper node on the stack and loops. All frames share
 * hex_ and store only the length of their own prefix, so a branch cuts hex_ back to that length
 * before it adds a child's index. child and accountItem change the top frame, so Next stops using
 * its reference to that frame once it has called them.
 */
#include "trie/iterator.h"

#include <cstdio>

#include "common/bytes.h"
#include "common/errors/panic.h"
#include "trie/trie.h"

namespace state::trie {

namespace {

StreamItem HashKind(bool account) { return account ? AHashStreamItem : SHashStreamItem; }

}  // namespace

void Iterator::Reset(Trie& t, HashOnlyQuery& rs, bool trace) {
  rs_ = &rs;
  trace_ = trace;
  hex_.clear();
  frames_.clear();
  top_ = 0;
  // The true flags enter the root without asking the set and start the walk in the account trie.
  push(Frame{t.root.get(), 0, true, 0, true});
}

StreamEntry Iterator::hashItem(const node* branch, bool account, size_t len) const {
  std::span<const uint8_t> ref = branch->reference();
  std::span<const uint8_t> path(hex_.data(), len);
  // The item stands for the whole sub-trie by its hash; anything shorter is
  // an encoding (or nothing) and would enter the root as a wrong hash.
  if (ref.size() != common::kHashLength) {
    common::errors::Fatalf(
        "trie iterator: {} at path {} has a cached reference of {} bytes instead of a hash "
        "(the trie is not hashed, or the branch is embedded in its parent)",
        KindName(branch), common::Bytes2Hex(path), ref.size());
  }
  return StreamEntry{HashKind(account), path, nullptr, ref, {}};
}

StreamEntry Iterator::accountItem(const accountNode* a, size_t len) {
  std::span<const uint8_t> path(hex_.data(), len);
  if (!rs_->HashOnly(path) && a->storage) {
    // The storage root takes over the account's frame. Its paths continue after the account's,
    // terminator included, and account turns false so that hashes below come out as storage
    // hashes.
    frames_[top_ - 1] = Frame{a->storage.get(), 0, true, len, false};
  } else {
    --top_;
  }
  return StreamEntry{AccountStreamItem, path, a, {}, {}};
}

StreamEntry Iterator::child(const node* c, bool last, size_t len) {
  std::span<const uint8_t> path(hex_.data(), len);
  bool account = frames_[top_ - 1].account;
  if (auto* h = As<hashNode>(c)) {
    if (last) --top_;
    return StreamEntry{HashKind(account), path, nullptr, h->hash.View(), {}};
  }
  bool goDeep = false;
  // Only a branch can be summarised, so the set is not asked about other kinds here; their goDeep
  // stays false and is not read.
  if (c != nullptr && (c->kind() == Kind::Duo || c->kind() == Kind::Full)) {
    goDeep = !rs_->HashOnly(path);
    if (!goDeep) {
      if (last) --top_;
      return hashItem(c, account, len);
    }
  }
  Frame f{c, 0, goDeep, len, account};
  if (last) {
    frames_[top_ - 1] = f;
  } else {
    push(f);
  }
  return StreamEntry{};
}

StreamEntry Iterator::Next() {
  while (top_ > 0) {
    Frame& f = frames_[top_ - 1];
    const node* n = f.n;
    std::span<const uint8_t> path(hex_.data(), f.len);
    // An empty trie's null root is not popped, so later calls end here as well.
    if (n == nullptr) return StreamEntry{};
    if (trace_) {
      std::string line = fmt::format("{} {}\n", KindName(n), common::Bytes2Hex(path));
      std::fputs(line.c_str(), stdout);
    }
    StreamEntry item;
    switch (n->kind()) {
      case Kind::Value:
        --top_;
        return StreamEntry{StorageStreamItem, path, nullptr, {}, static_cast<const valueNode*>(n)->value};
      case Kind::Hash:
        --top_;
        return StreamEntry{HashKind(f.account), path, nullptr,
                           static_cast<const hashNode*>(n)->hash.View(), {}};
      case Kind::Short: {
        auto* s = static_cast<const shortNode*>(n);
        hex_.resize(f.len);
        hex_.insert(hex_.end(), s->Key.begin(), s->Key.end());
        size_t len = hex_.size();
        // The insert may have moved the buffer, so path can dangle from here on; ext is taken
        // afresh.
        std::span<const uint8_t> ext(hex_.data(), len);
        const node* v = s->Val.get();
        if (auto* h = As<hashNode>(v)) {
          --top_;
          return StreamEntry{HashKind(f.account), ext, nullptr, h->hash.View(), {}};
        }
        if (auto* val = As<valueNode>(v)) {
          --top_;
          return StreamEntry{StorageStreamItem, ext, nullptr, {}, val->value};
        }
        if (auto* a = As<accountNode>(v)) return accountItem(a, len);
        f = Frame{v, 0, !rs_->HashOnly(ext), len, f.account};
        continue;
      }
      case Kind::Duo: {
        if (!f.goDeep) {
          --top_;
          return hashItem(n, f.account, f.len);
        }
        auto* d = static_cast<const duoNode*>(n);
        auto [i1, i2] = d->childrenIdx();
        hex_.resize(f.len);
        // With children at 2 and 9, i starts at 0, so child 2 goes first and i becomes 9; the next
        // visit finds 9 > 2 and takes the last child. i is set before the call because child may
        // push, which can reallocate frames_ and leave f dangling.
        if (f.i <= i1) {
          f.i = i2;
          hex_.push_back(i1);
          item = child(d->child1.get(), false, f.len + 1);
        } else {
          hex_.push_back(i2);
          item = child(d->child2.get(), true, f.len + 1);
        }
        break;
      }
      case Kind::Full: {
        if (!f.goDeep) {
          --top_;
          return hashItem(n, f.account, f.len);
        }
        auto* full = static_cast<const fullNode*>(n);
        // Looks one child ahead to know the last one. With slots 3, 9 and 16 filled, the visits
        // find (3, 9), (9, 16) and (16, 17), where 17 means that nothing follows.
        unsigned i1 = f.i;
        while (i1 < 17 && !full->Children[i1]) ++i1;
        if (i1 == 17) {  // no child left (a branch without children)
          --top_;
          continue;
        }
        unsigned i2 = i1 + 1;
        while (i2 < 17 && !full->Children[i2]) ++i2;
        hex_.resize(f.len);
        hex_.push_back(static_cast<uint8_t>(i1));
        size_t len = f.len + 1;
        if (i2 < 17) {
          f.i = static_cast<uint8_t>(i2);
          item = child(full->Children[i1].get(), false, len);
        } else {
          item = child(full->Children[i1].get(), true, len);
        }
        break;
      }
      case Kind::Account:
        return accountItem(static_cast<const accountNode*>(n), f.len);
      // The walk does not follow an account's code pointer, so a code node met here sits where a
      // trie node belongs.
      case Kind::Code:
        common::errors::Fatalf("unexpected node: {}", KindName(n));
    }
    if (item.itemType != NoItem) return item;
  }
  return StreamEntry{};
}

}  // namespace state::trie
