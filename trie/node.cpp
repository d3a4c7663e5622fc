/*
 * Carries out the work that differs by node kind by switching on the tag and casting, so a new
 * Kind needs a case in these switches. The RLP writers call each other down the trie and append to
 * one shared buffer, with EncodeRLP as the way in. The freeing, reference clearing, counting and
 * text functions recurse through the owned children in the same way, but differ in whether they go
 * into an account's storage. A null child is handled as an absent node.
 */
#include "trie/node.h"

#include <fmt/format.h>

#include <iterator>

#include "common/bytes.h"
#include "common/pool/chunks.h"
#include "rlp/encbuf.h"
#include "rlp/encode.h"

namespace state::trie {

namespace {

std::string Hex(std::span<const uint8_t> b) { return common::Bytes2Hex(b); }

std::string AccountEncodingHex(const Account& a) {
  common::pool::PooledBuffer buf(a.EncodingLengthForHashing());
  a.EncodeForHashing(buf->bytes());
  return Hex(buf->bytes());
}

// fstring of a child, "<nil>" for an absent one.
std::string Fstring(const node* n, std::string_view ind) {
  return n != nullptr ? n->fstring(ind) : std::string("<nil>");
}

void Print(const node* n, std::string& w) {
  if (n != nullptr) {
    n->print(w);
  } else {
    w += "<nil>";
  }
}

// Declared early because it and the two branch writers call each other: a branch writes its
// children through it, and it hands nested branches back.
Error WriteChild(rlp::EncBuffer& b, const node* n);

Error WriteFull(rlp::EncBuffer& b, const fullNode& f) {
  size_t lh = b.List();
  for (const NodePtr& c : f.Children) {
    // An error returns before ListEnd and leaves the list open, so the buffer's content is of no
    // use after a failure.
    if (Error err = WriteChild(b, c.get())) return err;
  }
  b.ListEnd(lh);
  return Error();
}

Error WriteDuo(rlp::EncBuffer& b, const duoNode& d) {
  auto [i1, i2] = d.childrenIdx();
  size_t lh = b.List();
  for (uint8_t i = 0; i < 17; ++i) {
    // For mask 0x204 the indexes are 2 and 9, so items 2 and 9 carry child1 and child2 and the
    // other fifteen go out as absent.
    const node* c = i == i1 ? d.child1.get() : i == i2 ? d.child2.get() : nullptr;
    if (Error err = WriteChild(b, c)) return err;
  }
  b.ListEnd(lh);
  return Error();
}

Error WriteChild(rlp::EncBuffer& b, const node* n) {
  if (n == nullptr) {
    b.WriteByte(0x80);
    return Error();
  }
  switch (n->kind()) {
    case Kind::Full:
      return WriteFull(b, *static_cast<const fullNode*>(n));
    case Kind::Duo:
      return WriteDuo(b, *static_cast<const duoNode*>(n));
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(n);
      size_t lh = b.List();
      // Key {5, 16} over the value 0x35 becomes c4 82 05 10 35: a four-byte list of a two-byte
      // string and a single byte that stands for itself.
      b.EncodeString(s->Key);
      if (Error err = WriteChild(b, s->Val.get())) return err;
      b.ListEnd(lh);
      return Error();
    }
    case Kind::Hash:
      b.EncodeString(static_cast<const hashNode*>(n)->hash.View());
      return Error();
    case Kind::Value:
      b.EncodeString(static_cast<const valueNode*>(n)->value);
      return Error();
    case Kind::Code:
      b.EncodeString(static_cast<const codeNode*>(n)->code);
      return Error();
    case Kind::Account:
      // The cast passes on the Account record only; the loaded storage and code below the node are
      // not written.
      return static_cast<const Account&>(*static_cast<const accountNode*>(n)).EncodeRLP(b);
  }
  return Error();
}

}  // namespace

// The destructor of node is protected and not virtual, so the pointer must be cast to its concrete
// type before delete. The NodePtr members then free the children, so deleting a branch frees its
// whole sub-trie; a kind without a case would leak.
void NodeDeleter::operator()(node* n) const {
  if (n == nullptr) return;
  switch (n->kind()) {
    case Kind::Full:
      delete static_cast<fullNode*>(n);
      return;
    case Kind::Duo:
      delete static_cast<duoNode*>(n);
      return;
    case Kind::Short:
      delete static_cast<shortNode*>(n);
      return;
    case Kind::Hash:
      delete static_cast<hashNode*>(n);
      return;
    case Kind::Value:
      delete static_cast<valueNode*>(n);
      return;
    case Kind::Code:
      delete static_cast<codeNode*>(n);
      return;
    case Kind::Account:
      delete static_cast<accountNode*>(n);
      return;
  }
}

