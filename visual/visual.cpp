// Graphviz primitives.
#include "visual/visual.h"

#include <fmt/format.h>

namespace state::visual {

// Builds a dot graph as text, each call appending its piece to the caller's stream, so output
// order is call order. StartGraph leaves a brace open that EndGraph closes, and nodes belong
// between the two. Vertical and HexBox wrap their rows in TableOpen and TableClose, which turn
// them into a node's HTML-like label. Both use a nibble's value unchecked as the index into the
// colour and digit tables.
const std::array<std::string_view, 16> HexIndexColors = {
    "#FFFFFF", "#FBF305", "#FF6403", "#DD0907", "#F20884", "#4700A5", "#0000D3", "#02ABEA",
    "#1FB714", "#006412", "#562C05", "#90713A", "#C0C0C0", "#808080", "#404040", "#000000"};
// Each entry is the text colour for the cell colour at the same index, so the two tables change
// together: index 5 puts white on #4700A5, index 1 black on #FBF305.
const std::array<std::string_view, 16> HexFontColors = {
    "#000000", "#000000", "#000000", "#000000", "#000000", "#FFFFFF", "#FFFFFF", "#000000",
    "#000000", "#FFFFFF", "#FFFFFF", "#000000", "#000000", "#000000", "#FFFFFF", "#FFFFFF"};
const std::array<std::string_view, 16> hexIndices = {"0", "1", "2", "3", "4", "5", "6", "7",
                                                     "8", "9", "a", "b", "c", "d", "e", "f"};

namespace {

// The name is written unquoted, so it must already be a valid dot ID. The label opened here stays
// open until TableClose.
void TableOpen(std::ostream& w, std::string_view name) {
  w << fmt::format(
      "\n\t{} [label=<\n\t<table border=\"0\" color=\"#000000\" cellborder=\"1\" cellspacing=\"0\">\n\t",
      name);
}

void TableClose(std::ostream& w) { w << "\n\t</table>\n\t>];\n\t"; }

}  // namespace

void StartGraph(std::ostream& w, bool tall) {
  if (tall) {
    // With rankdir=LR edges leave a node's right side and enter the next one's left; the other
    // branch uses bottom and top.
    w << "digraph trie {\n\t\trankdir=LR;\n\t\tnode [shape=none margin=0 width=0 height=0]\n"
         "\t\tedge [dir = none headport=w tailport=e]\n\t";
  } else {
    w << "digraph trie {\n\t\tnode [shape=none margin=0 width=0 height=0]\n"
         "\t\tedge [dir = none headport=n tailport=s]\n\t";
  }
}

void EndGraph(std::ostream& w) { w << "}\n"; }

void Circle(std::ostream& w, std::string_view name, std::string_view label, bool filled) {
  if (filled) {
    w << fmt::format(
        "{} [label=\"{}\" margin=0.05 shape=Mrecord fillcolor=\"#E0E0E0\" style=filled];\n\t", name,
        label);
  } else {
    w << fmt::format("{} [label=\"{}\" margin=0.05 shape=Mrecord];\n\t", name, label);
  }
}

void Box(std::ostream& w, std::string_view name, std::string_view label) {
  w << fmt::format(
      "{} [label=\"{}\" shape=box margin=0.1 width=0 height=0 fillcolor=\"#FF6403\" style=filled];\n",
      name, label);
}

void Vertical(std::ostream& w, std::span<const uint8_t> hex, int highlighted, std::string_view name,
              Colors indexColors, Colors fontColors, int compression) {
  TableOpen(w, name);
  int l = static_cast<int>(hex.size());
  if (l > 0 && hex[l - 1] == 16) {
    --l;
  } else {
    // With 0 the row test below holds for every i, so a key without a terminator is drawn in full.
    compression = 0;
  }
  for (int i = 0; i < l; ++i) {
    const uint8_t v = hex[i];
    // Hides the `compression` rows before the last two: l = 64 and compression = 60 draw rows 0,
    // 1, 62 and 63.
    if (i < l - compression - 2 || i > l - 3) {
      if (i < highlighted) {
        w << fmt::format(
            "\t\t<tr><td bgcolor=\"{}\"><font color=\"{}\">{}</font></td></tr>\n\t\t",
            indexColors[v], fontColors[v], hexIndices[v]);
      } else {
        w << fmt::format("\t\t<tr><td bgcolor=\"{}\"></td></tr>\n\t\t", indexColors[v]);
      }
    } else if (compression > 0 && i == l - 3) {
      // Written at the last hidden row only, so the whole run yields one bar.
      w << "\t\t<tr><td border=\"0\">|</td></tr>\n\t\t\t";
    }
  }
  TableClose(w);
}

void HexBox(std::ostream& w, std::string_view name, std::span<const uint8_t> code, int columns,
            bool compressed, bool highlighted) {
  TableOpen(w, name);
  const int n = static_cast<int>(code.size());
  // Rounds up: 70 nibbles in 32 columns make 3 rows.
  const int rows = (n + columns - 1) / columns;
  for (int r = 0; r * columns < n; ++r) {
    if (rows < 6 || !compressed || r < 2 || r > rows - 3) {
      w << "\t\t<tr>";
      int c = 0;
      for (; r * columns + c < n && c < columns; ++c) {
        const uint8_t v = code[r * columns + c];
        if (columns < 6 || !compressed || c < 2 || c > columns - 3) {
          if (highlighted) {
            w << fmt::format("\t\t<td bgcolor=\"{}\"><font color=\"{}\">{}</font></td>\n\t\t\t\t",
                             HexIndexColors[v], HexFontColors[v], hexIndices[v]);
          } else {
            w << fmt::format("<td bgcolor=\"{}\"></td>", HexIndexColors[v]);
          }
        } else if (compressed && columns > 5 && c == 2 && (r == 0 || r == rows - 2)) {
          // The cell spans two rows, so only the upper row of a shown pair writes it.
          w << "<td rowspan=\"2\" border=\"0\"></td>";
        }
      }
      // c outlives the loop to tell how many cells a short last row lacks: 6 of 32 leaves 26.
      if (c < columns) w << fmt::format("<td colspan=\"{}\" border=\"0\"></td>", columns - c);
      w << "</tr>\n\t\t";
    }
    if (compressed && rows > 5 && r == 2) {
      w << "\t\t<tr>" << fmt::format("<td colspan=\"{}\" border=\"0\"></td>", columns) << "</tr>\n\t\t";
    }
  }
  TableClose(w);
}

}  // namespace state::visual
