// Trie drawing and folding.
#include "trie/visual.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/errors/panic.h"
#include "common/math/bigint.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/hasher.h"

namespace state::trie {

namespace {

using NibblePath = std::vector<uint8_t>;
using Highlights = std::vector<NibblePath>;

// The branch cell labels of slots 0 to 16.
constexpr std::string_view kIndices[17] = {"0", "1", "2", "3", "4", "5", "6", "7", "8",
                                           "9", "a", "b", "c", "d", "e", "f", "[17]"};

// The fixed width of two digits keeps names distinct: path {1, 0} prints as 0100 and slot 16 alone
// as 10. The root's empty path gives an empty string, so its node is named just n_.
std::string Hex(std::span<const uint8_t> path) {
  std::string s;
  s.reserve(path.size() * 2);
  for (uint8_t b : path) fmt::format_to(std::back_inserter(s), "{:02x}", b);
  return s;
}

NibblePath Join(const NibblePath& a, std::span<const uint8_t> b) {
  NibblePath p = a;
  p.insert(p.end(), b.begin(), b.end());
  return p;
}

// Each highlight that begins with prefix, with the prefix removed.
Highlights Narrow(const Highlights& hs, std::span<const uint8_t> prefix) {
  Highlights out;
  for (const NibblePath& h : hs) {
    // An empty highlight is dropped even under an empty prefix, since it has no digit left to
    // show, and one shorter than the prefix ends inside it. For {1, 2}, prefix {1} leaves {2},
    // while prefix {1, 2, 3} leaves nothing.
    if (!h.empty() && h.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), h.begin())) {
      out.emplace_back(h.begin() + static_cast<std::ptrdiff_t>(prefix.size()), h.end());
    }
  }
  return out;
}

bool StartsWith(const Highlights& hs, uint8_t nibble) {
  for (const NibblePath& h : hs) {
    if (!h.empty() && h[0] == nibble) return true;
  }
  return false;
}

std::vector<uint8_t> Nibbles(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> n;
  n.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    n.push_back(b >> 4);
    n.push_back(b & 0x0F);
  }
  return n;
}

