// Pieces of a Graphviz "dot" graph: header and footer, labelled shapes, and
// tables that show nibbles as coloured cells, one colour per digit value.
// Every function writes straight to the stream; write errors are ignored
// (the stream's state records them).
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

namespace state::visual {

using Colors = std::span<const std::string_view>;

// Cell colour and digit colour per nibble value.
extern const std::array<std::string_view, 16> HexIndexColors;
extern const std::array<std::string_view, 16> HexFontColors;
// The digit shown for each nibble value.
extern const std::array<std::string_view, 16> hexIndices;

// The graph header; tall graphs grow left to right.
void StartGraph(std::ostream& w, bool tall);
void EndGraph(std::ostream& w);
// A rounded record node, grey when filled.
void Circle(std::ostream& w, std::string_view name, std::string_view label, bool filled);
// A filled orange box.
void Box(std::ostream& w, std::string_view name, std::string_view label);
// A one-column table of hex top to bottom; the first `highlighted` nibbles
// show their digit. A trailing terminator (16) is not drawn, and then the
// `compression` nibbles before the last two are shown as one bar row.
// REQUIRES: hex is not empty and its nibbles index both colour tables.
void Vertical(std::ostream& w, std::span<const uint8_t> hex, int highlighted, std::string_view name,
              Colors indexColors, Colors fontColors, int compression);
// A table of code in rows of `columns` cells; compressed, it keeps the first
// and last two rows and columns with blank gaps between.
// REQUIRES: columns >= 1; nibbles below 16.
void HexBox(std::ostream& w, std::string_view name, std::span<const uint8_t> code, int columns,
            bool compressed, bool highlighted);

}  // namespace state::visual
