// Sample statistics, the exponentially decaying reservoir and its snapshot.
#include "metrics/sample.h"

#include <algorithm>
#include <cmath>

#include "common/errors/panic.h"
#include "metrics/enable.h"

namespace state::metrics {

int64_t SampleMax(std::span<const int64_t> values) {
  // max_element returns the end iterator for an empty range, which must not be dereferenced.
  if (values.empty()) return 0;
  return *std::max_element(values.begin(), values.end());
}

int64_t SampleMin(std::span<const int64_t> values) {
  if (values.empty()) return 0;
  return *std::min_element(values.begin(), values.end());
}

int64_t SampleSum(std::span<const int64_t> values) {
  // Unsigned arithmetic wraps where signed overflow would be undefined.
  uint64_t sum = 0;
  for (int64_t v : values) sum += static_cast<uint64_t>(v);
  // The cast back reads the wrapped bits as signed, so negative values add up correctly and the
  // largest int64_t plus 1 gives the smallest.
  return static_cast<int64_t>(sum);
}

double SampleMean(std::span<const int64_t> values) {
  if (values.empty()) return 0;
  return static_cast<double>(SampleSum(values)) / static_cast<double>(values.size());
}

// Takes two passes, one for the mean and one for the squared distances from it. For 1 to 10 the
// mean is 5.5, the squares add up to 82.5 and the result is 8.25.
double SampleVariance(std::span<const int64_t> values) {
  if (values.empty()) return 0;
  double m = SampleMean(values);
  double sum = 0;
  for (int64_t v : values) {
    double d = static_cast<double>(v) - m;
    sum += d * d;
  }
  return sum / static_cast<double>(values.size());
}

double SampleStdDev(std::span<const int64_t> values) { return std::sqrt(SampleVariance(values)); }

std::vector<double> SamplePercentiles(std::vector<int64_t>& values, std::span<const double> ps) {
  std::vector<double> scores(ps.size(), 0.0);
  if (values.empty()) return scores;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  for (size_t i = 0; i < ps.size(); ++i) {
    // pos is a rank counted from one. With the values 1 to 10 and p = 0.75 it is 8.25, a quarter
    // of the way from the eighth value to the ninth, which gives 8.25.
    double pos = ps[i] * static_cast<double>(n + 1);
    // NaN fails both comparisons below and would reach the conversion to size_t, which is
    // undefined for it, so it is passed through as the score.
    if (std::isnan(pos)) {
      scores[i] = pos;
    } else if (pos < 1.0) {
      scores[i] = static_cast<double>(values[0]);
    } else if (pos >= static_cast<double>(n)) {
      scores[i] = static_cast<double>(values[n - 1]);
    } else {
      // Here 1 <= pos < n, so whole lies between 1 and n - 1 and both indexes below are inside the
      // list.
      auto whole = static_cast<size_t>(pos);
      double lower = static_cast<double>(values[whole - 1]);
      double upper = static_cast<double>(values[whole]);
      scores[i] = lower + (pos - std::floor(pos)) * (upper - lower);
    }
  }
  return scores;
}

void ExpDecayHeap::Push(ExpDecayEntry e) {
  s_.push_back(e);
  size_t j = s_.size() - 1;
  // Moves the new entry up while its priority is strictly lower than its parent's; an equal
  // priority stops the climb.
  while (j > 0) {
    size_t parent = (j - 1) / 2;
    if (!(s_[j].k < s_[parent].k)) break;
    std::swap(s_[j], s_[parent]);
    j = parent;
  }
}

ExpDecayEntry ExpDecayHeap::Pop() {
  size_t n = s_.size() - 1;
  // Puts the lowest entry at the back, where it can be removed without shifting the others. Index
  // n is then outside the heap that the loop repairs.
  std::swap(s_[0], s_[n]);
  // Sift the new root down within the first n entries.
  size_t i = 0;
  for (;;) {
    size_t j = 2 * i + 1;
    if (j >= n) break;
    if (j + 1 < n && !(s_[j].k < s_[j + 1].k)) ++j;  // ties go right
    if (!(s_[j].k < s_[i].k)) break;
    std::swap(s_[i], s_[j]);
    i = j;
  }
  ExpDecayEntry last = s_.back();
  s_.pop_back();
  return last;
}

namespace {
// At an alpha of 0.015, an hour raises the exponent to 54, well within the range of a double.
constexpr auto kRescaleThreshold = std::chrono::hours(1);

double Seconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }
}  // namespace

