// The shared general state tests: every post entry of every fork from
// Frontier to Istanbul, in the current and the Constantinople-era sets.
// STATE_TESTS_SAMPLE=n (set for the sanitizer build) runs every n-th file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/state_test_driver.h"
#include "testutil/fixtures.h"
#include "params/fixture_networks.h"
#include <nlohmann/json.hpp>

namespace state::core::statetest {
namespace {

size_t Sample() {
  const char* s = std::getenv("STATE_TESTS_SAMPLE");
  const long n = s ? std::strtol(s, nullptr, 10) : 1;
  return n > 1 ? static_cast<size_t>(n) : 1;
}

void RunFamily(const std::string& family) {
  const auto root = testutil::FixturesRoot();
  const auto files = testutil::FixtureFiles(family);
  ASSERT_FALSE(files.empty());
  const std::vector<std::string> forks = {"Frontier",       "Homestead",         "EIP150",
                                          "EIP158",         "Byzantium",         "Constantinople",
                                          "ConstantinopleFix", "Istanbul"};
  const size_t every = Sample();
  size_t passed = 0, run = 0;
  for (size_t i = 0; i < files.size(); i += every) {
    const std::string where = files[i].lexically_relative(root).string();
    for (const Checked& c : RunFile(where, testutil::ReadFile(files[i]), forks)) {
      ++run;
      if (c.failure.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << c.where << ": " << c.failure;
      }
    }
  }
  std::printf("%s: %zu of %zu post entries pass (%zu files, every %zu-th)\n", family.c_str(),
              passed, run, (files.size() + every - 1) / every, every);
  EXPECT_GT(run, 0u);
}

TEST(GeneralStateTests, Current) { RunFamily("GeneralStateTests"); }
TEST(GeneralStateTests, Constantinople) {
  RunFamily("LegacyTests/Constantinople/GeneralStateTests");
}

}  // namespace
}  // namespace state::core::statetest

namespace state::core::statetest {
namespace {

// The fixtures' chain has no headers: BLOCKHASH of the block below the
// current one is the environment's "previousHash", older ones are zero. The
// one case that reads the block below (block 1 asks for block 0) passes, and
// its root does not depend on the value read, so the fixtures accept any
// parent hash there.
TEST(GeneralStateTests, BlockHashConvention) {
  const auto path = testutil::FixturesRoot() / "GeneralStateTests/stRandom/randomStatetest101.json";
  auto doc = nlohmann::json::parse(testutil::ReadFile(path));
  auto& test = doc.begin().value();
  auto [config, cerr] = params::FixtureNetwork("Istanbul");
  ASSERT_FALSE(cerr);
  ASSERT_EQ(test["env"]["currentNumber"], "0x01");
  const auto want = common::HexToHash(test["post"]["Istanbul"][0]["hash"].get<std::string>());
  EXPECT_EQ(RunPost(test, *config, {}).root, want);
  test["env"]["previousHash"] = "0x" + std::string(64, '1');
  EXPECT_EQ(RunPost(test, *config, {}).root, want);
}

}  // namespace
}  // namespace state::core::statetest
