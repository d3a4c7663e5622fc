/*
 * Converts trie keys between raw bytes, hex form (one nibble an element, perhaps closed by a
 * terminator), compact form (a flag nibble, then packed nibbles) and binary form (one bit an
 * element). The functions hold no state; those ending in Into write to a buffer the caller has
 * sized, and their vector versions size one and call them. Keybytes holds packed nibbles with its
 * flags apart, and reaches hex form and RLP by way of the compact form.
 */
#include "trie/encoding.h"

#include "common/errors/panic.h"
#include "rlp/encode.h"
#include "rlp/stream.h"

namespace state::trie {

using common::errors::Fatal;
using common::errors::Fatalf;

void keybytesToHexInto(std::span<const uint8_t> str, uint8_t* out) {
  for (size_t i = 0; i < str.size(); ++i) {
    out[2 * i] = str[i] >> 4;
    out[2 * i + 1] = str[i] & 0x0f;
  }
  out[2 * str.size()] = kTerminator;
}

std::vector<uint8_t> keybytesToHex(std::span<const uint8_t> str) {
  std::vector<uint8_t> out(HexLen(str.size()));
  keybytesToHexInto(str, out.data());
  return out;
}

// Hex 1 2 3 with a terminator gives 31 23: 0x20 marks the terminator, 0x10 an odd count, whose
// first nibble then shares the flag byte so that the rest pack evenly. An even key leaves the
// flag's low half zero: 1 2 gives 00 12.
std::vector<uint8_t> hexToCompact(std::span<const uint8_t> hex) {
  uint8_t flags = 0;
  if (!hex.empty() && hex.back() == kTerminator) {
    flags = 0x20;
    hex = hex.first(hex.size() - 1);
  }
  std::vector<uint8_t> out(hex.size() / 2 + 1);
  out[0] = flags;
  if (hex.size() % 2 == 1) {
    out[0] |= 0x10 | hex[0];
    hex = hex.subspan(1);
  }
  decodeNibbles(hex, std::span<uint8_t>(out).subspan(1));
  return out;
}

std::vector<uint8_t> compactToHex(std::span<const uint8_t> compact) {
  if (compact.empty()) return {};
  uint8_t high = compact[0] >> 4;
  // The expansion of every byte, the terminator kept only for a leaf, then
  // the flag nibble (and the padding nibble of an even key) dropped.
  size_t len = 2 * compact.size() + (high < 2 ? 0 : 1);
  // For 31 23, high is 3: len is 5, one flag nibble is skipped, and 1 2 3 and the terminator fill
  // 4 elements. For 00 12 two are skipped.
  size_t skip = 2 - (high & 1);
  std::vector<uint8_t> out(len - skip);
  size_t j = 0;
  for (size_t i = 0; i < compact.size(); ++i) {
    uint8_t nib[2] = {static_cast<uint8_t>(compact[i] >> 4),
                      static_cast<uint8_t>(compact[i] & 0x0f)};
    for (uint8_t v : nib) {
      if (skip > 0) {
        --skip;
        continue;
      }
      out[j++] = v;
    }
  }
  if (high >= 2) out[j] = kTerminator;
  return out;
}

void decodeNibbles(std::span<const uint8_t> nibbles, std::span<uint8_t> bytes) {
  if (!nibbles.empty() && nibbles.back() == kTerminator)
    nibbles = nibbles.first(nibbles.size() - 1);
  size_t i = 0;
  for (; i + 1 < nibbles.size(); i += 2) {
    bytes[i / 2] = static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]);
  }
  if (i < nibbles.size()) {
    // A lone last nibble fills the high half and keeps the low half already in the buffer.
    bytes[i / 2] = static_cast<uint8_t>(nibbles[i] << 4 | (bytes[i / 2] & 0x0f));
  }
}

int Keybytes::Nibbles() const { return static_cast<int>(2 * Data.size()) - (Odd ? 1 : 0); }

