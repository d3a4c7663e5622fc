// The published-variable table and its two variables of its own.
#include "metrics/expvar.h"

#include <malloc.h>

#include <cmath>
#include <map>
#include <mutex>

#include "common/errors/panic.h"
#include "metrics/format.h"

namespace state::metrics {

namespace {
// Holds the process's published variables in one locked map, from which the JSON page is built.
// Two entries, the command line and the allocator figures, are computed on each read; the rest are
// numbers created on first use. The command line has its own mutex, so it can be replaced without
// touching the table.
std::mutex& ArgsMutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Use the returned reference only with ArgsMutex held.
std::vector<std::string>& Args() {
  static auto* a = new std::vector<std::string>();
  return *a;
}

std::string CmdlineJSON() {
  std::lock_guard<std::mutex> lock(ArgsMutex());
  std::string out = "[";
  for (size_t i = 0; i < Args().size(); ++i) {
    if (i > 0) out += ',';
    AppendJSONString(out, Args()[i]);
  }
  out += ']';
  return out;
}

// The allocator's counters, in bytes.
std::string MemstatsJSON() {
  struct mallinfo2 mi = mallinfo2();
  auto field = [](std::string& out, const char* name, size_t v, bool last = false) {
    AppendJSONString(out, name);
    out += ':';
    AppendInt(out, static_cast<int64_t>(v));
    if (!last) out += ',';
  };
  std::string out = "{";
  field(out, "HeapArena", mi.arena);
  field(out, "Mmapped", mi.hblkhd);
  // Blocks obtained by mmap are not part of uordblks, so they are added: 100 bytes in the arena
  // and 50 mapped give 150.
  field(out, "InUse", mi.uordblks + mi.hblkhd);
  field(out, "Free", mi.fordblks);
  field(out, "Releasable", mi.keepcost, true);
  out += '}';
  return out;
}

struct Table {
  std::mutex mu;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<expvar::Var>, std::less<>> vars;
};

Table& TheTable() {
  // Leaked on purpose: pages may be served until the process ends.
  static Table* t = [] {
    auto* table = new Table();
    table->vars.emplace("cmdline", std::make_shared<expvar::Func>(CmdlineJSON));
    table->vars.emplace("memstats", std::make_shared<expvar::Func>(MemstatsJSON));
    return table;
  }();
  return *t;
}

template <class V>
std::shared_ptr<V> GetOrPublish(std::string_view name) {
  Table& t = TheTable();
  // Lookup and insertion share one lock, so two threads asking for a new name get the same
  // variable.
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.vars.find(name);
  // Gives null when the name belongs to another kind, for example "cmdline" asked for as an Int;
  // callers must check.
  if (it != t.vars.end()) return std::dynamic_pointer_cast<V>(it->second);
  auto v = std::make_shared<V>();
  t.vars.emplace(std::string(name), v);
  return v;
}
}  // namespace

void SetCommandLine(std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(ArgsMutex());
  Args() = std::move(args);
}

namespace expvar {

std::string Int::String() const {
  std::string s;
  AppendInt(s, Value());
  return s;
}

std::string Float::String() const {
  double v = Value();
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  return FormatFloat(v);
}

void Publish(std::string_view name, std::shared_ptr<Var> v) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  // Here a taken name is fatal, whereas GetOrPublish returns the existing variable or null.
  if (!t.vars.emplace(std::string(name), std::move(v)).second) {
    common::errors::Fatalf("published variable name already taken: {}", name);
  }
}

std::shared_ptr<Var> Get(std::string_view name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.vars.find(name);
  return it == t.vars.end() ? nullptr : it->second;
}

std::shared_ptr<Int> GetOrPublishInt(std::string_view name) { return GetOrPublish<Int>(name); }
std::shared_ptr<Float> GetOrPublishFloat(std::string_view name) {
  return GetOrPublish<Float>(name);
}

void Do(const std::function<void(const std::string&, const Var&)>& f) {
  std::map<std::string, std::shared_ptr<Var>, std::less<>> copy;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mu);
    // The copy shares ownership of the variables and lets f run without the lock, so f may itself
    // call Get or Publish without deadlock. Entries are visited in name order.
    copy = t.vars;
  }
  for (const auto& [name, v] : copy) f(name, *v);
}

}  // namespace expvar
}  // namespace state::metrics
