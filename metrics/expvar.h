// The process's table of published variables: names mapped to values that
// print themselves as JSON text. Variables are never removed. The table
// publishes "cmdline" (the process's arguments) and "memstats" (the memory
// allocator's statistics) of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace state::metrics::expvar {

// Thread-safety: every variable is safe for concurrent use.
class Var {
 public:
  virtual ~Var() = default;
  // The value as JSON text.
  virtual std::string String() const = 0;
};

// A 64-bit integer, printed in decimal.
class Int final : public Var {
 public:
  std::string String() const override;
  void Set(int64_t v) { v_.store(v, std::memory_order_relaxed); }
  int64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// A 64-bit float in its shortest round-trip form ("1.5e+07" from 1e6 up or
// below 1e-4); NaN and the infinities, which JSON cannot hold, print null.
class Float final : public Var {
 public:
  std::string String() const override;
  void Set(double v) { v_.store(v, std::memory_order_relaxed); }
  double Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

// A value computed each time it is printed.
class Func final : public Var {
 public:
  explicit Func(std::function<std::string()> f) : f_(std::move(f)) {}
  std::string String() const override { return f_(); }

 private:
  std::function<std::string()> f_;
};

// Publishes v under name. Publishing a taken name is a broken invariant and
// stops the process (Fatal).
void Publish(std::string_view name, std::shared_ptr<Var> v);
// The variable under name, or null.
std::shared_ptr<Var> Get(std::string_view name);
// The variable under name as an Int or Float, publishing a new one at 0 when
// the name is free, atomically with respect to other callers. Null (and
// nothing published) when the name holds a variable of another kind.
std::shared_ptr<Int> GetOrPublishInt(std::string_view name);
std::shared_ptr<Float> GetOrPublishFloat(std::string_view name);
// Calls f for every variable in ascending byte order of name, over a copy of
// the table taken under its lock.
void Do(const std::function<void(const std::string&, const Var&)>& f);

}  // namespace state::metrics::expvar

namespace state::metrics {
// Keeps the process's arguments for the "cmdline" variable; called at start-up.
void SetCommandLine(std::vector<std::string> args);
}  // namespace state::metrics
