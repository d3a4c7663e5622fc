// The process-metrics collector and the readers of the system's counters.
#include "metrics/process.h"

#include <fmt/chrono.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "common/errors/panic.h"
#include "log/logger.h"
#include "metrics/counter.h"
#include "metrics/enable.h"
#include "metrics/gauge.h"
#include "metrics/meter.h"
#include "metrics/thread.h"

namespace state::metrics {

using common::errors::Error;
using common::errors::Errorf;

namespace {

// Returns a view into the caller's storage, valid only as long as that is. Text made only of white
// space gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A signed decimal 64-bit number, optionally with a leading sign, nothing else.
bool ParseInt64(std::string_view s, int64_t& out) {
  // std::from_chars takes a leading '-' but no '+', so the plus is removed here. Without the inner
  // check, "+-5" would then pass as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Both checks are needed: ec catches overflow and text without digits, while the end pointer
  // catches trailing text, as in "12kB", where from_chars stops after 12 without an error.
  return ec == std::errc() && end == s.data() + s.size();
}

// The "cpu" line at the top of /proc/stat: user nice system idle iowait ...
bool ReadSystemCPU(int64_t& time, int64_t& wait) {
  FILE* f = std::fopen("/proc/stat", "re");
  if (f == nullptr) return false;
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
  // idle is read only to reach iowait behind it and does not count as busy time. Fewer than five
  // converted numbers count as failure, and the caller's variables are then left unchanged.
  int n = std::fscanf(f, "cpu %lld %lld %lld %lld %lld", &user, &nice, &system, &idle, &iowait);
  std::fclose(f);
  if (n != 5) return false;
  time = user + nice + system;
  wait = iowait;
  return true;
}

// Fetches the metric called name as interface I. If the name is already held by another kind, As
// returns null and the process ends here, so callers never receive a null pointer.
template <class I>
std::shared_ptr<I> Obtain(Registry& r, std::string_view name, const MetricConstructor& ctor) {
  Metric m = r.GetOrRegister(name, ctor);
  std::shared_ptr<I> typed = m.As<I>();
  if (!typed) {
    common::errors::Fatalf("metric {} is already registered as {}", name, m.TypeName());
  }
  return typed;
}

// These wrappers turn each typed pointer into a Metric through its implicit constructor, which
// gives them the signature a MetricConstructor needs.
Metric MakeGauge() { return NewGauge(); }
Metric MakeMeter() { return NewMeter(); }
Metric MakeCounter() { return NewCounter(); }

class systemReadings final : public ProcessReadings {
 public:
  void CPU(CPUStats& stats) override { ReadCPUStats(stats); }
  void Memory(MemStats& stats) override { ReadMemStats(stats); }
  Error Disk(DiskStats& stats) override { return ReadDiskStats(stats); }
  // The qualifier is required: a plain ThreadsCreated() would find this method first and call
  // itself without end.
  int64_t ThreadsCreated() override { return metrics::ThreadsCreated(); }
  int64_t LiveTasks() override { return LiveThreads(); }
};

}  // namespace

void ReadCPUStats(CPUStats& stats) {
  int64_t time = 0, wait = 0;
  if (!ReadSystemCPU(time, wait)) time = wait = 0;
  stats.GlobalTime = time;
  stats.GlobalWait = wait;
  stats.LocalTime = getProcessCPUTime();
}

int64_t getProcessCPUTime() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    log::Warn("Failed to retrieve CPU time", "err", Errorf("getrusage: {}", std::strerror(errno)));
    return 0;
  }
  int64_t seconds = static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec;
  int64_t micros = static_cast<int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec;
  // Hundredths of a second. User 1.7 s and system 1.6 s give 2 * 100 + 1300000 / 10000 = 330.
  // Adding the microseconds before dividing keeps small parts: 6 ms and 6 ms make 1, where
  // dividing each alone would make 0.
  return seconds * 100 + micros / 10000;
}

