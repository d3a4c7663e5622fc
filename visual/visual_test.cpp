/*
 * Checks the drawing functions by writing to a string stream and inspecting the text; Graphviz
 * itself is not run. Small outputs are compared whole, so even a changed tab fails them. Larger
 * tables are checked by counting fragments with CountOf and by comparing the positions of digits,
 * which show that the right rows survive compression and in what order.
 */
#include "visual/visual.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace state::visual {
namespace {

// What the table functions write around their rows for a node called n, the name the table tests
// pass. A change to that markup must be repeated here.
const std::string kOpen =
    "\n\tn [label=<\n\t<table border=\"0\" color=\"#000000\" cellborder=\"1\" cellspacing=\"0\">\n\t";
const std::string kClose = "\n\t</table>\n\t>];\n\t";

// Counts matches that do not overlap, since each search resumes after the previous match. The part
// must not be empty, or the search would never advance.
size_t CountOf(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + part.size())) ++n;
  return n;
}

// Both headers and a single footer share one stream, so the result is no valid graph; only the
// exact text and its order matter.
TEST(Visual, GraphHeadersAndShapes) {
  std::ostringstream w;
  StartGraph(w, false);
  StartGraph(w, true);
  Circle(w, "e_01", "7 x", true);
  Circle(w, "e_02", "y", false);
  Box(w, "n_", "hash");
  EndGraph(w);
  EXPECT_EQ(w.str(),
            "digraph trie {\n\t\tnode [shape=none margin=0 width=0 height=0]\n"
            "\t\tedge [dir = none headport=n tailport=s]\n\t"
            "digraph trie {\n\t\trankdir=LR;\n\t\tnode [shape=none margin=0 width=0 height=0]\n"
            "\t\tedge [dir = none headport=w tailport=e]\n\t"
            "e_01 [label=\"7 x\" margin=0.05 shape=Mrecord fillcolor=\"#E0E0E0\" style=filled];\n\t"
            "e_02 [label=\"y\" margin=0.05 shape=Mrecord];\n\t"
            "n_ [label=\"hash\" shape=box margin=0.1 width=0 height=0 fillcolor=\"#FF6403\" style=filled];\n"
            "}\n");
}

TEST(Visual, VerticalDropsTheTerminator) {
  std::ostringstream w;
  const std::vector<uint8_t> hex{1, 2, 16};
  // Dropping the 16 leaves two rows, and the last two are always drawn, so a compression of 5
  // hides nothing and adds no bar. With one nibble highlighted, the second row has colour but no
  // digit.
  Vertical(w, hex, 1, "n", HexIndexColors, HexFontColors, 5);
  EXPECT_EQ(w.str(), kOpen +
                         "\t\t<tr><td bgcolor=\"#FBF305\"><font color=\"#000000\">1</font></td></tr>\n\t\t"
                         "\t\t<tr><td bgcolor=\"#FF6403\"></td></tr>\n\t\t" +
                         kClose);
}

TEST(Visual, VerticalCompressesOnlyTerminatedKeys) {
  std::vector<uint8_t> hex;
  for (int i = 0; i < 64; ++i) hex.push_back(static_cast<uint8_t>(i % 16));
  std::ostringstream plain;
  // Asks for the same compression as the second call below, so the missing terminator alone
  // accounts for the 64 rows.
  Vertical(plain, hex, 0, "n", HexIndexColors, HexFontColors, 60);
  EXPECT_EQ(CountOf(plain.str(), "<tr>"), 64u) << "no terminator: no compression";
  hex.push_back(16);
  std::ostringstream w;
  // Highlighting all 64 gives every drawn row a digit, which the order checks below rely on.
  Vertical(w, hex, 64, "n", HexIndexColors, HexFontColors, 60);
  const std::string s = w.str();
  EXPECT_EQ(CountOf(s, "<tr>"), 5u);
  EXPECT_EQ(CountOf(s, "\t\t<tr><td border=\"0\">|</td></tr>\n\t\t\t"), 1u);
  // Rows 0, 1, then the bar, then rows 62 (nibble e) and 63 (nibble f).
  const size_t bar = s.find("|");
  EXPECT_LT(s.find(">0<"), s.find(">1<"));
  EXPECT_LT(s.find(">1<"), bar);
  EXPECT_LT(bar, s.find(">e<"));
  EXPECT_LT(s.find(">e<"), s.find(">f<"));
  // One digit for each of the four nibble rows; the bar row has no font tag.
  EXPECT_EQ(CountOf(s, "</font>"), 4u);
}

