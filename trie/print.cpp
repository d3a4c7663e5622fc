/*
 * Renders tries as text and looks up the hash of a sub-trie by its nibble path. The diff walks two
 * tries together, stops where references agree, and hands a sub-trie to the one-sided printer when
 * the other side has no matching node. Both printers carry the indent and the path so far, so
 * values and accounts on one side appear with their full key. Witness output goes through a writer
 * that turns bytes into hex on stdout.
 */
#include "trie/print.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cstdio>
#include <string>

#include "common/bytes.h"
#include "common/errors/panic.h"
#include "common/pool/chunks.h"
#include "trie/encoding.h"
#include "trie/trie.h"
#include "trie/witness.h"

namespace state::trie {

namespace {

using common::errors::Errorf;

std::string Hex(std::span<const uint8_t> b) { return common::Bytes2Hex(b); }

// Lets the diff print a missing node as an empty reference instead of calling through null.
std::span<const uint8_t> Ref(const node* n) {
  return n != nullptr ? n->reference() : std::span<const uint8_t>{};
}

// A key with one label character per nibble.
std::string Spell(std::span<const uint8_t> nibbles) {
  // Only the first character of a label is used, which keeps the result at one character per
  // nibble. Values of 17 and above share the label of 16.
  std::string s;
  s.reserve(nibbles.size());
  for (uint8_t nib : nibbles) s += indices[nib < 17 ? nib : 16][0];
  return s;
}

std::string Cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

std::string Deeper(std::string_view ind) { return Cat("  ", ind); }

std::string AccountHex(const Account& a) {
  // The buffer is sized by the encoding length first, and the hex string is a copy, so it stays
  // usable after the buffer is released.
  common::pool::PooledBuffer buf(a.EncodingLengthForHashing());
  a.EncodeForHashing(buf->bytes());
  return Hex(buf->bytes());
}

// The two children of a duoNode with their slots.
struct DuoChild {
  uint8_t idx;
  const node* n;
};
std::pair<DuoChild, DuoChild> Children(const duoNode& d) {
  auto [i1, i2] = d.childrenIdx();
  return {{i1, d.child1.get()}, {i2, d.child2.get()}};
}

}  // namespace

// The count returned is of input bytes, not of characters printed: 3 bytes print 6 characters and
// return 3.
std::pair<size_t, common::errors::Error> HexStdOutWriter::Write(std::span<const uint8_t> bytes) {
  std::string s = Hex(bytes);
  std::fwrite(s.data(), 1, s.size(), stdout);
  return {bytes.size(), common::errors::Error()};
}

// Prints a whole sub-trie that has no counterpart to compare with. The key grows by one label per
// branch and by the spelled key of each short node, so a leaf can print its full path. A null node
// prints nothing.
void printDiffSide(const node* n, std::ostream& w, std::string_view ind, std::string_view key) {
  if (n == nullptr) return;
  switch (n->kind()) {
    case Kind::Full: {
      auto* f = static_cast<const fullNode*>(n);
      w << "full(\n";
      for (size_t i = 0; i < 17; ++i) {
        if (!f->Children[i]) continue;
        w << ind << indices[i] << ':';
        printDiffSide(f->Children[i].get(), w, Deeper(ind), Cat(key, indices[i]));
        w << '\n';
      }
      w << ind << ")\n";
      return;
    }
    case Kind::Duo: {
      auto [c1, c2] = Children(*static_cast<const duoNode*>(n));
      w << "duo(\n";
      for (const DuoChild& c : {c1, c2}) {
        w << ind << indices[c.idx] << ':';
        printDiffSide(c.n, w, Deeper(ind), Cat(key, indices[c.idx]));
        w << '\n';
      }
      w << ind << ")\n";
      return;
    }
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(n);
      std::string spelled = Spell(s->Key);
      w << "short " << Hex(s->ref.bytes()) << '(' << spelled << ':';
      printDiffSide(s->Val.get(), w, Deeper(ind), Cat(key, spelled));
      w << '\n' << ind << ")\n";
      return;
    }
    case Kind::Hash:
      w << "hash(" << Hex(static_cast<const hashNode*>(n)->hash.View()) << ')';
      return;
    case Kind::Value:
      w << "value(" << key << ' ' << Hex(static_cast<const valueNode*>(n)->value) << ')';
      return;
    case Kind::Account:
      w << "account(" << key << ' ' << AccountHex(*static_cast<const accountNode*>(n)) << ')';
      return;
    case Kind::Code:
      return;
  }
}