bool IsZero(const common::Hash& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

// Walks the trie depth first and writes as it goes. The recursion carries down the node's path
// from the root, which names it, and the highlights cut to start at that node. The two sets fill
// up on the way, so they are complete only once the outermost Draw returns. The writer and options
// are held by reference and must outlive the drawer.
struct Drawer {
  std::ostream& w;
  const VisualOpts& opts;
  // Paths as their printed names.
  std::set<std::string> hashes;
  // Holds the path of the short node above a value, not the value's full path, since the ranks are
  // built from n_ names.
  std::set<std::string> leaves;

  // A slot's colours; slot 16 falls back on nibble 0 when the tables stop
  // at 16 entries.
  std::string_view IndexColor(size_t i) const {
    return opts.IndexColors[i < opts.IndexColors.size() ? i : 0];
  }
  std::string_view FontColor(size_t i) const {
    return opts.FontColors[i < opts.FontColors.size() ? i : 0];
  }

  void Draw(const node* n, const NibblePath& p, const Highlights& hs) {
    if (n == nullptr) return;
    switch (n->kind()) {
      case Kind::Hash:
        hashes.insert(Hex(p));
        visual::Box(w, "n_" + Hex(p), "hash");
        return;
      case Kind::Short:
        DrawShort(*As<shortNode>(n), p, hs);
        return;
      case Kind::Duo:
        DrawDuo(*As<duoNode>(n), p, hs);
        return;
      case Kind::Full:
        DrawFull(*As<fullNode>(n), p, hs);
        return;
      default:
        return;  // values, accounts and code are drawn by their short node
    }
  }

  void DrawShort(const shortNode& s, const NibblePath& p, const Highlights& hs) {
    const NibblePath& k = s.Key;
    // The longest run that a highlight shares with the start of the key. With key {2, 3, 4, 16}
    // and highlights {2} and {2, 3, 9} the runs are 1 and 2, so 2 is passed to Vertical.
    int highlighted = 0;
    for (const NibblePath& h : hs) {
      size_t i = 0;
      while (i < h.size() && i < k.size() && h[i] == k[i]) ++i;
      highlighted = std::max(highlighted, static_cast<int>(i));
    }
    const std::string name = Hex(p);
    visual::Vertical(w, k, highlighted, "n_" + name, opts.IndexColors, opts.FontColors,
                     opts.CutTerminals);
    const NibblePath full = Join(p, k);
    const std::string fullName = Hex(full);
    const node* child = s.Val.get();
    if (const auto* v = As<valueNode>(child)) {
      if (!opts.Values) return;
      leaves.insert(Hex(p));
      visual::HexBox(w, "e_" + fullName, Nibbles(v->value), 32, opts.ValCompressed, false);
      w << fmt::format("n_{} -> e_{};\n\t", name, fullName);
      return;
    }
    if (const auto* a = As<accountNode>(child)) {
      DrawAccount(*a, name, full, fullName, k, hs);
      return;
    }
    w << fmt::format("\n\n\tn_{} -> n_{};\n", name, fullName);
    Draw(child, full, Narrow(hs, k));
  }

  void DrawAccount(const accountNode& a, const std::string& name, const NibblePath& full,
                   const std::string& fullName, const NibblePath& k, const Highlights& hs) {
    // 10^15 wei is a thousandth of an ether. Whole division cuts the rest off instead of rounding:
    // 1234500000000000000 gives 1234, printed as 1.234.
    static const common::math::BigInt kMilliEther(uint64_t{1000000000000000});
    const uint64_t milli = a.Balance.Div(kMilliEther).Uint64();
    visual::Circle(w, "e_" + fullName,
                   fmt::format("{} Ξ{:.3f}", a.Nonce, static_cast<double>(milli) / 1000.0), true);
    w << fmt::format("n_{} -> e_{};\n", name, fullName);
    if (a.CodeHash != EmptyCodeHash && !IsZero(a.CodeHash)) {
      if (a.code) {
        visual::HexBox(w, "c_" + fullName, Nibbles(a.code->code), 32, opts.CodeCompressed, false);
      } else {
        visual::Box(w, "c_" + fullName, "codeHash");
      }
      w << fmt::format("e_{} -> c_{};\n\t\t\t\t", fullName, fullName);
    }
    if (a.Root != EmptyRoot && !IsZero(a.Root)) {
      // The storage trie is named by the account's path without the closing 16: full path {10, 11,
      // 16} gives n_0a0b, next to e_0a0b10 for the record itself. The test for an empty path keeps
      // the end from moving before the start.
      const NibblePath storagePath(full.begin(), full.end() - (full.empty() ? 0 : 1));
      if (!a.storage) {
        visual::Box(w, "n_" + Hex(storagePath), "storHash");
      } else {
        std::span<const uint8_t> key(k);
        // A highlight that runs on into storage has no 16 between the account's nibbles and the
        // storage ones, so the terminator must go before narrowing: key {10, 11, 16} and highlight
        // {10, 11, 3} leave {3}.
        if (!key.empty() && key.back() == 16) key = key.first(key.size() - 1);
        Draw(a.storage.get(), storagePath, Narrow(hs, key));
      }
      w << fmt::format("e_{} -> n_{};\n\t", fullName, Hex(storagePath));
    }
  }

  void TableHead(const NibblePath& p) {
    w << fmt::format(
        "\n\tn_{} [label=<\n\t<table border=\"0\" color=\"#000000\" cellborder=\"1\" "
        "cellspacing=\"0\">\n\t\t<tr>\n",
        Hex(p));
  }

  // The edges of DrawDuo and DrawFull attach to the port named here, h plus the decimal slot
  // number, so the two spellings must stay the same.
  void Cell(const char* lead, size_t i, const Highlights& hs) {
    if (StartsWith(hs, static_cast<uint8_t>(i))) {
      w << fmt::format("{}<td bgcolor=\"{}\" port=\"h{}\"><font color=\"{}\">{}</font></td>\n", lead,
                       IndexColor(i), i, FontColor(i), kIndices[i]);
    } else {
      w << fmt::format("{}<td bgcolor=\"{}\" port=\"h{}\"></td>\n", lead, IndexColor(i), i);
    }
  }

  void DrawDuo(const duoNode& d, const NibblePath& p, const Highlights& hs) {
    auto [i1, i2] = d.childrenIdx();
    TableHead(p);
    Cell(" \n\t\t\t", i1, hs);
    Cell(" \n\t\t\t", i2, hs);
    const std::string name = Hex(p);
    const NibblePath p1 = Join(p, std::span<const uint8_t>(&i1, 1));
    const NibblePath p2 = Join(p, std::span<const uint8_t>(&i2, 1));
    w << fmt::format(
        "\n\t\t</tr>\n\t</table>\n    >];\n    n_{}:h{} -> n_{};\n    n_{}:h{} -> n_{};\n", name, i1,
        Hex(p1), name, i2, Hex(p2));
    Draw(d.child1.get(), p1, Narrow(hs, std::span<const uint8_t>(&i1, 1)));
    Draw(d.child2.get(), p2, Narrow(hs, std::span<const uint8_t>(&i2, 1)));
  }

  void DrawFull(const fullNode& f, const NibblePath& p, const Highlights& hs) {
    TableHead(p);
    for (size_t i = 0; i < 17; ++i) {
      if (f.Children[i]) Cell("\n\t\t\t", i, hs);
    }
    // The table is one label, so it has to be closed here before any edge or child can be written;
    // hence the separate passes over the slots.
    w << "\n\t\t</tr>\n\t</table>\n    >];\n";
    const std::string name = Hex(p);
    for (uint8_t i = 0; i < 17; ++i) {
      if (f.Children[i]) w << fmt::format("\tn_{}:h{} -> n_{};\n", name, i, Hex(Join(p, {&i, 1})));
    }
    for (uint8_t i = 0; i < 17; ++i) {
      if (f.Children[i]) Draw(f.Children[i].get(), Join(p, {&i, 1}), Narrow(hs, {&i, 1}));
    }
  }
};

// Whether the node in slot, given keys relative to it, was folded (and
// replaced by a hash node).
bool FoldNode(NodePtr& slot, const std::vector<NibblePath>& keys, hasher& hash, bool root);

// The node's reference as the hasher writes it into 32 bytes; the root's is
// always a hash.
void Replace(NodePtr& slot, hasher& hash, bool root) {
  common::Hash ref;
  auto [n, err] = hash.hash(slot.get(), root, std::span<uint8_t>(ref.data(), ref.size()));
  (void)n;
  if (err) common::errors::Fatal(err.Message());
  // Assigning drops the slot's hold on the old sub-trie, so the reference must be computed first.
  slot = MakeNode<hashNode>(ref);
}

bool FoldChild(NodePtr& child, const std::vector<NibblePath>& keys, hasher& hash) {
  if (keys.empty() || !child) return false;
  return FoldNode(child, keys, hash, false);
}

// Works from the bottom up, so a node is hashed after its children have been folded. Hash, value
// and account nodes match no case below and report false, which keeps the branches above them too.
bool FoldNode(NodePtr& slot, const std::vector<NibblePath>& keys, hasher& hash, bool root) {
  node* n = slot.get();
  bool folded = false;
  if (auto* s = As<shortNode>(n)) {
    std::vector<NibblePath> down;
    bool exact = false;
    for (const NibblePath& k : keys) {
      if (k == s->Key) {
        exact = true;
        // An exact match covers the whole node whatever the other keys say, and the value below
        // needs no fold of its own.
        break;
      }
      size_t i = 0;
      while (i < k.size() && i < s->Key.size() && k[i] == s->Key[i]) ++i;
      // A longer key goes on without the shared part: {1, 2, 3, 16} under an extension {1, 2}
      // becomes {3, 16}. A key that shares nothing is dropped.
      if (i > 0) down.emplace_back(k.begin() + static_cast<std::ptrdiff_t>(i), k.end());
    }
    folded = exact || (!down.empty() && FoldChild(s->Val, down, hash));
  } else if (auto* d = As<duoNode>(n)) {
    auto [i1, i2] = d->childrenIdx();
    std::vector<NibblePath> k1, k2;
    for (const NibblePath& k : keys) {
      if (k.empty()) continue;
      if (k[0] == i1) k1.emplace_back(k.begin() + 1, k.end());
      if (k[0] == i2) k2.emplace_back(k.begin() + 1, k.end());
    }
    // Both calls are made before the results are joined; a short-circuit would leave the second
    // child unfolded whenever the first one stays.
    const bool f1 = FoldChild(d->child1, k1, hash);
    const bool f2 = FoldChild(d->child2, k2, hash);
    folded = f1 && f2;
  } else if (auto* f = As<fullNode>(n)) {
    folded = true;
    for (size_t i = 0; i < 17; ++i) {
      if (!f->Children[i]) continue;
      std::vector<NibblePath> sub;
      for (const NibblePath& k : keys) {
        if (!k.empty() && k[0] == i) sub.emplace_back(k.begin() + 1, k.end());
      }
      // The call stands left of && so that later children are still folded after one has stayed.
      folded = FoldChild(f->Children[i], sub, hash) && folded;
    }
  }
  if (folded) Replace(slot, hash, root);
  return folded;
}

}  // namespace

void Visual(const Trie& t, std::ostream& w, const VisualOpts& opts) {
  Drawer d{w, opts, {}, {}};
  d.Draw(t.root.get(), NibblePath(), opts.Highlights);
  if (!opts.SameLevel) return;
  // The groups come last because the walk above fills both sets. Each group is written even when
  // its set is empty.
  w << "{rank = same;";
  for (const std::string& p : d.leaves) w << "n_" << p << ";";
  w << "};\n\t   ";
  w << "{rank = same;";
  for (const std::string& p : d.hashes) w << "n_" << p << ";";
  w << "};\n\t   \t\t";
}

void Trie::Fold(std::span<const std::vector<uint8_t>> keys) {
  if (!root) return;
  std::vector<NibblePath> hex;
  hex.reserve(keys.size());
  // keybytesToHex appends 16, so 0x10 becomes {1, 0, 16} and can equal the key of a leaf but not
  // that of an extension.
  for (const auto& k : keys) hex.push_back(keybytesToHex(k));
  HasherPtr h = newHasher(false);
  FoldNode(root, hex, *h, true);
  returnHasherToPool(std::move(h));
}

}  // namespace state::trie
