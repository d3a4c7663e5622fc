// Counter operations over a bucket: increments, the decrement rules of each
// counter type, the visit, and values the counters refuse.
#include "ethdb/typedbucket/counter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace state::ethdb::typedbucket {
namespace {

using Bytes = std::vector<uint8_t>;

// Strings compare their characters as unsigned bytes, so the map keeps its keys in the byte order
// that ForEach is expected to follow.
std::string Key(ByteView k) { return std::string(k.begin(), k.end()); }
std::string Key(const Bytes& k) { return std::string(k.begin(), k.end()); }

// A bucket over an ordered map; a key mapped to nullopt is a nested bucket.
struct MapBucket {
  std::map<std::string, std::optional<Bytes>> m;
  // Counts the writes, so a test can tell a step that stored nothing from one that stored the old
  // value again.
  int puts = 0;

  // Returns a pair so that the counter has to take the value from `first`; the second member is a
  // filler. A missing key and a nested bucket look the same here, and Nested tells them apart.
  std::pair<std::optional<ByteView>, uint64_t> Get(ByteView k) const {
    auto it = m.find(Key(k));
    if (it == m.end() || !it->second) return {std::nullopt, 0};
    return {ByteView(*it->second), 0};
  }
  Error Put(ByteView k, ByteView v) {
    ++puts;
    // The copy is needed: the counter's buffer is gone once its Put returns.
    m[Key(k)] = Bytes(v.begin(), v.end());
    return Error();
  }
  const MapBucket* Nested(ByteView k) const {
    auto it = m.find(Key(k));
    // The counter only compares the result with null, so any non-null pointer will do for a nested
    // bucket.
    return it != m.end() && !it->second ? this : nullptr;
  }
  Error ForEach(const std::function<Error(ByteView, std::optional<ByteView>)>& fn) const {
    for (const auto& [k, v] : m) {
      std::optional<ByteView> view;
      if (v) view = ByteView(*v);
      if (Error err = fn(AsView(k), view)) return err;
    }
    return Error();
  }
  // For keys that are present and hold a value; it does not cater for nested buckets.
  Bytes At(const Bytes& k) const { return *m.at(Key(k)); }
  static ByteView AsView(const std::string& s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
};

const Bytes kKey = {'k'};

TEST(Counter, PutStoresTheShortestForm) {
  MapBucket b;
  // Both counters wrap the same bucket and each case overwrites the same key, which works because
  // a counter keeps no state of its own.
  auto u = NewUint64(b);
  auto i = NewInt(b);
  struct Case {
    bool is_signed;
    int64_t v;
    Bytes want;
  } cases[] = {{false, 0, {0x00}},        {false, 23, {0x17}},
               {false, 24, {0x18, 0x18}}, {false, 500, {0x19, 0x01, 0xf4}},
               {true, -1, {0x20}},        {true, -25, {0x38, 0x18}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    ASSERT_FALSE(c.is_signed ? i.Put(kKey, c.v) : u.Put(kKey, static_cast<uint64_t>(c.v)));
    EXPECT_EQ(b.At(kKey), c.want);
  }
}

// Each case puts raw bytes under one key, takes one step, and compares the error text and the
// bytes left behind. For example, stored 20 is -1 and its increment gives 00, while 19 01 f4 is
// 500 and its decrement gives 19 01 f3. At zero the unsigned counter refuses to go down, while the
// signed one goes on to -1.
TEST(Counter, IncrementAndDecrement) {
  struct Case {
    std::string name;
    bool is_signed;
    std::optional<Bytes> stored;  // before the call; nullopt: missing
    std::string op;               // "inc", "dec", "decIf"
    std::string want_err;
    std::optional<Bytes> want;  // after the call
  } cases[] = {
      {"increment of a missing key", false, std::nullopt, "inc", "", Bytes{0x01}},
      {"increment", true, Bytes{0x20}, "inc", "", Bytes{0x00}},
      {"unsigned decrement of zero", false, Bytes{0x00}, "dec", "could not decrement zero",
       Bytes{0x00}},
      {"signed decrement of zero", true, Bytes{0x00}, "dec", "", Bytes{0x20}},
      {"decrement of a missing key", false, std::nullopt, "dec", "not found key", std::nullopt},
      {"decrement if exist, missing", false, std::nullopt, "decIf", "", std::nullopt},
      {"decrement if exist, zero", false, Bytes{0x00}, "decIf", "could not decrement zero",
       Bytes{0x00}},
      {"decrement if exist", false, Bytes{0x19, 0x01, 0xf4}, "decIf", "", Bytes{0x19, 0x01, 0xf3}},
      {"unsigned increment past the top", false, EncodeUint64(~0ull), "inc",
       "typedbucket: key 6b: increment leaves the counter's range", EncodeUint64(~0ull)},
      {"signed decrement past the bottom", true, EncodeInt(INT64_MIN), "dec",
       "typedbucket: key 6b: decrement leaves the counter's range", EncodeInt(INT64_MIN)},
      {"refused stored value", false, Bytes{0x20}, "inc",
       "typedbucket: key 6b: value 20 is not a uint64 counter: cbor: cannot decode negative "
       "integer into an unsigned integer",
       Bytes{0x20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapBucket b;
    // Written straight into the map rather than through Put, so `puts` counts just what the step
    // under test does.
    if (c.stored) b.m[Key(kKey)] = *c.stored;
    Error err;
    if (c.is_signed) {
      BasicInt<MapBucket> n(b);
      err = c.op == "inc"   ? n.Increment(kKey)
            : c.op == "dec" ? n.Decrement(kKey)
                            : n.DecrementIfExist(kKey);
    } else {
      BasicUint64<MapBucket> n(b);
      err = c.op == "inc"   ? n.Increment(kKey)
            : c.op == "dec" ? n.Decrement(kKey)
                            : n.DecrementIfExist(kKey);
    }
    // An empty want_err stands for success, as an Error without a failure has an empty message.
    EXPECT_EQ(err.Message(), c.want_err);
    auto it = b.m.find(Key(kKey));
    if (c.want) {
      ASSERT_NE(it, b.m.end());
      EXPECT_EQ(*it->second, *c.want);
    } else {
      EXPECT_EQ(it, b.m.end());
    }
    if (!c.want_err.empty()) {
      // Comparing the bytes alone would miss a step that failed but wrote the old value back.
      EXPECT_EQ(b.puts, 0) << "a failed step must store nothing";
    }
  }
}

// The key is missing, so both decrements fail with the same text, yet the two errors are not
// equal. Callers therefore have to compare the text.
TEST(Counter, ErrorsAreMadePerCall) {
  MapBucket b;
  auto u = NewUint64(b);
  Error a = u.Decrement(kKey), c = u.Decrement(kKey);
  EXPECT_EQ(a.Message(), c.Message());
  EXPECT_FALSE(a == c);
}

// Covers a counter, a missing key and two values that are refused. Missing gives found false and
// no error, so a caller can treat it as zero; a nested bucket or an empty value must give an error
// instead.
TEST(Counter, GetTellsMissingFromRefused) {
  MapBucket b;
  b.m["n"] = std::nullopt;  // nested bucket
  b.m["e"] = Bytes{};
  auto u = NewUint64(b);
  // The key was missing and counts as 0, so this stores 1, which is read back below.
  ASSERT_FALSE(u.Increment(kKey));
  auto [v, found, err] = u.Get(kKey);
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(found);
  EXPECT_FALSE(err);
  auto [mv, mfound, merr] = u.Get(Bytes{'m'});
  EXPECT_EQ(mv, 0u);
  EXPECT_FALSE(mfound);
  EXPECT_FALSE(merr);
  // The bucket's Get returns nullopt for this key just as for a missing one; the counter gets to
  // this error by asking Nested.
  EXPECT_NE(std::get<2>(u.Get(Bytes{'n'})).Message().find("a nested bucket"), std::string::npos);
  EXPECT_NE(std::get<2>(u.Get(Bytes{'e'})).Message().find("unexpected end"), std::string::npos);
}

TEST(Counter, ForEach) {
  MapBucket b;
  auto i = NewInt(b);
  int calls = 0;
  // A walk over an empty bucket succeeds without calling the function.
  EXPECT_FALSE(i.ForEach([&](ByteView, int64_t) { return ++calls, Error(); }));
  EXPECT_EQ(calls, 0);

  // Put in reverse order, so that seeing a before b shows that the walk follows the keys and not
  // the insertions.
  ASSERT_FALSE(i.Put(Bytes{'b'}, -7));
  ASSERT_FALSE(i.Put(Bytes{'a'}, 500));
  std::vector<std::pair<Bytes, int64_t>> seen;
  EXPECT_FALSE(i.ForEach([&](ByteView k, int64_t v) {
    seen.emplace_back(Bytes(k.begin(), k.end()), v);
    return Error();
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<Bytes, int64_t>>{{{'a'}, 500}, {{'b'}, -7}}));

  Error stop = common::errors::New("stop");
  calls = 0;
  // Two keys are stored, so a single call proves that the walk ended at the first error.
  EXPECT_TRUE(
      common::errors::Is(i.ForEach([&](ByteView, int64_t) { return ++calls, stop; }), stop));
  EXPECT_EQ(calls, 1);

  // The key c, 63 in hex, sorts last: a and b decode and pass first, then the nested bucket ends
  // the walk with the decoder's error.
  b.m["c"] = std::nullopt;
  EXPECT_EQ(i.ForEach([](ByteView, int64_t) { return Error(); }).Message(),
            "typedbucket: key 63: a nested bucket, not a int counter");
}

}  // namespace
}  // namespace state::ethdb::typedbucket
