// Debugging output of tries: the side-by-side diff of two tries and the
// writer that shows a byte stream as hex on standard output. The trie's own
// entry points (PrintDiff, HashOfHexKey) are declared with Trie; the node
// text forms (fstring, print) with the nodes.
//
// The diff printers ignore errors of their stream and change nothing.
#pragma once

#include <ostream>
#include <span>
#include <string_view>
#include <utility>

#include "common/io/io.h"
#include "trie/node.h"

namespace state::trie {

// Prints every buffer written to it as lower-case hex on standard output.
class HexStdOutWriter final : public common::io::Writer {
 public:
  std::pair<size_t, common::errors::Error> Write(std::span<const uint8_t> bytes) override;
};

// The differences of the sub-tries l and r, walked in step; ind is the
// indent of nested lines, key the spelled path so far (one label character
// per nibble). Parts whose cached references agree print as "hash(%x)".
void printDiff(const node* l, const node* r, std::ostream& w, std::string_view ind,
               std::string_view key);
// One sub-trie in the diff's layout, every leaf with its spelled key.
void printDiffSide(const node* n, std::ostream& w, std::string_view ind, std::string_view key);

}  // namespace state::trie
