/*
 * Tests the tuple list from its arity check to its sort order. The list stores views, so the
 * strings behind them are locals that outlive its use and are not modified meanwhile. S makes such
 * a view and Str copies a stored value back into text for comparison. The random test checks the
 * sort against a model ordered by a separate comparison.
 */
#include "common/tuples.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace state::common {
namespace {

// The result views the bytes of s, so s must not be a temporary that ends before the list is read.
std::span<const uint8_t> S(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
// The marker keeps an absent value apart from an empty one, which sorting treats as equal.
std::string Str(const Tuples::Value& v) {
  return v ? std::string(reinterpret_cast<const char*>(v->data()), v->size()) : "<absent>";
}

TEST(Tuples, AppendChecksArityAndChangesNothingOnFailure) {
  const std::string b = "b", k = "k", v = "v";
  Tuples t(4, 3, 1);
  ASSERT_FALSE(t.Append({S(b), S(k), S(v)}));
  // One value too few, then one too many; the counts below show that neither call stored a part of
  // its tuple.
  EXPECT_EQ(t.Append({S(b), S(k)}), ErrTupleArity);
  EXPECT_EQ(t.Append({S(b), S(k), S(v), S(v)}), ErrTupleArity);
  EXPECT_EQ(ErrTupleArity.Text(), "got an incorrect number of values");
  EXPECT_EQ(t.Len(), 1u);
  EXPECT_EQ(t.Values.size(), 3u);
  // Kept by reference: the value views the caller's bytes.
  EXPECT_EQ(t.At(0, 1)->data(), reinterpret_cast<const uint8_t*>(k.data()));
  ASSERT_FALSE(t.Append({S(b), S(k), std::nullopt}));
  EXPECT_FALSE(t.At(1, 2).has_value());
}

TEST(Tuples, SortsBySortByElementOnly) {
  // Buckets in reverse order of the keys: only the keys decide.
  const std::string buckets[] = {"a", "b", "c", "d"};
  const std::string keys[] = {"k3", "k1", "k", "k2"};
  const std::string values[] = {"v3", "v1", "v0", "v2"};
  Tuples t(4, 3, 1);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(t.Append({S(buckets[i]), S(keys[i]), S(values[i])}));
  EXPECT_TRUE(t.Less(1, 0));
  EXPECT_TRUE(t.Less(2, 1));  // a proper prefix sorts first
  EXPECT_FALSE(t.Less(0, 0));
  t.Sort();
  const char* want[][3] = {
      {"c", "k", "v0"}, {"b", "k1", "v1"}, {"d", "k2", "v2"}, {"a", "k3", "v3"}};
  for (size_t i = 0; i < 4; ++i) {
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(Str(t.At(i, k)), want[i][k]) << i << "," << k;
  }
  // Whole tuples change places: bucket, key and value move together.
  t.Swap(0, 3);
  EXPECT_EQ(Str(t.At(0, 0)), "a");
  EXPECT_EQ(Str(t.At(0, 2)), "v3");
  EXPECT_EQ(Str(t.At(3, 1)), "k");
}

TEST(Tuples, SortMatchesModelOnRandomKeys) {
  // A fixed seed makes a failure repeatable.
  const unsigned seed = 20261231;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  std::vector<std::string> keys(500);
  for (auto& k : keys) {
    // Lengths 0 to 3 over three byte values allow just 1 + 3 + 9 + 27 = 40 keys, so 500 draws
    // include duplicates, and empty keys are possible.
    k.resize(rng() % 4);
    // The sums 0xfe, 0xff and 0x100 become the bytes 0xfe, 0xff and 0x00.
    for (char& c : k) c = static_cast<char>(rng() % 3 + 0xfe);  // high bytes test unsigned order
  }
  Tuples t(keys.size(), 2, 0);
  for (const auto& k : keys) ASSERT_FALSE(t.Append({S(k), std::nullopt}));
  t.Sort();
  for (size_t i = 1; i < t.Len(); ++i) EXPECT_FALSE(t.Less(i, i - 1)) << i;
  std::vector<std::string> model = keys;
  std::sort(model.begin(), model.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  });
  // Only keys are compared, so the undefined order among equal keys cannot matter.
  for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(Str(t.At(i, 0)), model[i]);
}

}  // namespace
}  // namespace state::common