void printDiff(const node* l, const node* r, std::ostream& w, std::string_view ind,
               std::string_view key) {
  // A value on the left is handled before the reference check, so its bytes are always shown, even
  // when both sides are equal. If the right side is not a value, only its kind is printed.
  if (auto* lv = As<valueNode>(l)) {
    w << "value(";
    if (auto* rv = As<valueNode>(r)) {
      w << key << ' ' << Hex(lv->value) << '/' << Hex(rv->value);
    } else {
      w << '/' << KindName(r);
    }
    w << ')';
    return;
  }
  if (l != nullptr && r != nullptr) {
    std::span<const uint8_t> lr = l->reference(), rr = r->reference();
    // Equal hashes mean equal sub-tries, so the walk stops here and unchanged parts stay short.
    // Two nodes without a reference also compare equal, both spans being empty, and then the text
    // of each is printed instead of a descent.
    if (std::equal(lr.begin(), lr.end(), rr.begin(), rr.end())) {
      w << "hash(" << Hex(lr) << ')';
      if (lr.empty()) w << l->fstring("") << '/' << r->fstring("");
      return;
    }
  }
  // A null left side prints nothing. The full-node case below reports a child that exists only on
  // the right before it would recurse.
  if (l == nullptr) return;
  switch (l->kind()) {
    case Kind::Full: {
      auto* lf = static_cast<const fullNode*>(l);
      w << "full(\n";
      if (auto* rf = As<fullNode>(r)) {
        for (size_t i = 0; i < 17; ++i) {
          const node* c1 = lf->Children[i].get();
          const node* c2 = rf->Children[i].get();
          // A child found only on the right gets one line with its reference and kind. A child
          // found only on the left is also printed in full.
          if (c1 == nullptr && c2 != nullptr) {
            w << ind << indices[i] << ":(nil/" << Hex(Ref(c2)) << ' ' << KindName(c2) << ")\n";
          } else if (c1 != nullptr && c2 == nullptr) {
            w << ind << indices[i] << ":(" << KindName(c1) << "/nil)\n";
            printDiffSide(c1, w, ind, Cat(key, indices[i]));
          } else if (c1 != nullptr) {
            w << ind << indices[i] << ':';
            printDiff(c1, c2, w, Deeper(ind), Cat(key, indices[i]));
            w << '\n';
          }
        }
      } else {
        // The kinds differ, so slots cannot be paired, and each side is printed whole.
        w << ind << '/' << KindName(r) << '\n';
        printDiffSide(l, w, ind, key);
        printDiffSide(r, w, ind, key);
      }
      w << ind << ")\n";
      return;
    }
    case Kind::Duo: {
      w << "duo(\n";
      if (auto* rd = As<duoNode>(r)) {
        auto [l1, l2] = Children(*static_cast<const duoNode*>(l));
        auto [r1, r2] = Children(*rd);
        // Children are paired by position, not by slot number. Slots {3, 9} against {3, 10}
        // descend into slot 3 and then print one line naming 9 and 10, without their contents.
        for (auto [a, b] : {std::pair{l1, r1}, std::pair{l2, r2}}) {
          if (a.idx == b.idx) {
            w << ind << indices[a.idx] << ':';
            printDiff(a.n, b.n, w, Deeper(ind), Cat(key, indices[a.idx]));
            w << '\n';
          } else {
            w << ind << indices[a.idx] << ":(/" << indices[b.idx] << ')';
          }
        }
      } else {
        w << ind << '/' << KindName(r) << '\n';
        printDiffSide(l, w, ind, key);
      }
      w << ind << ")\n";
      return;
    }
    case Kind::Short: {
      auto* ls = static_cast<const shortNode*>(l);
      w << "short(";
      // The diff descends only when the keys are identical. With different keys the values belong
      // to different paths, so both sides are printed whole under their own keys.
      if (auto* rs = As<shortNode>(r); rs != nullptr && rs->Key == ls->Key) {
        std::string spelled = Spell(ls->Key);
        w << spelled << ':';
        printDiff(ls->Val.get(), rs->Val.get(), w, Deeper(ind), Cat(key, spelled));
        w << '\n';
      } else if (rs != nullptr) {
        w << Hex(ls->Key) << ":(/" << Hex(rs->Key) << ')' << "\n:LEFT\n";
        printDiffSide(l, w, ind, key);
        w << "\nRIGHT\n";
        printDiffSide(r, w, ind, key);
      } else {
        w << '/' << KindName(r) << '\n';
        printDiffSide(l, w, ind, key);
        printDiffSide(r, w, ind, key);
      }
      w << ind << ")\n";
      return;
    }
    case Kind::Hash: {
      auto* lh = static_cast<const hashNode*>(l);
      w << "hash(";
      if (auto* rh = As<hashNode>(r)) {
        w << Hex(lh->hash.View()) << '/' << Hex(rh->hash.View());
      } else {
        w << "hash(" << Hex(lh->hash.View()) << ")/" << KindName(r) << '(' << Hex(Ref(r))
          << ")\n";
      }
      w << ')';
      return;
    }
    default:
      return;
  }
}