TEST(Visual, HexBoxPadsTheLastRow) {
  std::vector<uint8_t> code(70, 3);
  std::ostringstream w;
  HexBox(w, "n", code, 32, false, false);
  const std::string s = w.str();
  EXPECT_EQ(s.substr(0, kOpen.size()), kOpen);
  EXPECT_EQ(CountOf(s, "\t\t<tr>"), 3u);
  // Value 3 selects #DD0907, and without highlighting each nibble is a bare coloured cell, so this
  // counts all the nibbles.
  EXPECT_EQ(CountOf(s, "<td bgcolor=\"#DD0907\"></td>"), 70u);
  // The rows hold 32, 32 and 6 cells. Only the last needs padding, 32 - 6 = 26 columns, and full
  // rows get no filler.
  EXPECT_EQ(CountOf(s, "<td colspan=\"26\" border=\"0\"></td></tr>\n\t\t"), 1u);
  EXPECT_EQ(CountOf(s, "</tr>\n\t\t"), 3u);
}

TEST(Visual, HexBoxCompressedKeepsTheCorners) {
  // Nibble = row for the first columns, 15 - row for the last ones, so each
  // shown cell tells where it came from.
  std::vector<uint8_t> code;
  for (int r = 0; r < 20; ++r) {
    // The left half holds the row number modulo 16, so rows 18 and 19 read 2 and 3; the right half
    // is 15 throughout.
    for (int c = 0; c < 32; ++c) code.push_back(static_cast<uint8_t>(c < 16 ? r % 16 : 15));
  }
  std::ostringstream w;
  HexBox(w, "n", code, 32, true, true);
  const std::string s = w.str();
  // Rows 0, 1, 18, 19 and the gap row.
  EXPECT_EQ(CountOf(s, "\t\t<tr>"), 5u);
  EXPECT_EQ(CountOf(s, "\t\t<tr><td colspan=\"32\" border=\"0\"></td></tr>\n\t\t"), 1u);
  // One gap cell for rows 0 and 1 and one for rows 18 and 19, each written in the upper row of its
  // pair.
  EXPECT_EQ(CountOf(s, "<td rowspan=\"2\" border=\"0\"></td>"), 2u);
  EXPECT_EQ(CountOf(s, "</font></td>\n\t\t\t\t"), 16u) << "four cells in each of four rows";
  // Row 0 comes before the gap row, row 18 (nibble 2) after it.
  const size_t gap = s.find("colspan=\"32\"");
  EXPECT_LT(s.find(">0</font>"), gap);
  EXPECT_LT(gap, s.find(">2</font>"));
  // Columns 0 and 1 supply the two matches, as the other two shown cells of the row are f. Row 2,
  // which also holds 2, is hidden.
  EXPECT_EQ(CountOf(s, ">2</font>"), 2u);
  EXPECT_EQ(CountOf(s, ">3</font>"), 2u);
  // The gap cell of row 0 follows its first two cells.
  EXPECT_NE(s.find("<tr>\t\t<td bgcolor=\"#FFFFFF\"><font color=\"#000000\">0</font></td>\n\t\t\t\t"
                   "\t\t<td bgcolor=\"#FFFFFF\"><font color=\"#000000\">0</font></td>\n\t\t\t\t"
                   "<td rowspan=\"2\" border=\"0\"></td>"),
            std::string::npos);
}

}  // namespace
}  // namespace state::visual
