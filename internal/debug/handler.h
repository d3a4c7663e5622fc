// HandlerT: the process's profiling service. Its operations start and stop
// the CPU profile and the execution trace and write the other profiles to
// files; the tool itself uses only the four start and stop operations,
// through SetupCobra and Exit.
//
// File names are home-expanded (expand_home.h) when files are created, but
// logged and kept as passed. Files are created with mode 0666 before the
// process's umask, truncating an existing file.
//
// Thread-safety: every operation may be called from any thread; the start
// and stop operations are serialised by the handler's mutex, so a signal's
// Exit and the post-run step's Exit never close a file twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/errors/error.h"
#include "internal/debug/profiles.h"
#include "metrics/process.h"

namespace state::internal::debug {

inline constexpr common::errors::FixedError ErrCPUProfiling{"CPU profiling already in progress"};
inline constexpr common::errors::FixedError ErrCPUNotProfiling{"CPU profiling not in progress"};
inline constexpr common::errors::FixedError ErrTracing{"trace already in progress"};
inline constexpr common::errors::FixedError ErrNotTracing{"trace not in progress"};

class HandlerT {
 public:
  using Sleeper = std::function<void(std::chrono::seconds)>;
  // sleep is what the timed operations wait with (the real clock by default).
  explicit HandlerT(Sleeper sleep = nullptr);
  HandlerT(const HandlerT&) = delete;
  HandlerT& operator=(const HandlerT&) = delete;

  // The filter's verbosity, module patterns and backtrace location.
  void Verbosity(int level);
  common::errors::Error Vmodule(std::string_view pattern);
  common::errors::Error BacktraceAt(std::string_view location);

  metrics::MemStats MemStats();
  GCStats GcStats();

  // StartCPUProfile(file) (returning its error), sleep, StopCPUProfile.
  common::errors::Error CpuProfile(const std::string& file, uint32_t nsec);
  // Errors: ErrCPUProfiling; the file cannot be created; the profiler
  // refuses to start (the file is closed). Logs Info "CPU profiling
  // started" dump=file.
  common::errors::Error StartCPUProfile(const std::string& file);
  // Always stops the profiler. Errors: ErrCPUNotProfiling. Logs Info "Done
  // writing CPU profile" dump=file.
  common::errors::Error StopCPUProfile();

  // The same for the execution trace, with ErrTracing and ErrNotTracing.
  common::errors::Error ExecTrace(const std::string& file, uint32_t nsec);
  common::errors::Error StartExecTrace(const std::string& file);
  common::errors::Error StopExecTrace();

  // Block profiling at rate 1 for nsec seconds, the profile written to file,
  // then rate 0; returns the write's error.
  common::errors::Error BlockProfile(const std::string& file, uint32_t nsec);
  void SetBlockProfileRate(int64_t rate);
  common::errors::Error WriteBlockProfile(const std::string& file);
  // The same for the mutex profile; a negative fraction changes nothing.
  common::errors::Error MutexProfile(const std::string& file, uint32_t nsec);
  void SetMutexProfileFraction(int64_t rate);
  common::errors::Error WriteMutexProfile(const std::string& file);
  common::errors::Error WriteMemProfile(const std::string& file);

  std::string Stacks();
  void FreeOSMemory();
  int SetGCPercent(int percent);

 private:
  Sleeper sleep_;
  std::mutex mu_;
  int cpuW_ = -1;  // the open CPU-profile file, -1 when none runs
  std::string cpuFile_;
  std::FILE* traceW_ = nullptr;  // the open trace file, null when none runs
  std::string traceFile_;
};

// The process's one HandlerT, made at start-up and never destroyed.
HandlerT& Handler();

// Writes the named profile ("block", "mutex", "heap") to file, after an Info
// "Writing profile records" with count, type and dump. Returns the creation
// or write error.
common::errors::Error writeProfile(std::string_view name, const std::string& file);

}  // namespace state::internal::debug