// The function returns nothing, so a failure to extract or to write the witness is reported
// through Fatalf.
void Trie::Print(common::io::Writer& w) {
  auto [witness, err] = ExtractWitness(1, false, nullptr);
  if (err) common::errors::Fatalf("{}", err);
  if (auto [stats, werr] = witness.WriteTo(w); werr) common::errors::Fatalf("{}", werr);
}

void Trie::PrintTrie() {
  std::fputs("trie:0x", stdout);
  // The writer and the surrounding fputs calls share stdout, so prefix, hex and newline come out
  // in order.
  HexStdOutWriter w;
  Print(w);
  std::fputs("\n", stdout);
}

void Trie::PrintDiff(Trie& t2, std::ostream& w) { printDiff(root.get(), t2.root.get(), w, "", "0x"); }

// Follows hexKey, one nibble per byte, and returns the hash of the node it ends at. An empty key
// means the root. A path that leaves the trie or meets a hash node too early gives an error.
std::pair<common::Hash, Error> Trie::HashOfHexKey(std::span<const uint8_t> hexKey) {
  node* nd = root.get();
  size_t pos = 0;
  bool accountFlag = false;
  std::string path = Hex(hexKey);
  // The flag allows one more step when the key ends exactly at an account. With 64 nibbles
  // consumed, that step moves from the account to its storage, so the result is the storage root's
  // hash and not the account's.
  while (pos < hexKey.size() || accountFlag) {
    if (nd == nullptr) return {common::Hash(), Errorf("premature nil: pos {}, hexKey {}", pos, path)};
    switch (nd->kind()) {
      case Kind::Short: {
        auto* s = static_cast<shortNode*>(nd);
        size_t m = prefixLen(hexKey.subspan(pos), s->Key);
        // The match may stop at the terminator, which hexKey does not carry between the account
        // part and the storage part. With key {8, 16} and remaining nibbles 8, 2, one nibble
        // matches, pos moves by one, and the 2 is left for the storage. Any other partial match
        // means the path ends or turns off inside this key.
        if (m != s->Key.size() && s->Key[m] != kTerminator) {
          return {common::Hash(), Errorf("too long shortNode key: pos {}, hexKey {}: {}", pos, path,
                                         s->fstring(""))};
        }
        nd = s->Val.get();
        pos += m;
        accountFlag = As<accountNode>(nd) != nullptr;
        break;
      }
      case Kind::Duo: {
        auto* d = static_cast<duoNode*>(nd);
        auto [i1, i2] = d->childrenIdx();
        // 0xFF stands for an exhausted key. It keeps the read inside hexKey and is rejected by the
        // test below.
        uint8_t nib = pos < hexKey.size() ? hexKey[pos] : 0xFF;
        if (nib != i1 && nib != i2) {
          return {common::Hash(), Errorf("nil entry in the duoNode: pos {}, hexKey {}", pos, path)};
        }
        nd = nib == i1 ? d->child1.get() : d->child2.get();
        ++pos;
        break;
      }
      case Kind::Full: {
        auto* f = static_cast<fullNode*>(nd);
        uint8_t nib = pos < hexKey.size() ? hexKey[pos] : 0xFF;
        if (nib >= 17 || !f->Children[nib]) {
          return {common::Hash(),
                  Errorf("nil entry in the fullNode: pos {}, hexKey {}", pos, path)};
        }
        nd = f->Children[nib].get();
        ++pos;
        break;
      }
      case Kind::Value:
        return {common::Hash(), Errorf("premature valueNode: pos {}, hexKey {}", pos, path)};
      case Kind::Account:
        // Stepping into storage uses no nibble, because storage paths continue directly after the
        // account's. Missing storage becomes null: an error if nibbles remain, otherwise the empty
        // result below.
        nd = static_cast<accountNode*>(nd)->storage.get();
        accountFlag = false;
        break;
      case Kind::Hash:
        return {common::Hash(), Errorf("premature hashNode: pos {}, hexKey {}", pos, path)};
      default:
        common::errors::Fatalf("Unknown node: {}", KindName(nd));
    }
  }
  // A hash node already holds the answer, so nothing needs to be computed.
  if (auto* h = As<hashNode>(nd)) return {h->hash, Error()};
  common::Hash out;
  if (nd == nullptr) return {out, Error()};
  HasherPtr h = getHasher();
  // The flag is true just for an empty key, when nd is still the root. The hash is written
  // straight into out.
  auto [n, err] = h->hashInternal(nd, hexKey.empty(), {out.data(), out.size()}, 0);
  if (err) return {common::Hash(), err};
  return {out, Error()};
}

}  // namespace state::trie
