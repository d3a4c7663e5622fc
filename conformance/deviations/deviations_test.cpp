/*
 * Checks the lookup of known deviations against a table of paths: a pattern has to match whole
 * path parts at the end of a path, and an entry that is found has to carry a reason that fits on
 * one line.
 */
#include "conformance/deviations/deviations.h"

#include <gtest/gtest.h>

#include <string>

namespace state::conformance::deviations {
namespace {

TEST(Deviations, MatchWholeTrailingParts) {
  struct Case {
    const char* path;
    const char* pattern;  // null: no entry
  };
  for (const Case& c : {
           // Folders in front of the match are ignored, but a part has to match in full:
           // "olddifficultyMorden.json" ends with the right letters and still finds nothing.
           Case{"BasicTests/difficultyMorden.json", "difficultyMorden.json"},
           Case{"difficultyMorden.json", "difficultyMorden.json"},
           Case{"/x/y/BasicTests/difficultyMorden.json", "difficultyMorden.json"},
           Case{"BasicTests/olddifficultyMorden.json", nullptr},
           Case{"BasicTests/difficultyMorden.json.bak", nullptr},
           Case{"TransactionTests/ttGasLimit/TransactionWithGasLimitxPriceOverflow.json",
                "ttGasLimit/TransactionWithGasLimitxPriceOverflow.json"},
           // The same file name in another folder is another case.
           Case{"TransactionTests/ttData/TransactionWithGasLimitxPriceOverflow.json", nullptr},
           Case{"TransactionTests/xttGasLimit/TransactionWithGasLimitxPriceOverflow.json",
                nullptr},
           Case{"BasicTests/difficulty.json", nullptr},
       }) {
    const Deviation* d = Find(c.path);
    if (c.pattern == nullptr) {
      EXPECT_EQ(d, nullptr) << c.path;
    } else {
      // ASSERT leaves the test here, since the next lines read through d.
      ASSERT_NE(d, nullptr) << c.path;
      EXPECT_EQ(d->pattern, c.pattern);
      EXPECT_FALSE(d->reason.empty());
      EXPECT_EQ(d->reason.find('\n'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace state::conformance::deviations
