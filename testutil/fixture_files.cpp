/*
 * Finds the fixture root, from the environment or else from the source tree, and walks a family's
 * folder below it into a sorted list of JSON files, handing problems back as an Error.
 */
#include <algorithm>
#include <cstdlib>

#include "testutil/fixtures.h"

#ifndef STATE_SOURCE_DIR
#error "STATE_SOURCE_DIR must name the repository root"
#endif

namespace state::testutil {

std::filesystem::path FixturesRoot() {
  // An empty variable counts as unset.
  if (const char* env = std::getenv("STATE_FIXTURES"); env != nullptr && *env != '\0') {
    return env;
  }
  return std::filesystem::path(STATE_SOURCE_DIR) / ".." / "shared" / "fixtures" / "ethereum-tests";
}

std::pair<std::vector<std::filesystem::path>, common::errors::Error> ListFixtureFiles(
    const std::string& family) {
  std::vector<std::filesystem::path> out;
  const auto dir = FixturesRoot() / family;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return {out, common::errors::Errorf("fixture folder missing: {}", dir.string())};
  // A failed step sets ec and ends the loop, so the check after it drops the partial list.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".json") out.push_back(it->path());
  }
  if (ec) return {{}, common::errors::Errorf("cannot list {}: {}", dir.string(), ec.message())};
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  if (out.empty()) return {out, common::errors::Errorf("no fixture files in {}", dir.string())};
  return {out, {}};
}

}  // namespace state::testutil