std::string_view KindName(const node* n) {
  if (n == nullptr) return "<nil>";
  switch (n->kind()) {
    case Kind::Full:
      return "fullNode";
    case Kind::Duo:
      return "duoNode";
    case Kind::Short:
      return "shortNode";
    case Kind::Hash:
      return "hashNode";
    case Kind::Value:
      return "valueNode";
    case Kind::Code:
      return "codeNode";
    case Kind::Account:
      return "accountNode";
  }
  return "<unknown>";
}

std::span<const uint8_t> node::reference() const {
  switch (kind_) {
    case Kind::Full:
      return static_cast<const fullNode*>(this)->ref.bytes();
    case Kind::Duo:
      return static_cast<const duoNode*>(this)->ref.bytes();
    case Kind::Short:
      return static_cast<const shortNode*>(this)->ref.bytes();
    case Kind::Hash:
      return static_cast<const hashNode*>(this)->hash.View();
    default:
      return {};
  }
}

std::pair<uint8_t, uint8_t> duoNode::childrenIdx() const {
  uint8_t idx[2] = {0, 0};
  int found = 0;
  // Stops at the second set bit, so it relies on mask having exactly two. 0x10008 has bits 3 and
  // 16 and gives {3, 16}.
  for (uint8_t i = 0; i < 17 && found < 2; ++i) {
    if (mask & (1u << i)) idx[found++] = i;
  }
  return {idx[0], idx[1]};
}

Error fullNode::EncodeRLP(rlp::Writer& w) const {
  // Writing the list needs an EncBuffer, so a writer backed by one is appended to directly and any
  // other goes through rlp::Encode.
  if (rlp::EncBuffer* b = w.AsEncBuffer()) return WriteFull(*b, *this);
  return rlp::Encode(w, *this);
}

Error duoNode::EncodeRLP(rlp::Writer& w) const {
  if (rlp::EncBuffer* b = w.AsEncBuffer()) return WriteDuo(*b, *this);
  return rlp::Encode(w, *this);
}

void resetRefs(node* n) {
  if (n == nullptr) return;
  switch (n->kind()) {
    case Kind::Short: {
      auto* s = static_cast<shortNode*>(n);
      // A zero len is enough, since reference() then yields an empty span; the old bytes in data
      // stay until they are overwritten.
      s->ref.len = 0;
      resetRefs(s->Val.get());
      return;
    }
    case Kind::Duo: {
      auto* d = static_cast<duoNode*>(n);
      d->ref.len = 0;
      resetRefs(d->child1.get());
      resetRefs(d->child2.get());
      return;
    }
    case Kind::Full: {
      auto* f = static_cast<fullNode*>(n);
      f->ref.len = 0;
      for (NodePtr& c : f->Children) resetRefs(c.get());
      return;
    }
    default:
      return;
  }
}

namespace {

// Both accounting units share the walk: every branch counts 1, an account
// with loaded code adds its length (size) or 1 (count).
template <bool kSize>
int64_t Accounted(const node* n) {
  if (n == nullptr) return 0;
  switch (n->kind()) {
    case Kind::Short:
      return Accounted<kSize>(static_cast<const shortNode*>(n)->Val.get());
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(n);
      return 1 + Accounted<kSize>(d->child1.get()) + Accounted<kSize>(d->child2.get());
    }
    case Kind::Full: {
      int64_t total = 1;
      for (const NodePtr& c : static_cast<const fullNode*>(n)->Children)
        total += Accounted<kSize>(c.get());
      return total;
    }
    case Kind::Account: {
      auto* a = static_cast<const accountNode*>(n);
      // Tests the loaded code, not codeSize, so a known size alone weighs nothing. A duoNode over
      // two accounts without storage, only one of them with code loaded (100 bytes), gives 101 as
      // size and 2 as nodes.
      int64_t code = !a->code ? 0 : kSize ? static_cast<int64_t>(a->code->code.size()) : 1;
      return code + Accounted<kSize>(a->storage.get());
    }
    default:
      return 0;
  }
}

}  // namespace

