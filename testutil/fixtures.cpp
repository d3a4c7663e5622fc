#include "testutil/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace state::testutil {

std::vector<std::filesystem::path> FixtureFiles(const std::string& family) {
  auto [files, err] = ListFixtureFiles(family);
  if (err) ADD_FAILURE() << err.Message();
  return files;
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
