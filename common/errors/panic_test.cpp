#include "common/errors/panic.h"

#include <gtest/gtest.h>

#include <thread>

namespace state::common::errors {
namespace {

TEST(FatalDeathTest, PrintsTextAndBacktraceThenExitsWithOne) {
  EXPECT_EXIT(Fatal("broken invariant 42"), testing::ExitedWithCode(1),
              "broken invariant 42\nbacktrace:\n(.|\n)*");
}

TEST(PanicDeathTest, UncaughtPanicIsReportedWithItsMessage) {
  EXPECT_DEATH(
      {
        InstallTerminateHandler();
        // An exception leaving a thread's function is never caught by the test
        // framework, so it reaches the terminate handler as in production.
        std::thread([] { throw Panic("assertion failed: page 3 already freed"); }).join();
      },
      "panic: assertion failed: page 3 already freed\nbacktrace:\n");
}

TEST(Panic, CarriesItsExactMessage) {
  try {
    Panicf("assertion failed: {} {}", "tx", "closed");
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "assertion failed: tx closed");
  }
}

}  // namespace
}  // namespace state::common::errors
