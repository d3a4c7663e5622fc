// The shared transaction cases: every expected hash and sender comes out of
// decoding and recovery under the fork's signer, and every transaction
// called invalid is refused.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/tx_fixture.h"
#include "testutil/fixtures.h"

namespace state::core {
namespace {

TEST(TransactionTests, Fixtures) {
  const auto root = testutil::FixturesRoot() / "TransactionTests";
  auto files = testutil::FixtureFiles("TransactionTests");
  ASSERT_FALSE(files.empty());
  size_t valid = 0, invalid = 0, intrinsic = 0, wide = 0;
  for (const auto& path : files) {
    const std::string file = path.lexically_relative(root).string();
    auto doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : doc.items()) {
      const std::string rlpHex = c.at("rlp").get<std::string>();
      for (const auto& [fork, want] : c.items()) {
        // Besides the encoding and keys starting with an underscore, each key of a case is taken
        // as a fork, so one encoding is checked once per fork.
        if (fork == "rlp" || fork.starts_with("_")) continue;
        const TxCaseResult r = CheckTransactionCase(rlpHex, fork, want);
        // The check reports a failure as text, and an empty text is a pass. EXPECT lets the
        // remaining forks and files run after a failure.
        EXPECT_EQ(r.failure, "") << fmt::format("{} {} {}", file, name, fork);
        switch (r.kind) {
          case TxCaseResult::kValid: ++valid; break;
          case TxCaseResult::kInvalid: ++invalid; break;
          // Counted twice: the intrinsic-gas refusals are a part of the invalid ones, as the
          // summary line prints them.
          case TxCaseResult::kIntrinsicGas: ++invalid, ++intrinsic; break;
          case TxCaseResult::kWideNonce: ++wide; break;
        }
      }
    }
  }
  // Guards against a run in which one kind of outcome never came up.
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
  std::printf("TransactionTests: %zu valid, %zu refused (%zu for their intrinsic gas), %zu with a "
              "wide nonce\n",
              valid, invalid, intrinsic, wide);
}

}  // namespace
}  // namespace state::core
