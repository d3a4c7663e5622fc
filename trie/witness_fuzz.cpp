// Reads arbitrary bytes as a record of witnesses, one after another, until the
// input ends or a read fails. Every witness read must write again, with
// statistics that add up to the bytes written, and read back equal; every
// witness read rebuilds to a trie that hashes and reads, or gives an error
// and no trie.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trie/witness.h"
#include "trie/witness_trie.h"

using namespace state;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  common::io::SpanReader r(std::span<const uint8_t>(data, size));
  while (r.Remaining() > 0) {
    auto [w, err] = trie::NewWitnessFromReader(r, false);
    if (err) break;
    std::vector<uint8_t> out;
    common::io::VectorWriter writer(out);
    auto [stats, werr] = w.WriteTo(writer);
    if (werr || stats.BlockWitnessSize() != out.size()) abort();
    if (stats.StructureSize() + stats.LeafKeysSize() + stats.LeafValuesSize() +
            stats.CodesSize() + stats.HashesSize() !=
        out.size()) {
      abort();
    }
    common::io::SpanReader again(out);
    auto [back, rerr] = trie::NewWitnessFromReader(again, false);
    if (rerr || !(back == w) || again.Remaining() != 0) abort();
    auto [t, terr] = trie::BuildTrieFromWitness(w, false, false);
    if (terr ? t != nullptr : t == nullptr) abort();
    if (t) {
      t->Hash();
      // A rebuilt trie is readable: no node a read cannot take.
      uint8_t key[32] = {};
      std::memcpy(key, data, size < sizeof key ? size : sizeof key);
      t->Get(key);
    }
  }
  return 0;
}
