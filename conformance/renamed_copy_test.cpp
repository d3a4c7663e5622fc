// The fixture tests and the runner on a copy of the fixture tree whose trie,
// difficulty and VM files carry other names in the suite's style, with the
// two known deviations beside them: the verdicts must come from the naming
// conventions, never from the names of one copy. The copy is made of
// symbolic links in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "conformance/command_testing.h"
#include "testutil/fixtures.h"

#if !defined(CONFORMANCE_BIN) || !defined(TRIE_TEST_BIN) || !defined(HASHBUILDER_TEST_BIN) || \
    !defined(ENGINE_TEST_BIN) || !defined(VM_TEST_BIN) || !defined(VMTESTS_TEST_BIN) ||       \
    !defined(CORE_TEST_BIN) || !defined(ACCOUNTS_TEST_BIN)
#error "the test binaries must be named"
#endif

namespace state::conformance {
namespace {

namespace fs = std::filesystem;

// stem + "_x", as the suite adds a part to a family's name.
std::string withPart(const fs::path& file) {
  return file.stem().string() + "_x" + file.extension().string();
}

// Each file of real/family linked under newName(relative path) below copy.
void linkFamily(const fs::path& real, const fs::path& copy, const std::string& family,
                const std::function<fs::path(const fs::path&)>& newName) {
  for (const auto& e : fs::recursive_directory_iterator(real / family)) {
    if (!e.is_regular_file()) continue;
    const fs::path to = copy / family / newName(e.path().lexically_relative(real / family));
    fs::create_directories(to.parent_path());
    fs::create_symlink(e.path(), to);
  }
}

fs::path renamedTrie(const fs::path& rel) {
  // The secure part written the other way round: its case does not matter.
  std::string name = withPart(rel);
  for (auto [from, to] : {std::pair{"secureTrie", "SECURETRIE"}, {"securetrie", "secureTrie"}}) {
    const auto at = name.find(from);
    if (at != std::string::npos) {
      name.replace(at, std::string(from).size(), to);
      break;
    }
  }
  return rel.parent_path() / name;
}

fs::path renamedBasic(const fs::path& rel) {
  const std::string name = rel.filename().string();
  if (!name.starts_with("difficulty") || name == "difficulty.json") return rel;
  // The main network's file under its longer name; the others with a part more.
  if (name == "difficultyMainNetwork.json") return "difficultyCustomMainNetwork.json";
  return withPart(rel);
}

fs::path renamedVM(const fs::path& rel) {
  // vmArithmeticTest/add0.json -> vmArithmeticTestCopy/add0_x.json
  if (!rel.has_parent_path()) return withPart(rel);
  return fs::path(rel.begin()->string() + "Copy") / withPart(rel.filename());
}

std::vector<std::string> linesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) lines.push_back(line);
  return lines;
}

std::vector<std::string> skipLines(const std::string& out) {
  return linesStartingWith(out, "SKIP ");
}

const std::string kMordenSkip =
    "SKIP BasicTests/difficultyMorden.json: the retired test network's rules cannot be "
    "reconstructed from its name";
const std::string kGasLimitSkip =
    "SKIP TransactionTests/ttGasLimit/TransactionWithGasLimitxPriceOverflow.json: the gas limit "
    "is a 64-bit field by design, so a wider value is refused at decoding, where the suite "
    "expects the bare transaction to be valid; no block can carry such a transaction";

TEST(RenamedCopy, FixtureTestsAndRunnerGiveTheSameVerdicts) {
  const fs::path real = fs::absolute(testutil::FixturesRoot());
  ASSERT_TRUE(fs::is_directory(real)) << real;
  std::string tmpl = (fs::temp_directory_path() / "renamed-fixtures-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path copy = tmpl;
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removeCopy{copy};

  linkFamily(real, copy, "TrieTests", renamedTrie);
  linkFamily(real, copy, "BasicTests", renamedBasic);
  linkFamily(real, copy, "VMTests", renamedVM);
  linkFamily(real, copy, "TransactionTests", [](const fs::path& rel) { return rel; });
  // The known deviations (their content is never read).
  fs::create_symlink(real / "BasicTests" / "difficultyFrontier.json",
                     copy / "BasicTests" / "difficultyMorden.json");
  fs::path anyTx;
  for (const auto& e : fs::recursive_directory_iterator(real / "TransactionTests"))
    if (e.is_regular_file()) {
      anyTx = e.path();
      break;
    }
  fs::create_directories(copy / "TransactionTests" / "ttGasLimit");
  fs::create_symlink(anyTx, copy / "TransactionTests" / "ttGasLimit" /
                                "TransactionWithGasLimitxPriceOverflow.json");
  ASSERT_TRUE(fs::exists(copy / "TrieTests" / "trietest_SECURETRIE_x.json"));
  ASSERT_TRUE(fs::exists(copy / "BasicTests" / "difficultyEIP2384_random_x.json"));
  ASSERT_FALSE(fs::exists(copy / "VMTests" / "vmIOandFlowOperations"));

  const std::string env = "STATE_FIXTURES='" + copy.string() + "' ";
  struct Binary {
    const char* path;
    const char* filter;
    std::vector<std::string> skips;  // the SKIP lines it prints
  };
  for (const Binary& b : {
           Binary{TRIE_TEST_BIN, "TrieFixtures.*", {}},
           Binary{HASHBUILDER_TEST_BIN, "HashBuilderFixtures.*", {}},
           Binary{ACCOUNTS_TEST_BIN, "AccountEncoding.SecureTrieFixtureAccountsReencode", {}},
           Binary{ENGINE_TEST_BIN, "Difficulty.BasicTestsFixtures", {kMordenSkip}},
           Binary{VM_TEST_BIN, "StructLoggerFixtures.*", {}},
           Binary{VMTESTS_TEST_BIN, "*", {}},
           Binary{CORE_TEST_BIN, "TransactionTests.*", {kGasLimitSkip}},
       }) {
    SCOPED_TRACE(b.path);
    const testing::Outcome r = testing::RunCommand(env + b.path + " --gtest_filter='" + b.filter + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(skipLines(r.out), b.skips) << r.out;
  }

  const testing::Outcome r = testing::RunCommand(
      env + CONFORMANCE_BIN + " -j 4 -f BasicTests/difficulty -f VMTests -f TransactionTests");
  EXPECT_EQ(r.status, 0) << r.out;
  auto skips = skipLines(r.out);
  std::sort(skips.begin(), skips.end());
  EXPECT_EQ(skips, (std::vector<std::string>{kMordenSkip, kGasLimitSkip})) << r.out;
  for (const auto& [family, skipped] :
       {std::pair{"BasicTests/difficulty", 1}, {"VMTests", 0}, {"TransactionTests", 1}}) {
    // "<family>: N passed, 0 failed, <skipped> skipped" with N above 0.
    const auto lines = linesStartingWith(r.out, std::string(family) + ": ");
    ASSERT_EQ(lines.size(), 1u) << family << "\n" << r.out;
    const std::string tail = ", 0 failed, " + std::to_string(skipped) + " skipped";
    EXPECT_TRUE(lines[0].ends_with(tail)) << lines[0];
    const std::string passed = lines[0].substr(std::string(family).size() + 2);
    EXPECT_FALSE(passed.starts_with("0 ")) << lines[0];
  }
}

}  // namespace
}  // namespace state::conformance
