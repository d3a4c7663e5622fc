// Profiling facilities built on gperftools, the C allocator and /proc.
#include "internal/debug/profiles.h"

#include <fmt/format.h>
#include <gperftools/profiler.h>
#include <malloc.h>

#include <atomic>
#include <mutex>

#include "log/stack_dump.h"
#include "metrics/thread.h"

namespace state::internal::debug {

using common::errors::Error;

namespace {
std::atomic<int64_t> memRate{512 * 1024};
std::atomic<int64_t> blockRate{0};
std::atomic<int64_t> mutexFraction{0};

std::mutex& CPUMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
bool cpuRunning = false;            // guarded by CPUMutex()
std::atomic<HeapSampler> heapSampler{nullptr};

// The records of a text heap profile: its lines up to the first empty one,
// the header line left out.
int64_t HeapRecords(const std::string& profile) {
  int64_t n = 0;
  size_t at = profile.find('\n');
  while (at != std::string::npos && at + 1 < profile.size() && profile[at + 1] != '\n') {
    ++n;
    at = profile.find('\n', at + 1);
  }
  return n;
}
}  // namespace

void SetHeapSampler(HeapSampler sampler) { heapSampler.store(sampler); }

int64_t MemProfileRate() { return memRate.load(std::memory_order_relaxed); }
void SetMemProfileRate(int64_t rate) { memRate.store(rate, std::memory_order_relaxed); }
int64_t BlockProfileRate() { return blockRate.load(std::memory_order_relaxed); }
void SetBlockProfileRate(int64_t rate) { blockRate.store(rate, std::memory_order_relaxed); }

int64_t SetMutexProfileFraction(int64_t rate) {
  if (rate < 0) return mutexFraction.load(std::memory_order_relaxed);
  return mutexFraction.exchange(rate, std::memory_order_relaxed);
}

const std::vector<std::string_view>& ProfileNames() {
  static const auto* withHeap =
      new std::vector<std::string_view>{"block", "goroutine", "heap", "mutex", "threadcreate"};
  static const auto* without =
      new std::vector<std::string_view>{"block", "goroutine", "mutex", "threadcreate"};
  return heapSampler.load() != nullptr ? *withHeap : *without;
}

bool IsProfile(std::string_view name) {
  for (std::string_view n : ProfileNames()) {
    if (n == name) return true;
  }
  return false;
}

int64_t ProfileCount(std::string_view name) {
  if (name == "goroutine") return metrics::LiveThreads();
  if (name == "threadcreate") return metrics::ThreadsCreated();
  if (HeapSampler sample = heapSampler.load(); name == "heap" && sample != nullptr) {
    return HeapRecords(sample());
  }
  return 0;
}

std::string EmptyProfile() {
  // gzip member of no data: header (deflate, no flags, no time, unknown OS),
  // one final fixed-code block holding only end-of-block, CRC-32 0, length 0.
  static constexpr unsigned char kBytes[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0xff, 0x03, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

std::string ProfileBytes(std::string_view name) {
  if (HeapSampler sample = heapSampler.load(); name == "heap" && sample != nullptr) {
    return sample();
  }
  // No other profile keeps records (see the header): each is the empty one.
  return EmptyProfile();
}

std::string ProfileText(std::string_view name) {
  if (name == "goroutine") return Stacks();
  if (HeapSampler sample = heapSampler.load(); name == "heap" && sample != nullptr) {
    return sample();
  }
  return fmt::format("{} profile: total {}\n", name, ProfileCount(name));
}

Error StartCPUProfiler(int fd) {
  std::lock_guard<std::mutex> lock(CPUMutex());
  if (cpuRunning) return common::errors::New("cpu profiling already in use");
  // The profiler opens a file by name; the descriptor's own name reaches the
  // very file the caller created, wherever it lives.
  std::string name = fmt::format("/proc/self/fd/{}", fd);
  if (ProfilerStart(name.c_str()) == 0) {
    return common::errors::New("the CPU profiler could not be started");
  }
  cpuRunning = true;
  return {};
}

void StopCPUProfiler() {
  std::lock_guard<std::mutex> lock(CPUMutex());
  if (!cpuRunning) return;
  ProfilerStop();
  cpuRunning = false;
}

std::string Stacks() { return log::StackDump(size_t{64} << 20); }

GCStats ReadGCStats() { return {}; }

int SetGCPercent(int) { return 100; }

void FreeOSMemory() { malloc_trim(0); }

}  // namespace state::internal::debug