// An odd key fits in as many bytes as Data, since the flag nibble makes up for the padding: Data
// 12 30, odd and terminating, becomes 31 23.
std::vector<uint8_t> Keybytes::ToCompact() const {
  if (Odd && Data.empty()) Fatal("Keybytes: an odd key without data has no compact form");
  std::vector<uint8_t> out(Odd ? Data.size() : Data.size() + 1);
  out[0] = Terminating ? 0x20 : 0;
  if (Odd) {
    out[0] += 0x10 + (Data[0] >> 4);
    for (size_t i = 1; i < Data.size(); ++i) {
      out[i] = static_cast<uint8_t>((Data[i - 1] & 0x0f) << 4 | Data[i] >> 4);
    }
  } else {
    std::copy(Data.begin(), Data.end(), out.begin() + 1);
  }
  return out;
}

std::vector<uint8_t> Keybytes::ToHex() const { return compactToHex(ToCompact()); }

Error Keybytes::EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, ToCompact()); }

Error Keybytes::DecodeRLP(rlp::Stream& s) {
  auto [compact, err] = s.Bytes();
  if (err) return err;
  *this = CompactToKeybytes(compact);
  return Error();
}

// Undoes ToCompact by shifting an odd key half a byte left: 31 23 gives Data 12 30, its last low
// half zero padding. An empty input has no flag byte and is fatal.
Keybytes CompactToKeybytes(std::span<const uint8_t> compact) {
  if (compact.empty()) Fatal("CompactToKeybytes: empty compact key");
  Keybytes k;
  k.Odd = (compact[0] & 0x10) != 0;
  k.Terminating = (compact[0] & 0x20) != 0;
  if (k.Odd) {
    k.Data.resize(compact.size());
    for (size_t i = 1; i < compact.size(); ++i) {
      k.Data[i - 1] = static_cast<uint8_t>((compact[i - 1] & 0x0f) << 4 | compact[i] >> 4);
    }
    k.Data.back() = static_cast<uint8_t>((compact.back() & 0x0f) << 4);
  } else {
    k.Data.assign(compact.begin() + 1, compact.end());
  }
  return k;
}

void CompressNibbles(std::span<const uint8_t> nibbles, std::vector<uint8_t>& out) {
  if (nibbles.size() % 2 != 0) {
    Fatalf("CompressNibbles: odd number of nibbles ({})", nibbles.size());
  }
  out.clear();
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
}

void DecompressNibbles(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  out.clear();
  for (uint8_t b : in) {
    out.push_back(b >> 4);
    out.push_back(b & 0x0f);
  }
}

size_t BinLen(std::span<const uint8_t> hex) {
  if (hex.empty()) return 0;
  // A terminator takes one element, not four: 1 and a terminator need 8 - 3 = 5.
  return 4 * hex.size() - (hex.back() == kTerminator ? 3 : 0);
}

void keyHexToBinInto(std::span<const uint8_t> hex, uint8_t* out) {
  for (uint8_t n : hex) {
    if (n == kTerminator) {
      *out++ = kTerminator;
    } else {
      // Highest bit first: 10 becomes 1 0 1 0.
      out[0] = (n >> 3) & 1;
      out[1] = (n >> 2) & 1;
      out[2] = (n >> 1) & 1;
      out[3] = n & 1;
      out += 4;
    }
  }
}

std::vector<uint8_t> keyHexToBin(std::span<const uint8_t> hex) {
  if (hex.empty()) Fatal("keyHexToBin: empty key");
  std::vector<uint8_t> out(BinLen(hex));
  keyHexToBinInto(hex, out.data());
  return out;
}

// Returns the number of elements written, so the caller can advance; a nibble needs room for four.
size_t writeHexNibbleToBinary(std::span<uint8_t> buffer, uint8_t nibble) {
  if (nibble == kTerminator) {
    buffer[0] = kTerminator;
    return 1;
  }
  uint8_t one[1] = {nibble};
  keyHexToBinInto(one, buffer.data());
  return 4;
}

}  // namespace state::trie
