// The virtual-machine conformance files: every file under VMTests/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "core/vm/vm_fixture.h"
#include "testutil/fixtures.h"

namespace state::core::vm {
namespace {

// Runs each named test of each file through CheckVMTest, where an empty string means a pass.
// ADD_FAILURE is non-fatal, so one run reports all mismatches.
TEST(VMTests, EveryFile) {
  const auto files = testutil::FixtureFiles("VMTests");
  int passed = 0, total = 0;
  for (const auto& path : files) {
    const nlohmann::json doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, t] : doc.items()) {
      ++total;
      const std::string where =
          path.parent_path().filename().string() + "/" + path.filename().string() + " " + name;
      std::string failure;
      // An exception from one test becomes its failure text, and the loop goes on to the next.
      try {
        failure = CheckVMTest(t);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (failure.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << where << ": " << failure;
      }
    }
  }
  RecordProperty("passed", passed);
  std::printf("VMTests: %d of %d tests passed\n", passed, total);
  // An empty file list would otherwise pass, since the loops would record no failure.
  EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace state::core::vm
