// The process-metrics collector: sixteen "system/" metrics of CPU load,
// threads, memory-manager activity and disk input and output, refreshed at a
// fixed interval while metrics are on, and the readers of the operating
// system's counters behind them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/errors/error.h"
#include "metrics/clock.h"
#include "metrics/kinds.h"
#include "metrics/registry.h"

namespace state::metrics {

struct CPUStats {
  int64_t GlobalTime = 0;  // all processors' user + nice + system, clock ticks since boot
  int64_t GlobalWait = 0;  // all processors' iowait, clock ticks since boot
  int64_t LocalTime = 0;   // this process's user + system time, hundredths of a second
};

// Totals since the process started.
struct DiskStats {
  int64_t ReadCount = 0;   // "syscr"
  int64_t ReadBytes = 0;   // "rchar"
  int64_t WriteCount = 0;  // "syscw"
  int64_t WriteBytes = 0;  // "wchar"
};

// The memory manager's figures the collector uses. The C allocator has no
// collector and counts no objects, so PauseTotalNs, Mallocs and Frees read 0
// and HeapReleased is 0 (trimmed memory simply leaves HeapSys).
struct MemStats {
  uint64_t Alloc = 0;         // bytes of allocated objects in use
  uint64_t HeapSys = 0;       // heap bytes obtained from the operating system
  uint64_t HeapReleased = 0;  // heap bytes returned to it
  uint64_t Mallocs = 0;       // objects allocated, in total
  uint64_t Frees = 0;         // objects freed, in total
  uint64_t PauseTotalNs = 0;  // nanoseconds paused for garbage collection, in total
};

// Fills GlobalTime and GlobalWait from the all-processor line of /proc/stat
// (both 0 when it cannot be read) and LocalTime from getProcessCPUTime.
void ReadCPUStats(CPUStats& stats);

// (user + system seconds) * 100 + (user + system microseconds) / 10000 of the
// process's own resource usage. On failure: Warn "Failed to retrieve CPU
// time" with "err", and 0.
int64_t getProcessCPUTime();

// Reads "/proc/<pid>/io" into stats (see ReadDiskStatsFile).
common::errors::Error ReadDiskStats(DiskStats& stats);

// Reads an io file of "key: value" lines. A line that does not split at ":"
// into exactly two parts is skipped, and so is a last line without a line
// end. Keys syscr, syscw, rchar and wchar set their fields; others are
// ignored. Errors: the file cannot be opened or read; a value that is not a
// signed decimal 64-bit number (fields filled before it keep their values).
common::errors::Error ReadDiskStatsFile(const std::string& path, DiskStats& stats);

// A fresh reading of the memory manager's statistics.
void ReadMemStats(MemStats& stats);

// The readings one collector cycle takes. The process's own are the default;
// tests inject theirs.
class ProcessReadings {
 public:
  virtual ~ProcessReadings() = default;
  virtual void CPU(CPUStats& stats) = 0;
  virtual void Memory(MemStats& stats) = 0;
  virtual common::errors::Error Disk(DiskStats& stats) = 0;
  virtual int64_t ThreadsCreated() = 0;
  virtual int64_t LiveTasks() = 0;
};

// The process's own readings; never destroyed.
ProcessReadings& SystemReadings();

// The collector's state: the sixteen metrics and two slots of each reading,
// used alternately so that each cycle compares with the one before. Both
// slots start all zero, so the first cycle reports totals.
// Not thread-safe: one thread runs the cycles.
class ProcessCollector {
 public:
  // Obtains the sixteen metrics through GetOrRegister of r, in their fixed
  // order. A name held by a metric of another kind is a broken invariant
  // (Fatal). REQUIRES: refresh is at least one second.
  ProcessCollector(Registry& r, Duration refresh, ProcessReadings& readings);

  // One refresh of every metric; the CPU loads are the changes divided by
  // the interval's whole seconds, truncated toward zero. A failed disk
  // reading leaves the disk metrics alone for this cycle.
  void Cycle();

 private:
  ProcessReadings& readings_;
  int64_t refreshFreq_;
  uint64_t cycle_ = 0;
  std::array<CPUStats, 2> cpu_{};
  std::array<MemStats, 2> mem_{};
  std::array<DiskStats, 2> disk_{};
  std::shared_ptr<Gauge> sysload_, syswait_, procload_, threads_, goroutines_;
  std::shared_ptr<Meter> pauses_, allocs_, frees_;
  std::shared_ptr<Gauge> held_, used_;
  std::shared_ptr<Meter> readcount_, readdata_;
  std::shared_ptr<Counter> readbytes_;
  std::shared_ptr<Meter> writecount_, writedata_;
  std::shared_ptr<Counter> writebytes_;
};

// Returns at once while metrics are off. An interval under one second would
// make the loads divide by zero: it is refused with an Error record
// "Process metrics interval under one second" naming it, and nothing is
// registered. Otherwise registers the metrics in DefaultRegistry and runs a
// cycle every refresh for ever; callers run it on a thread of its own.
void CollectProcessMetrics(Duration refresh);

}  // namespace state::metrics
