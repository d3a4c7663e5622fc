/*
 * Takes a snapshot of the process's memory and prints it as one line. ReadMemStats fills a
 * MemStats from mallinfo2 and a /proc/self/status lookup, MemStatsLine only formats the struct it
 * is given, and PrintMemStats chains the two to standard output. No state is kept between calls.
 */
#include "common/debug/mem_stats.h"

#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>

namespace state::common::debug {

namespace {

// A "Name:   123 kB" line of /proc/self/status in bytes; 0 when missing.
uint64_t StatusBytes(const std::string& name) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    // The colon is part of the match, so a longer field name with the same beginning is passed
    // over.
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace

MemStats ReadMemStats() {
  struct mallinfo2 mi = mallinfo2();
  MemStats m;
  // uordblks leaves out chunks served by mmap; hblkhd adds them.
  m.HeapInuse = mi.uordblks + mi.hblkhd;
  m.Alloc = m.HeapInuse;
  m.TotalAlloc = StatusBytes("VmHWM");
  m.Sys = mi.arena + mi.hblkhd;
  return m;
}

std::string MemStatsLine(const MemStats& m, bool short_) {
  if (short_) return fmt::format("HeapInuse: {}Mb\n", m.HeapInuse >> 20);
  return fmt::format(
      "HeapInuse: {}Mb, Alloc: {}Mb, TotalAlloc: {}Mb, Sys: {}Mb, NumGC: {}, PauseNs: {}\n",
      m.HeapInuse >> 20, m.Alloc >> 20, m.TotalAlloc >> 20, m.Sys >> 20, m.NumGC, m.PauseNs);
}

void PrintMemStats(bool short_) {
  std::string line = MemStatsLine(ReadMemStats(), short_);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace state::common::debug
