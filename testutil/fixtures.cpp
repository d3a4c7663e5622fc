#include "testutil/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef STATE_SOURCE_DIR
#error "STATE_SOURCE_DIR must name the repository root"
#endif

namespace state::testutil {

std::filesystem::path FixturesRoot() {
  if (const char* env = std::getenv("STATE_FIXTURES"); env != nullptr && *env != '\0') {
    return env;
  }
  return std::filesystem::path(STATE_SOURCE_DIR) / ".." / "shared" / "fixtures" / "ethereum-tests";
}

std::vector<std::filesystem::path> FixtureFiles(const std::string& family) {
  std::vector<std::filesystem::path> out;
  auto dir = FixturesRoot() / family;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    ADD_FAILURE() << "fixture folder missing: " << dir;
    return out;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".json") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) ADD_FAILURE() << "no fixture files in " << dir;
  return out;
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
