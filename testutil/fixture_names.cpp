/*
 * Reads a fixture's kind from substrings of its file name, each tested on its own, so one name can
 * set several flags.
 */
#include "testutil/fixture_names.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace state::testutil {

std::optional<TrieFileKind> TrieFileKindOf(std::string_view fileName) {
  std::string lower(fileName);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto has = [&](std::string_view part) { return fileName.find(part) != fileName.npos; };
  TrieFileKind k;
  k.anyOrder = has("anyorder");
  k.secure = lower.find("securetrie") != std::string::npos;
  k.hexEncoded = has("hex_encoded");
  k.nextPrev = has("nextprev");
  // A name with only "trietest" sets no flag yet has a kind: all false, not nullopt.
  if (!has("trietest") && !k.anyOrder && !k.secure && !k.hexEncoded && !k.nextPrev)
    return std::nullopt;
  return k;
}

}  // namespace state::testutil
