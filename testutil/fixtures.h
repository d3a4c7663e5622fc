// Locating the shared conformance data from tests.
//
// The root is $STATE_FIXTURES, or ../shared/fixtures/ethereum-tests beside the
// repository. Tests enumerate a family's files instead of naming them, so the
// same test runs on any copy of that layout.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::testutil {

// The fixture root directory (not checked for existence).
std::filesystem::path FixturesRoot();

// Every *.json file below FixturesRoot()/family, sorted by path, except the
// known deviations of the suite (conformance/deviations), each of which is
// printed as "SKIP <file>: <reason>". Adds a gtest failure (and returns
// nothing) when the folder is missing or holds no file, so a missing fixture
// never passes silently.
std::vector<std::filesystem::path> FixtureFiles(const std::string& family);

// The same list without gtest (library testutil_fixtures): an Error names
// the missing or empty folder instead.
std::pair<std::vector<std::filesystem::path>, common::errors::Error> ListFixtureFiles(
    const std::string& family);

// Reads a whole file into a string; adds a gtest failure when it can't.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace state::testutil
