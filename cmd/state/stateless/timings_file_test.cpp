// The timings file: its header and lines, and a failed write kept until the
// end of the run rather than lost.
#include "cmd/state/stateless/timings_file.h"

#include <gtest/gtest.h>

#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::stateless {
namespace {

using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using common::mclock::AbsTime;

// Ten moments, each span a different length, so that a line that takes
// the wrong pair of moments shows it. The roots start before re-execution
// ends, as with threads.
BlockTimes Times(int64_t base) {
  BlockTimes t;
  t.obtained = AbsTime(base);
  t.assembled = AbsTime(base + 1);         // exec 1
  t.resolved = AbsTime(base + 3);          // resolve 2
  t.extracted = AbsTime(base + 100);       // extraction, in no column
  t.reexecuted = AbsTime(base + 132);      // stateless_exec 32
  t.rooting = AbsTime(base + 104);
  t.updating = AbsTime(base + 112);        // calc_root 8
  t.updated = AbsTime(base + 128);         // mod_root 16
  t.checked = AbsTime(base + 1000);
  t.committed = AbsTime(base + 2000);
  return t;
}

TEST(TimingsFile, HeaderThenOneLinePerBlockReadableAtOnce) {
  TempDir dir;
  const std::string path = dir.File("timings.txt");
  {
    std::ofstream(path) << "an older run's lines\n";
    auto [f, err] = TimingsFile::Create(path);
    ASSERT_FALSE(err) << err.Message();
    f->Add(2, Times(7));
    // Flushed with each line: a reader sees it while the replay goes on.
    EXPECT_EQ(Slurp(path), "blockNr,exec,resolve,stateless_exec,calc_root,mod_root\n2,1,2,32,8,16\n");
    f->Add(3, Times(1'000'000'000'000));
    EXPECT_FALSE(f->Flush());
  }
  EXPECT_EQ(Slurp(path),
            "blockNr,exec,resolve,stateless_exec,calc_root,mod_root\n2,1,2,32,8,16\n3,1,2,32,8,16\n");
}

TEST(TimingsFile, KeepsTheFirstFailedWrite) {
  auto [f, err] = TimingsFile::Create("/dev/full");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(f->Err());  // the header is still buffered
  f->Add(2, Times(0));
  const Error first = f->Err();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Message(), "No space left on device");
  f->Add(3, Times(0));
  EXPECT_EQ(f->Flush(), first);
}

TEST(TimingsFile, CreateNamesThePath) {
  TempDir dir;
  const std::string path = dir.File("missing/timings.txt");
  auto [f, err] = TimingsFile::Create(path);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(err.Message(), "open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace state::cmd::state::stateless