ExpDecaySample::ExpDecaySample(int reservoirSize, double alpha, const Clock& clock,
                               RandomSource& random)
    : alpha_(alpha),
      reservoirSize_(static_cast<size_t>(reservoirSize)),
      values_(static_cast<size_t>(reservoirSize)),
      clock_(clock),
      random_(random) {
  // Read in the body, where clock_ is already initialised although it is declared after t0_.
  t0_ = clock_.Now();
  t1_ = t0_ + kRescaleThreshold;
}

void ExpDecaySample::Clear() {
  TimePoint now = clock_.Now();
  // Count, landmark and entries are reset under one lock, so no reader sees a mixture of old and
  // new state.
  std::lock_guard<std::mutex> lock(mu_);
  count_ = 0;
  t0_ = now;
  t1_ = now + kRescaleThreshold;
  values_.Clear();
}

int64_t ExpDecaySample::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts every update since the last Clear, including those whose values were evicted, so it can
  // exceed Size().
  return count_;
}

int64_t ExpDecaySample::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int64_t>(values_.Size());
}

std::vector<int64_t> ExpDecaySample::Values() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int64_t> out;
  out.reserve(values_.Size());
  for (const auto& e : values_.Entries()) out.push_back(e.v);
  return out;
}

double ExpDecaySample::Percentile(double p) {
  return Percentiles(std::span<const double>(&p, 1))[0];
}

std::vector<double> ExpDecaySample::Percentiles(std::span<const double> ps) {
  // SamplePercentiles sorts its argument, so it works on a copy and leaves the reservoir's entries
  // alone.
  std::vector<int64_t> v = Values();
  return SamplePercentiles(v, ps);
}

std::shared_ptr<Sample> ExpDecaySample::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int64_t> v;
  v.reserve(values_.Size());
  // Copied here rather than through Values(), which would lock mu_ a second time and std::mutex is
  // not recursive. One lock also makes the count and the values belong to the same moment.
  for (const auto& e : values_.Entries()) v.push_back(e.v);
  return std::make_shared<SampleSnapshot>(count_, std::move(v));
}

void ExpDecaySample::update(TimePoint t, int64_t v) {
  double u = random_.Float64();
  std::lock_guard<std::mutex> lock(mu_);
  ++count_;
  // Makes room before the push, so the new value enters whatever its priority and the size stays
  // within the reservoir.
  if (values_.Size() == reservoirSize_) values_.Pop();
  if (t > t1_) {
    // Move the landmark before computing the new priority: after a long idle
    // spell e^(alpha * dt) alone would overflow to infinity and the rescale
    // would then turn it into NaN. Scaling every held priority by the same
    // positive factor keeps the heap order, so the entries stay in place.
    double scale = std::exp(-alpha_ * Seconds(t - t0_));
    // Must run while t0_ is still the old landmark. An entry seen at s goes from e^(alpha * (s -
    // t0)) / u to e^(alpha * (s - t)) / u, as if t had been the landmark from the start.
    for (auto& e : values_.Entries()) e.k *= scale;
    t0_ = t;
    t1_ = t + kRescaleThreshold;
  }
  // With alpha 0.015 and the same draw, a value seen 60 seconds later gets e^0.9, about 2.5 times,
  // the priority. Right after a rescale the exponent is 0 and the priority is 1/u.
  values_.Push({std::exp(alpha_ * Seconds(t - t0_)) / u, v});
}

TimePoint ExpDecaySample::Landmark() const {
  std::lock_guard<std::mutex> lock(mu_);
  return t0_;
}

std::vector<double> ExpDecaySample::Priorities() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<double> out;
  for (const auto& e : values_.Entries()) out.push_back(e.k);
  return out;
}

void SampleSnapshot::Clear() { throw common::errors::Panic("Clear called on a SampleSnapshot"); }
void SampleSnapshot::Update(int64_t) {
  throw common::errors::Panic("Update called on a SampleSnapshot");
}

double SampleSnapshot::Percentile(double p) {
  // Sorts the snapshot's own list in place, so a later Values() returns ascending order.
  return SamplePercentiles(values_, std::span<const double>(&p, 1))[0];
}

std::vector<double> SampleSnapshot::Percentiles(std::span<const double> ps) {
  return SamplePercentiles(values_, ps);
}

// There is no state to freeze, so the shared instance serves as its own snapshot.
std::shared_ptr<Sample> NilSample::Snapshot() { return Instance(); }

const std::shared_ptr<NilSample>& NilSample::Instance() {
  static auto* p = new std::shared_ptr<NilSample>(std::make_shared<NilSample>());
  return *p;
}

std::shared_ptr<Sample> NewExpDecaySample(int reservoirSize, double alpha) {
  // The choice is made once, at creation; changing Enabled later does not convert a sample already
  // handed out.
  if (!Enabled) return NilSample::Instance();
  return std::make_shared<ExpDecaySample>(reservoirSize, alpha);
}

}  // namespace state::metrics
