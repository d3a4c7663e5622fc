// Appending to and sorting flat tuple lists.
#include "common/tuples.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace state::common {

namespace {

std::span<const uint8_t> Bytes(const Tuples::Value& v) {
  return v ? *v : std::span<const uint8_t>();
}

// Unsigned bytewise order, a proper prefix first. memcmp compares a word at
// a time, which matters when a batch commit sorts a hundred thousand keys.
bool BytesLess(const Tuples::Value& a, const Tuples::Value& b) {
  auto x = Bytes(a), y = Bytes(b);
  size_t n = std::min(x.size(), y.size());
  int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
  return c != 0 ? c < 0 : x.size() < y.size();
}

}  // namespace

Tuples::Tuples(size_t size, size_t arity, size_t sort_by) : SortBy(sort_by), arity_(arity) {
  Values.reserve(size * arity);
}

errors::Error Tuples::Append(std::span<const Value> values) {
  if (values.size() != arity_) return ErrTupleArity;
  Values.insert(Values.end(), values.begin(), values.end());
  ++Length;
  return errors::Error();
}

bool Tuples::Less(size_t i, size_t j) const {
  return BytesLess(Values[i * arity_ + SortBy], Values[j * arity_ + SortBy]);
}

void Tuples::Swap(size_t i, size_t j) {
  for (size_t k = 0; k < arity_; ++k) std::swap(Values[i * arity_ + k], Values[j * arity_ + k]);
}

void Tuples::Sort() {
  // Sorting an index and moving each tuple once is cheaper than swapping
  // whole tuples inside the sort.
  std::vector<size_t> order(Length);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return Less(a, b); });
  std::vector<Value> sorted;
  sorted.reserve(Values.size());
  for (size_t i : order) {
    auto first = Values.begin() + static_cast<std::ptrdiff_t>(i * arity_);
    sorted.insert(sorted.end(), first, first + static_cast<std::ptrdiff_t>(arity_));
  }
  Values = std::move(sorted);
}

}  // namespace state::common
