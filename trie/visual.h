// Drawing of an in-memory trie as Graphviz nodes and edges (visual/). The
// same source holds Trie::Fold, which collapses the sub-tries covered by a
// set of keys into hash nodes.
//
// The caller opens the graph with visual::StartGraph and closes it with
// visual::EndGraph. Node names: "n_" + path for trie nodes and hash
// placeholders, "e_" + the leaf's full path for a value or account record,
// "c_" + the same for an account's code; a path prints each nibble as two
// lower-case hex digits.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "trie/trie.h"
#include "visual/visual.h"

namespace state::trie {

struct VisualOpts {
  // Nibble paths from the root whose digits are printed along the way.
  std::vector<std::vector<uint8_t>> Highlights;
  // Colours of short-node keys and branch cells; a branch child in slot 16
  // uses entry 16 when the tables have one, else the nibble-0 colours.
  visual::Colors IndexColors = visual::HexIndexColors;
  visual::Colors FontColors = visual::HexFontColors;
  // Compression handed to Vertical for every short-node key.
  int CutTerminals = 0;
  // Draw the values under value leaves (and list them for SameLevel).
  bool Values = false;
  bool CodeCompressed = false;
  bool ValCompressed = false;
  // Accepted and without effect.
  bool ValHex = false;
  // Put the drawn value leaves on one rank and the hash nodes on another.
  bool SameLevel = false;
};

// Writes the drawing of the whole trie (nothing for an empty trie).
void Visual(const Trie& t, std::ostream& w, const VisualOpts& opts);

}  // namespace state::trie
