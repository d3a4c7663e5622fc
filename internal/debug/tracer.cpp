// The trace-event JSON recorder.
#include "internal/debug/tracer.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace state::internal::debug {

using common::errors::Error;

namespace {

// The state of the single trace. A non-null out means that a trace is running; the other fields
// are reset by each start.
struct Tracer {
  std::mutex mu;
  std::FILE* out = nullptr;  // guarded by mu
  bool first = true;         // no event written yet
  Error err;                 // first write error
  std::chrono::steady_clock::time_point origin;
};

Tracer& T() {
  // Never destroyed, so a region that ends on another thread during process exit still finds a
  // valid lock.
  static auto* t = new Tracer();
  return *t;
}
// A copy of "out is set" that can be read without the lock. It is only a quick filter: EmitSpan
// checks out again under mu before writing.
std::atomic<bool> running{false};

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

int64_t Micros(const Tracer& t, std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at - t.origin).count();
}

// The kernel's thread id, the same number that names the folders in /proc/self/task, so spans
// match the thread names from EmitThreads.
long ThreadId() { return syscall(SYS_gettid); }

// REQUIRES: t.mu held and a trace running.
void Emit(Tracer& t, const std::string& event) {
  // The separator goes before the event, so the array never ends in a comma, which JSON forbids.
  std::string text = t.first ? "\n" : ",\n";
  t.first = false;
  text += event;
  // Later events are still attempted after a failure, but only the first error is kept for
  // StopTracer to return.
  if (std::fwrite(text.data(), 1, text.size(), t.out) != text.size() && !t.err) {
    t.err = common::errors::Errorf("write trace: {}", std::strerror(errno));
  }
}

// The name of every thread of the process, as metadata events.
// REQUIRES: t.mu held and a trace running.
void EmitThreads(Tracer& t) {
  DIR* dir = opendir("/proc/self/task");
  // Without the listing the trace merely lacks thread names.
  if (dir == nullptr) return;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string name;
    // A thread that ended since the listing gives an empty name.
    std::ifstream(fmt::format("/proc/self/task/{}/comm", e->d_name)) >> name;
    std::string ev =
        fmt::format(R"({{"name":"thread_name","ph":"M","pid":{},"tid":{},"args":{{"name":)",
                    getpid(), e->d_name);
    AppendJSONString(ev, name);
    ev += "}}";
    Emit(t, ev);
  }
  closedir(dir);
}

void EmitInstant(Tracer& t, std::string_view name) {
  std::string ev = R"({"name":)";
  AppendJSONString(ev, name);
  ev += fmt::format(R"(,"ph":"i","s":"g","ts":{},"pid":{},"tid":{}}})",
                    Micros(t, std::chrono::steady_clock::now()), getpid(), ThreadId());
  Emit(t, ev);
}

}  // namespace

Error StartTracer(std::FILE* f) {
  Tracer& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.out != nullptr) return common::errors::New("tracing already enabled");
  t.out = f;
  t.first = true;
  // An error from an earlier trace must not be reported by this one.
  t.err = {};
  t.origin = std::chrono::steady_clock::now();
  static constexpr std::string_view kHead = R"({"displayTimeUnit":"ms","traceEvents":[)";
  if (std::fwrite(kHead.data(), 1, kHead.size(), f) != kHead.size()) {
    // Clearing out again lets a later start succeed.
    t.out = nullptr;
    return common::errors::Errorf("write trace: {}", std::strerror(errno));
  }
  EmitThreads(t);
  EmitInstant(t, "trace started");
  // Set last, once the head and opening events are written.
  running.store(true, std::memory_order_release);
  return {};
}

Error StopTracer() {
  Tracer& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.out == nullptr) return {};
  // Turns new spans away early. Those already past the check wait for mu and then find out null.
  running.store(false, std::memory_order_release);
  EmitThreads(t);
  EmitInstant(t, "trace stopped");
  static constexpr std::string_view kTail = "\n]}\n";
  if (std::fwrite(kTail.data(), 1, kTail.size(), t.out) != kTail.size() && !t.err) {
    t.err = common::errors::Errorf("write trace: {}", std::strerror(errno));
  }
  if (std::fflush(t.out) != 0 && !t.err) {
    t.err = common::errors::Errorf("write trace: {}", std::strerror(errno));
  }
  // The file is only let go, not closed; it belongs to the caller.
  t.out = nullptr;
  return t.err;
}

bool Tracing() { return running.load(std::memory_order_acquire); }

TraceRegion::TraceRegion(std::string_view name)
    : name_(name), start_(std::chrono::steady_clock::now()), active_(Tracing()) {}

namespace {

// REQUIRES: a trace was seen running by the caller.
void EmitSpan(std::string_view name, std::chrono::steady_clock::time_point start,
              std::chrono::steady_clock::time_point end, std::string_view argName,
              const int64_t* arg) {
  Tracer& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  // The trace seen by the caller may have stopped, or been replaced by a newer one, before the
  // lock was taken. A span that began before the current origin is dropped, which also keeps ts
  // from being negative.
  if (t.out == nullptr || start < t.origin) return;
  std::string ev = R"({"name":)";
  AppendJSONString(ev, name);
  // Microseconds with the nanoseconds as a fraction: short phases keep a
  // length a viewer can show.
  const int64_t ts = std::chrono::duration_cast<std::chrono::nanoseconds>(start - t.origin).count();
  const int64_t dur = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // The remainder is padded to three digits: 1500 ns is written as 1.500 and 1005 ns as 1.005, not
  // 1.5 and 1.5.
  ev += fmt::format(R"(,"ph":"X","ts":{}.{:03},"dur":{}.{:03},"pid":{},"tid":{})", ts / 1000,
                    ts % 1000, dur / 1000, dur % 1000, getpid(), ThreadId());
  if (arg != nullptr) {
    ev += R"(,"args":{)";
    AppendJSONString(ev, argName);
    // The doubled braces print one "}", which closes args; the event's own brace follows below.
    ev += fmt::format(":{}}}", *arg);
  }
  ev += "}";
  Emit(t, ev);
}

}  // namespace

void TraceSpan(std::string_view name, std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point end, std::string_view argName, int64_t arg) {
  // A span that ends before it starts would give a negative duration.
  if (!Tracing() || end < start) return;
  EmitSpan(name, start, end, argName, &arg);
}

TraceRegion::~TraceRegion() {
  // active_ drops a region built before the trace started, Tracing() one that outlives it.
  if (!active_ || !Tracing()) return;
  EmitSpan(name_, start_, std::chrono::steady_clock::now(), {}, nullptr);
}

}  // namespace state::internal::debug