Error ReadDiskStats(DiskStats& stats) {
  return ReadDiskStatsFile(fmt::format("/proc/{}/io", getpid()), stats);
}

Error ReadDiskStatsFile(const std::string& path, DiskStats& stats) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return Errorf("open {}: {}", path, std::strerror(errno));
  char buf[4096];
  // Has to precede the first read, and buf has to outlive the stream, which is closed below in the
  // same scope.
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  char* line = nullptr;
  size_t cap = 0;
  Error result;
  for (;;) {
    errno = 0;
    // getline allocates the buffer and enlarges it as needed, reusing it for each line. It returns
    // -1 both at the end of the file and on failure, so ferror tells the two apart.
    ssize_t n = getline(&line, &cap, f);
    if (n < 0) {
      if (std::ferror(f)) result = Errorf("read {}: {}", path, std::strerror(errno));
      break;
    }
    std::string_view text(line, static_cast<size_t>(n));
    // A last line without its line end may have been cut short: not parsed.
    if (text.back() != '\n') break;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
      continue;
    }
    // key and value point into the line buffer and must be used before the next getline overwrites
    // it. "rchar: 4096" gives "rchar" and "4096".
    std::string_view key = TrimSpace(text.substr(0, colon));
    std::string_view value = TrimSpace(text.substr(colon + 1));
    int64_t v = 0;
    // The number is checked before the key is looked at, so a bad value ends the reading even
    // under a key that would be ignored.
    if (!ParseInt64(value, v)) {
      result = Errorf("{}: bad number \"{}\" for {}", path, value, key);
      break;
    }
    if (key == "syscr") {
      stats.ReadCount = v;
    } else if (key == "syscw") {
      stats.WriteCount = v;
    } else if (key == "rchar") {
      stats.ReadBytes = v;
    } else if (key == "wchar") {
      stats.WriteBytes = v;
    }
  }
  // Every way out of the loop is a break, so the buffer and the stream are released here on
  // success and on error alike. The buffer needs freeing even if getline failed.
  std::free(line);
  std::fclose(f);
  return result;
}

void ReadMemStats(MemStats& stats) {
  struct mallinfo2 mi = mallinfo2();
  // glibc counts blocks obtained through mmap (hblkhd) apart from the arena, so they are added to
  // both figures. With a 10 MiB arena of which 6 are in use, plus 4 MiB mapped, Alloc is 10 MiB
  // and HeapSys 14.
  stats.Alloc = mi.uordblks + mi.hblkhd;
  stats.HeapSys = mi.arena + mi.hblkhd;
  stats.HeapReleased = 0;
  stats.Mallocs = 0;
  stats.Frees = 0;
  stats.PauseTotalNs = 0;
}

ProcessReadings& SystemReadings() {
  // Allocated once and not deleted, so the reference stays valid for threads that still run while
  // static objects are destroyed.
  static auto* readings = new systemReadings();
  return *readings;
}

ProcessCollector::ProcessCollector(Registry& r, Duration refresh, ProcessReadings& readings)
    : readings_(readings),
      refreshFreq_(std::chrono::duration_cast<std::chrono::seconds>(refresh).count()),
      sysload_(Obtain<Gauge>(r, "system/cpu/sysload", MakeGauge)),
      syswait_(Obtain<Gauge>(r, "system/cpu/syswait", MakeGauge)),
      procload_(Obtain<Gauge>(r, "system/cpu/procload", MakeGauge)),
      threads_(Obtain<Gauge>(r, "system/cpu/threads", MakeGauge)),
      goroutines_(Obtain<Gauge>(r, "system/cpu/goroutines", MakeGauge)),
      pauses_(Obtain<Meter>(r, "system/memory/pauses", MakeMeter)),
      allocs_(Obtain<Meter>(r, "system/memory/allocs", MakeMeter)),
      frees_(Obtain<Meter>(r, "system/memory/frees", MakeMeter)),
      held_(Obtain<Gauge>(r, "system/memory/held", MakeGauge)),
      used_(Obtain<Gauge>(r, "system/memory/used", MakeGauge)),
      readcount_(Obtain<Meter>(r, "system/disk/readcount", MakeMeter)),
      readdata_(Obtain<Meter>(r, "system/disk/readdata", MakeMeter)),
      readbytes_(Obtain<Counter>(r, "system/disk/readbytes", MakeCounter)),
      writecount_(Obtain<Meter>(r, "system/disk/writecount", MakeMeter)),
      writedata_(Obtain<Meter>(r, "system/disk/writedata", MakeMeter)),
      writebytes_(Obtain<Counter>(r, "system/disk/writebytes", MakeCounter)) {
  // The interval was cut to whole seconds: 1500 ms counts as 1, 999 ms as 0. Zero must be refused
  // because Cycle divides by it. This runs after the initializers have already obtained the
  // metrics.
  if (refreshFreq_ < 1) common::errors::Fatal("process metrics interval under one second");
}

