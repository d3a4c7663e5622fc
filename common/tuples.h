// Tuples: a flat list of byte-string tuples that sorts by one element.
//
// The database batch collects (bucket, key, value) or (bucket, key) tuples
// here and sorts them by key before a multi-put. The byte strings are held by
// reference, not copied: the caller keeps them alive while the Tuples is used.
// An absent value (a deletion) is nullopt; it orders like an empty string.
//
// Not synchronised: one thread at a time (the batch holds its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/error.h"

namespace state::common {

inline constexpr errors::FixedError ErrTupleArity{"got an incorrect number of values"};

class Tuples {
 public:
  using Value = std::optional<std::span<const uint8_t>>;

  // An empty list of tuples of `arity` values, ordered by value `sort_by` of
  // each tuple, with room for size tuples. REQUIRES: sort_by < arity.
  Tuples(size_t size, size_t arity, size_t sort_by);

  // Appends one tuple. Fails with ErrTupleArity, changing nothing, when the
  // number of values differs from the arity.
  errors::Error Append(std::span<const Value> values);
  errors::Error Append(std::initializer_list<Value> values) {
    return Append(std::span<const Value>(values.begin(), values.size()));
  }

  size_t Len() const { return Length; }
  // Value SortBy of tuple i is bytewise below that of tuple j (unsigned, a
  // proper prefix first); no other value is compared.
  bool Less(size_t i, size_t j) const;
  // Exchanges all values of tuples i and j.
  void Swap(size_t i, size_t j);
  // Orders the tuples by Less; not stable (tuples with equal sort values end
  // in no defined order).
  void Sort();

  size_t Arity() const { return arity_; }
  // Value k of tuple i.
  const Value& At(size_t i, size_t k) const { return Values[i * arity_ + k]; }

  // Tuple i occupies Values[arity*i .. arity*i + arity - 1].
  std::vector<Value> Values;
  size_t SortBy;
  size_t Length = 0;

 private:
  size_t arity_;
};

}  // namespace state::common