int64_t calcSubtreeSize(const node* n) { return Accounted<true>(n); }
int64_t calcSubtreeNodes(const node* n) { return Accounted<false>(n); }

std::string node::fstring(std::string_view ind) const {
  std::string inner = fmt::format("{}  ", ind);
  switch (kind_) {
    case Kind::Full: {
      auto* f = static_cast<const fullNode*>(this);
      std::string s = fmt::format("full\n{}  ", ind);
      for (size_t i = 0; i < 17; ++i) {
        s += indices[i];
        s += ": ";
        // The slots follow each other without line breaks, so an absent one needs the trailing
        // space that Fstring's "<nil>" lacks.
        s += f->Children[i] ? f->Children[i]->fstring(inner) : std::string("<nil> ");
      }
      return fmt::format("{}\n{}] ", s, ind);
    }
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(this);
      auto [i1, i2] = d->childrenIdx();
      // With values aa and bb at 2 and 9 and no indent, the result is "duo[", an indented line "2:
      // aa 9: bb" and a closing "]".
      std::string s = fmt::format("duo[\n{}  ", ind);
      s += indices[i1];
      s += ": ";
      s += Fstring(d->child1.get(), inner);
      s += indices[i2];
      s += ": ";
      s += Fstring(d->child2.get(), inner);
      return fmt::format("{}\n{}] ", s, ind);
    }
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(this);
      // Doubled braces print as single ones; Key {5, 16} over the value 35 gives "{0510: 35 } ",
      // with two hex digits per nibble.
      return fmt::format("{{{}: {}}} ", Hex(s->Key), Fstring(s->Val.get(), inner));
    }
    case Kind::Hash:
      return fmt::format("<{}> ", Hex(static_cast<const hashNode*>(this)->hash.View()));
    case Kind::Value:
      return fmt::format("{} ", Hex(static_cast<const valueNode*>(this)->value));
    case Kind::Code:
      return fmt::format("code: {} ", Hex(static_cast<const codeNode*>(this)->code));
    case Kind::Account: {
      auto* a = static_cast<const accountNode*>(this);
      std::string enc = AccountEncodingHex(*a);
      if (!a->storage) return enc;
      return fmt::format("{} {}", enc, a->storage->fstring(std::string(ind) + " "));
    }
  }
  return std::string();
}

void node::print(std::string& w) const {
  switch (kind_) {
    case Kind::Full: {
      auto* f = static_cast<const fullNode*>(this);
      w += "f(";
      for (size_t i = 0; i < 17; ++i) {
        if (!f->Children[i]) continue;
        // The slot is printed as a decimal number, not with the labels of fstring: slot 10 shows
        // as 10 rather than a, and slot 16 as 16 rather than [17].
        fmt::format_to(std::back_inserter(w), "{}:", i);
        f->Children[i]->print(w);
      }
      w += ")";
      return;
    }
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(this);
      auto [i1, i2] = d->childrenIdx();
      fmt::format_to(std::back_inserter(w), "d({}:", i1);
      Print(d->child1.get(), w);
      fmt::format_to(std::back_inserter(w), "{}:", i2);
      Print(d->child2.get(), w);
      w += ")";
      return;
    }
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(this);
      fmt::format_to(std::back_inserter(w), "s({}:", Hex(s->Key));
      Print(s->Val.get(), w);
      w += ")";
      return;
    }
    case Kind::Hash:
      fmt::format_to(std::back_inserter(w), "h({})",
                     Hex(static_cast<const hashNode*>(this)->hash.View()));
      return;
    case Kind::Value:
      fmt::format_to(std::back_inserter(w), "v({})",
                     Hex(static_cast<const valueNode*>(this)->value));
      return;
    case Kind::Code:
      fmt::format_to(std::back_inserter(w), "code({})",
                     Hex(static_cast<const codeNode*>(this)->code));
      return;
    case Kind::Account:
      // Accounts share the letter v with plain values, and the storage below them is not printed;
      // fstring does show it.
      fmt::format_to(std::back_inserter(w), "v({})",
                     AccountEncodingHex(*static_cast<const accountNode*>(this)));
      return;
  }
}

}  // namespace state::trie