void ProcessCollector::Cycle() {
  ++cycle_;
  // The two slots swap roles each time: the first cycle writes slot 1 and compares with the zeroed
  // slot 0, the second writes slot 0 and compares with slot 1.
  const size_t now = cycle_ % 2, prev = (cycle_ - 1) % 2;

  readings_.CPU(cpu_[now]);
  sysload_->Update((cpu_[now].GlobalTime - cpu_[prev].GlobalTime) / refreshFreq_);
  syswait_->Update((cpu_[now].GlobalWait - cpu_[prev].GlobalWait) / refreshFreq_);
  // Hundredths of a second used per second of interval, so 150 stands for one and a half
  // processors kept busy.
  procload_->Update((cpu_[now].LocalTime - cpu_[prev].LocalTime) / refreshFreq_);

  threads_->Update(readings_.ThreadsCreated());
  goroutines_->Update(readings_.LiveTasks());

  readings_.Memory(mem_[now]);
  const MemStats& m = mem_[now];
  const MemStats& pm = mem_[prev];
  // The totals are unsigned; casting the difference to signed turns a wrapped result back into a
  // small negative number if a total ever falls.
  pauses_->Mark(static_cast<int64_t>(m.PauseTotalNs - pm.PauseTotalNs));
  allocs_->Mark(static_cast<int64_t>(m.Mallocs - pm.Mallocs));
  frees_->Mark(static_cast<int64_t>(m.Frees - pm.Frees));
  held_->Update(static_cast<int64_t>(m.HeapSys - m.HeapReleased));
  used_->Update(static_cast<int64_t>(m.Alloc));

  // An Error is true when something failed, so this block runs only after a good reading. Each
  // byte difference goes both to a meter, for the rate, and to a counter, for the running total.
  if (!readings_.Disk(disk_[now])) {
    const DiskStats& d = disk_[now];
    const DiskStats& pd = disk_[prev];
    readcount_->Mark(d.ReadCount - pd.ReadCount);
    readdata_->Mark(d.ReadBytes - pd.ReadBytes);
    writecount_->Mark(d.WriteCount - pd.WriteCount);
    writedata_->Mark(d.WriteBytes - pd.WriteBytes);
    readbytes_->Inc(d.ReadBytes - pd.ReadBytes);
    writebytes_->Inc(d.WriteBytes - pd.WriteBytes);
  }
}

void CollectProcessMetrics(Duration refresh) {
  if (!Enabled) return;
  // Checked before the collector is built, because its constructor registers the metrics and
  // treats a short interval as fatal.
  if (refresh < std::chrono::seconds(1)) {
    log::Error("Process metrics interval under one second", "interval", fmt::format("{}", refresh));
    return;
  }
  ProcessCollector collector(DefaultRegistry(), refresh, SystemReadings());
  for (;;) {
    // The first cycle runs at once, before any sleep.
    collector.Cycle();
    std::this_thread::sleep_for(refresh);
  }
}

}  // namespace state::metrics
