// The profiling service.
#include "internal/debug/handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "internal/debug/expand_home.h"
#include "internal/debug/setup.h"
#include "internal/debug/tracer.h"
#include "log/logger.h"

namespace state::internal::debug {

using common::errors::Error;
using common::errors::Errorf;

namespace {
// Creates (or truncates) the file at the expanded name, mode 0666 before the umask.
int CreateFile(const std::string& file, Error& err) {
  // Callers pass the name as given, so the open error shows the expanded path while their log
  // lines show the original.
  std::string path = expandHome(file);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) err = Errorf("open {}: {}", path, std::strerror(errno));
  return fd;
}

// One write may take only part of the bytes: of 10 with 4 accepted, the loop goes on with the
// remaining 6. Empty input writes nothing and succeeds.
Error WriteAll(int fd, std::string_view bytes, const std::string& file) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("write {}: {}", file, std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}
}  // namespace

HandlerT::HandlerT(Sleeper sleep) : sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
}

void HandlerT::Verbosity(int level) { Glogger()->Verbosity(static_cast<log::Lvl>(level)); }
Error HandlerT::Vmodule(std::string_view pattern) { return Glogger()->Vmodule(pattern); }
Error HandlerT::BacktraceAt(std::string_view location) { return Glogger()->BacktraceAt(location); }

metrics::MemStats HandlerT::MemStats() {
  metrics::MemStats s;
  metrics::ReadMemStats(s);
  return s;
}

GCStats HandlerT::GcStats() { return ReadGCStats(); }

// The mutex is taken inside the start and the stop, not across the sleep, so other threads can use
// the handler during the nsec seconds.
Error HandlerT::CpuProfile(const std::string& file, uint32_t nsec) {
  if (Error err = StartCPUProfile(file)) return err;
  sleep_(std::chrono::seconds(nsec));
  (void)StopCPUProfile();
  return {};
}

Error HandlerT::StartCPUProfile(const std::string& file) {
  std::lock_guard<std::mutex> lock(mu_);
  // Must come before CreateFile, which truncates: a second start with the same name would
  // otherwise wipe the profile being written.
  if (cpuW_ >= 0) return ErrCPUProfiling;
  Error err;
  int fd = CreateFile(file, err);
  if (err) return err;
  if (Error e = StartCPUProfiler(fd)) {
    ::close(fd);
    return e;
  }
  // Set only once the profiler runs, so cpuW_ >= 0 means a profile started here, whose descriptor
  // the handler must close.
  cpuW_ = fd;
  cpuFile_ = file;
  log::Info("CPU profiling started", "dump", cpuFile_);
  return {};
}

Error HandlerT::StopCPUProfile() {
  std::lock_guard<std::mutex> lock(mu_);
  // Runs before the check, so a profiler started without this handler is stopped too, though the
  // call then returns ErrCPUNotProfiling. It also has to precede the close, as it completes the
  // file.
  StopCPUProfiler();
  if (cpuW_ < 0) return ErrCPUNotProfiling;
  log::Info("Done writing CPU profile", "dump", cpuFile_);
  ::close(cpuW_);
  cpuW_ = -1;
  cpuFile_.clear();
  return {};
}

Error HandlerT::ExecTrace(const std::string& file, uint32_t nsec) {
  if (Error err = StartExecTrace(file)) return err;
  sleep_(std::chrono::seconds(nsec));
  (void)StopExecTrace();
  return {};
}

Error HandlerT::StartExecTrace(const std::string& file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (traceW_ != nullptr) return ErrTracing;
  Error err;
  int fd = CreateFile(file, err);
  if (err) return err;
  // On success the stream owns fd and fclose releases both; on failure fd still belongs to this
  // function.
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    err = Errorf("open {}: {}", file, std::strerror(errno));
    ::close(fd);
    return err;
  }
  if (Error e = StartTracer(f)) {
    std::fclose(f);
    return e;
  }
  traceW_ = f;
  traceFile_ = file;
  log::Info("Execution tracing started", "dump", traceFile_);
  return {};
}

Error HandlerT::StopExecTrace() {
  std::lock_guard<std::mutex> lock(mu_);
  Error werr = StopTracer();
  if (traceW_ == nullptr) return ErrNotTracing;
  if (werr) log::Warn("Execution trace incomplete", "dump", traceFile_, "err", werr);
  log::Info("Done writing execution trace", "dump", traceFile_);
  std::fclose(traceW_);
  traceW_ = nullptr;
  traceFile_.clear();
  return {};
}

// err is held until the rate is back at 0, so a failed write also ends the profiling. A rate set
// earlier is not restored: 100 before the call is 0 after it.
Error HandlerT::BlockProfile(const std::string& file, uint32_t nsec) {
  debug::SetBlockProfileRate(1);
  sleep_(std::chrono::seconds(nsec));
  Error err = writeProfile("block", file);
  debug::SetBlockProfileRate(0);
  return err;
}

// The debug:: prefix matters: without it the name finds this member, and the call would recurse
// without end.
void HandlerT::SetBlockProfileRate(int64_t rate) { debug::SetBlockProfileRate(rate); }
Error HandlerT::WriteBlockProfile(const std::string& file) { return writeProfile("block", file); }

Error HandlerT::MutexProfile(const std::string& file, uint32_t nsec) {
  debug::SetMutexProfileFraction(1);
  sleep_(std::chrono::seconds(nsec));
  Error err = writeProfile("mutex", file);
  debug::SetMutexProfileFraction(0);
  return err;
}

void HandlerT::SetMutexProfileFraction(int64_t rate) { debug::SetMutexProfileFraction(rate); }
Error HandlerT::WriteMutexProfile(const std::string& file) { return writeProfile("mutex", file); }
Error HandlerT::WriteMemProfile(const std::string& file) { return writeProfile("heap", file); }

std::string HandlerT::Stacks() { return debug::Stacks(); }
void HandlerT::FreeOSMemory() { debug::FreeOSMemory(); }
int HandlerT::SetGCPercent(int percent) { return debug::SetGCPercent(percent); }

// Allocated and never deleted, so it can still be used while static objects are destroyed at exit.
HandlerT& Handler() {
  static auto* h = new HandlerT();
  return *h;
}

// The record is logged even when the file then cannot be created. For "heap" the count and the
// bytes come from two separate samples, so they may differ.
Error writeProfile(std::string_view name, const std::string& file) {
  log::Info("Writing profile records", "count", ProfileCount(name), "type", std::string(name),
            "dump", file);
  Error err;
  int fd = CreateFile(file, err);
  if (err) return err;
  err = WriteAll(fd, ProfileBytes(name), file);
  ::close(fd);
  return err;
}

}  // namespace state::internal::debug
