/*
 * Hands tests the fixture list, less the known deviations, and file contents, and reports problems
 * as gtest failures while still returning to the caller.
 */
#include "testutil/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "conformance/deviations/deviations.h"

namespace state::testutil {

std::vector<std::filesystem::path> FixtureFiles(const std::string& family) {
  auto [files, err] = ListFixtureFiles(family);
  if (err) ADD_FAILURE() << err.Message();
  std::vector<std::filesystem::path> kept;
  kept.reserve(files.size());
  const auto root = FixturesRoot();
  for (auto& f : files) {
    // Deviations are looked up by the path below the root with forward slashes, so the key is the
    // same wherever the root lies.
    const std::string where = f.lexically_relative(root).generic_string();
    if (const auto* d = conformance::deviations::Find(where)) {
      // The reason is printed by length, so it needs no closing null.
      std::printf("SKIP %s: %.*s\n", where.c_str(), static_cast<int>(d->reason.size()),
                  d->reason.data());
      continue;
    }
    kept.push_back(std::move(f));
  }
  return kept;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace state::testutil
