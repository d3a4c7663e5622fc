// The process-metrics collector from injected readings, and the io-file reader.
#include "metrics/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "metrics/counter.h"
#include "metrics/registry.h"
#include "metrics/test_support.h"

namespace state::metrics {
namespace {

using namespace std::chrono_literals;

// Readings a test sets by hand before each cycle.
class FakeReadings final : public ProcessReadings {
 public:
  // The reader replaces the whole struct, so a cycle sees exactly what the test assigned last.
  void CPU(CPUStats& s) override { s = cpu; }
  void Memory(MemStats& s) override { s = mem; }
  common::errors::Error Disk(DiskStats& s) override {
    // Returns before touching s, so the caller's struct keeps what it held. The failing cycle in
    // MemoryThreadsAndDisk depends on that.
    if (diskFails) return common::errors::New("io file unreadable");
    s = disk;
    return {};
  }
  int64_t ThreadsCreated() override { return threads; }
  int64_t LiveTasks() override { return tasks; }

  // CPU times, Mallocs, Frees and the disk figures are running totals, so a test sets the new
  // total and not the change.
  CPUStats cpu;
  MemStats mem;
  DiskStats disk;
  bool diskFails = false;
  int64_t threads = 0, tasks = 0;
};

// These three helpers need name to be registered with the matching kind, since the result of As is
// dereferenced at once.
int64_t GaugeValue(Registry& r, std::string_view name) { return r.Get(name).As<Gauge>()->Value(); }
int64_t MeterCount(Registry& r, std::string_view name) { return r.Get(name).As<Meter>()->Count(); }
int64_t CounterCount(Registry& r, std::string_view name) {
  return r.Get(name).As<Counter>()->Count();
}

TEST(ProcessCollector, LoadsAreChangesOverWholeSeconds) {
  metricstest::ScopedEnabled on(true);
  auto r = NewRegistry();
  FakeReadings in;
  // 3.9 s counts as 3 whole seconds.
  ProcessCollector c(*r, 3900ms, in);

  // Integer division by 3: 1000 / 3 = 333, 31 / 3 = 10 and 7 / 3 = 2.
  in.cpu = {1000, 31, 7};
  c.Cycle();  // the first cycle compares with zero: totals over 3
  EXPECT_EQ(GaugeValue(*r, "system/cpu/sysload"), 333);
  EXPECT_EQ(GaugeValue(*r, "system/cpu/syswait"), 10);
  EXPECT_EQ(GaugeValue(*r, "system/cpu/procload"), 2);

  // The wait total did not move, so syswait falls to 0. The process total rose from 7 to 10, which
  // gives 3 / 3 = 1.
  in.cpu = {1600, 31, 10};
  c.Cycle();  // 600 ticks over 3 s
  EXPECT_EQ(GaugeValue(*r, "system/cpu/sysload"), 200);
  EXPECT_EQ(GaugeValue(*r, "system/cpu/syswait"), 0);
  EXPECT_EQ(GaugeValue(*r, "system/cpu/procload"), 1);

  // (0 - 10) / 3 gives -3, where rounding down would give -4.
  in.cpu = {1600, 31, 0};  // a failed CPU-time read: a negative load, truncated toward zero
  c.Cycle();
  EXPECT_EQ(GaugeValue(*r, "system/cpu/procload"), -3);
}

TEST(ProcessCollector, MemoryThreadsAndDisk) {
  metricstest::ScopedEnabled on(true);
  auto r = NewRegistry();
  FakeReadings in;
  ProcessCollector c(*r, 1s, in);

  in.threads = 9;
  in.tasks = 4;
  // The held gauge is HeapSys less HeapReleased, 4096 - 1024 = 3072, and the used gauge is Alloc
  // unchanged.
  in.mem = {.Alloc = 500,
            .HeapSys = 4096,
            .HeapReleased = 1024,
            .Mallocs = 70,
            .Frees = 20,
            .PauseTotalNs = 5};
  in.disk = {.ReadCount = 3, .ReadBytes = 300, .WriteCount = 2, .WriteBytes = 200};
  c.Cycle();
  EXPECT_EQ(GaugeValue(*r, "system/cpu/threads"), 9);
  EXPECT_EQ(GaugeValue(*r, "system/cpu/goroutines"), 4);
  EXPECT_EQ(MeterCount(*r, "system/memory/allocs"), 70);  // everything since start
  EXPECT_EQ(MeterCount(*r, "system/memory/frees"), 20);
  EXPECT_EQ(MeterCount(*r, "system/memory/pauses"), 5);
  EXPECT_EQ(GaugeValue(*r, "system/memory/held"), 3072);
  EXPECT_EQ(GaugeValue(*r, "system/memory/used"), 500);
  EXPECT_EQ(CounterCount(*r, "system/disk/readbytes"), 300);

  // Only the change is marked: 100 - 70 = 30 brings the allocs meter from 70 to 100. Marking the
  // total again would show 170.
  in.mem.Mallocs = 100;
  in.disk.ReadBytes = 350;
  in.diskFails = true;  // disk metrics stay as they were this cycle
  c.Cycle();
  EXPECT_EQ(MeterCount(*r, "system/memory/allocs"), 100);
  EXPECT_EQ(CounterCount(*r, "system/disk/readbytes"), 300);

  // The next good cycle compares with the slot the failed cycle left alone
  // (two cycles back, all zero): the totals are added again.
  in.diskFails = false;
  // ReadBytes is still 350, so 300 + 350 = 650. The other disk readings did not change and simply
  // double: 3 to 6 reads, 200 to 400 bytes written, 2 to 4 writes.
  c.Cycle();
  EXPECT_EQ(CounterCount(*r, "system/disk/readbytes"), 650);
  EXPECT_EQ(MeterCount(*r, "system/disk/readdata"), 650);
  EXPECT_EQ(MeterCount(*r, "system/disk/readcount"), 6);
  EXPECT_EQ(CounterCount(*r, "system/disk/writebytes"), 400);
  EXPECT_EQ(MeterCount(*r, "system/disk/writedata"), 400);
  EXPECT_EQ(MeterCount(*r, "system/disk/writecount"), 4);
}

TEST(ProcessCollector, KeepsMetricsAlreadyRegistered) {
  metricstest::ScopedEnabled on(true);
  auto r = NewRegistry();
  auto existing = NewCounter();
  existing->Inc(11);
  // An Error converts to true when it holds a failure, so false here means the counter was stored.
  ASSERT_FALSE(r->Register("system/disk/readbytes", existing));
  FakeReadings in;
  in.disk.ReadBytes = 4;
  ProcessCollector c(*r, 1s, in);
  c.Cycle();
  // The collector adds to the counter it finds under the name: 11 from the test plus 4 from the
  // first cycle.
  EXPECT_EQ(existing->Count(), 15);
}

TEST(ProcessCollectorDeathTest, NameOfAnotherKindIsFatal) {
  metricstest::ScopedEnabled on(true);
  auto r = NewRegistry();
  ASSERT_FALSE(r->Register("system/cpu/threads", NewCounter()));
  FakeReadings in;
  // The constructor alone must end the process, with no cycle run. The statement runs in a child
  // process, so this one goes on, and the pattern checks that the message names the metric.
  EXPECT_DEATH(ProcessCollector(*r, 1s, in), "system/cpu/threads");
}

bool AnySystemName() {
  bool any = false;
  DefaultRegistry().Each([&](const std::string& name, const Metric&) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. Each cannot
    // be stopped early, so the result is kept in a flag.
    if (name.rfind("system/", 0) == 0) any = true;
  });
  return any;
}

TEST(CollectProcessMetrics, ReturnsAtOnceWhileMetricsAreOff) {
  metricstest::ScopedEnabled off(false);
  // Three seconds is an accepted interval, so only the switch can explain why nothing gets
  // registered.
  CollectProcessMetrics(3s);
  EXPECT_FALSE(AnySystemName());
}

TEST(CollectProcessMetrics, RefusesIntervalsUnderOneSecond) {
  metricstest::ScopedEnabled on(true);
  metricstest::LogCapture logs;
  // 999 ms is the edge case, as it truncates to 0 whole seconds. The negative value shows that the
  // check is a comparison and not just a test for zero.
  for (Duration d : {Duration(0), Duration(999ms), Duration(-2s)}) {
    CollectProcessMetrics(d);  // would divide by zero if it went on
  }
  EXPECT_FALSE(AnySystemName());
  auto lines = logs.Lines();
  // One line for each refused interval, in loop order, so index 1 belongs to 999 ms.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "eror Process metrics interval under one second interval=999000000ns");
}

class DiskFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs from sharing a file.
    path_ = (std::filesystem::temp_directory_path() /
             ("process_io_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
  }
  // remove reports a missing file by returning false and does not throw, so a test that wrote
  // nothing can end here too.
  void TearDown() override { std::filesystem::remove(path_); }
  std::string Write(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it. Opening also truncates, so no text is left from the case
    // before.
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  std::string path_;
};

TEST_F(DiskFile, Table) {
  const std::string full =
      "rchar: 4719\nwchar: 2117\nsyscr: 12\nsyscw: 7\nread_bytes: 8192\nwrite_bytes: 4096\n"
      "cancelled_write_bytes: 0\n";
  struct Case {
    const char* name;
    std::string text;
    bool fails;
    // In field order: ReadCount from syscr, ReadBytes from rchar, WriteCount from syscw,
    // WriteBytes from wchar. The read_bytes and write_bytes lines are ignored, so 8192 and 4096
    // appear nowhere.
    DiskStats want;
  } cases[] = {
      {"every io line", full, false, {12, 4719, 7, 2117}},
      {"spaces and signs", "  syscr :\t+5 \nsyscw: -1\n", false, {5, 0, -1, 0}},
      {"two colons skipped", "rchar: 9: 9\nwchar: 3\n", false, {0, 0, 0, 3}},
      {"no colon skipped", "rchar 9\nsyscw: 2\n", false, {0, 0, 2, 0}},
      {"last line without end", "syscr: 4\nsyscw: 8", false, {4, 0, 0, 0}},
      {"bad number keeps earlier fields", "syscr: 4\nrchar: 1x\nwchar: 5\n", true, {4, 0, 0, 0}},
      {"empty value", "syscr:\n", true, {}},
      {"out of range", "rchar: 9223372036854775808\n", true, {}},
      {"empty file", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh struct for each case. The fields are compared after a failure too, because values
    // read before the bad line stay: syscr 4 is kept, while wchar 5 after the bad rchar is never
    // reached.
    DiskStats got;
    common::errors::Error err = ReadDiskStatsFile(Write(c.text), got);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.Message();
    EXPECT_EQ(got.ReadCount, c.want.ReadCount);
    EXPECT_EQ(got.ReadBytes, c.want.ReadBytes);
    EXPECT_EQ(got.WriteCount, c.want.WriteCount);
    EXPECT_EQ(got.WriteBytes, c.want.WriteBytes);
  }
}

TEST_F(DiskFile, MissingFileFails) {
  DiskStats got;
  EXPECT_TRUE(ReadDiskStatsFile(path_ + ".absent", got));
}

TEST(ProcessReaders, OwnProcess) {
  CPUStats cpu;
  ReadCPUStats(cpu);
  EXPECT_GT(cpu.GlobalTime, 0);
  // Zero is allowed, since a process this young may have used too little CPU time to show.
  EXPECT_GE(cpu.LocalTime, 0);
  DiskStats disk;
  // The io file may be closed to unprivileged readers; when readable it counts our reads.
  if (!ReadDiskStats(disk)) {
    EXPECT_GT(disk.ReadBytes, 0);
  }
}

}  // namespace
}  // namespace state::metrics
