/*
 * Turns arbitrary bytes into a double-quoted, escaped string. Quote repeatedly asks DecodeRune for
 * the character at the front, then escapes or copies it and drops the bytes it used. A length of 0
 * means no valid character starts there, and the front byte is escaped by itself. Every pass thus
 * removes at least one byte, so the loop ends on any input.
 */
#include "common/errors/quote.h"

#include <fmt/format.h>

#include <cstdint>

namespace state::common::errors {

size_t DecodeRune(std::string_view s, char32_t& r) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  // The bounds test comes first, so a sequence cut off at the end of s fails here instead of
  // reading past it.
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  uint8_t c = b(0);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  // 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2. C3 A9 gives 3 << 6
  // | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    r = (char32_t{c & 0x1Fu} << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    r = (char32_t{c & 0x0Fu} << 12) | (char32_t{b(1) & 0x3Fu} << 6) | (b(2) & 0x3F);
    // E0 80 80 has the right shape but yields 0, below 0x800, so it is rejected. r has been
    // written by then; only the returned length tells success.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    r = (char32_t{c & 0x07u} << 18) | (char32_t{b(1) & 0x3Fu} << 12) |
        (char32_t{b(2) & 0x3Fu} << 6) | (b(3) & 0x3F);
    // F4 90 80 80 would give 0x110000, just past the last code point.
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

namespace {

// Characters that print nothing visible or change how the following text is
// shown; they are escaped so the message shows what the input really held.
bool NonPrinting(char32_t r) {
  if (r >= 0x80 && r <= 0xA0) return true;  // C1 controls and no-break space
  switch (r) {
    case 0xAD:
    case 0x061C:
    case 0x1680:
    case 0x180E:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      break;
  }
  if (r >= 0x2000 && r <= 0x200F) return true;    // spaces, zero-width, direction marks
  if (r >= 0x2028 && r <= 0x202E) return true;    // line/paragraph separators, embeddings
  if (r >= 0x2060 && r <= 0x206F) return true;    // invisible operators, isolates
  if (r >= 0xE000 && r <= 0xF8FF) return true;    // private use
  if (r >= 0xFDD0 && r <= 0xFDEF) return true;    // noncharacters
  if (r >= 0xFFF9 && r <= 0xFFFB) return true;    // interlinear annotation
  // The mask drops bit 0 and the bits above 15, so 0x1FFFF also gives 0xFFFE and one test serves
  // every plane.
  if ((r & 0xFFFE) == 0xFFFE) return true;        // U+xxFFFE, U+xxFFFF
  if (r >= 0xE0000 && r <= 0xE007F) return true;  // tags
  if (r >= 0xF0000) return true;                  // supplementary private use
  return false;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    char32_t r = 0;
    size_t n = DecodeRune(s, r);
    if (n == 0) {
      // Only one byte is consumed, so ED A0 80 becomes three escapes, and a valid character after
      // a bad byte is still recognised.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<uint8_t>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<uint32_t>(r));
        } else if (NonPrinting(r)) {
          if (r < 0x10000) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<uint32_t>(r));
          } else {
            fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<uint32_t>(r));
          }
        } else {
          out.append(s.substr(0, n));
        }
    }
    s.remove_prefix(n);
  }
  out.push_back('"');
  return out;
}

}  // namespace state::common::errors
