// Byte-string order of keys: unsigned lexicographic, a proper prefix first.
#pragma once

#include <algorithm>
#include <cstring>

#include "birch/page.h"

namespace state::birch {

inline int CompareKeys(ByteView a, ByteView b) {
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool KeysEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Length of the longest common prefix of a and b.
inline size_t CommonPrefix(ByteView a, ByteView b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

inline ByteView AsBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace state::birch
