/*
 * Tests the way from random bytes to identifiers in stages: encodeID's hex form, seedFrom's
 * integer decoding and clock fallback, then the generators that join the two. ScriptedSource
 * replaces the system's random source, and a clock that returns kClock shows when the fallback was
 * taken. Only the test of globalGen depends on Init; the others make their own generators.
 */
#include "rpc/id.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "rpc/rpc.h"

namespace state::rpc {
namespace {

using common::errors::Error;

TEST(EncodeID, DropsLeadingZeroDigitsOnly) {
  // The first byte 01 loses its high zero digit but keeps the 1; the 15 zero bytes after it give
  // 30 digits that all stay, since only zeros before the first non-zero digit are dropped.
  std::vector<uint8_t> one(16, 0);
  one[0] = 0x01;
  struct Case {
    std::vector<uint8_t> in;
    std::string want;
  } cases[] = {
      {{}, "0x0"},
      {{0x10}, "0x10"},
      {{0x00, 0x0a, 0xff}, "0xaff"},
      {std::vector<uint8_t>(16, 0), "0x0"},
      {one, "0x1" + std::string(30, '0')},
      {{0x00, 0x00, 0x01}, "0x1"},
      {std::vector<uint8_t>(16, 0xff), "0x" + std::string(32, 'f')},
  };
  for (const Case& c : cases) EXPECT_EQ(encodeID(c.in), c.want) << c.want;
}

// A source that hands out its bytes, then fails with err (EOF by default),
// and records the size of every request.
class ScriptedSource final : public common::io::Reader {
 public:
  ScriptedSource(std::vector<uint8_t> bytes, Error err = common::io::ErrEOF)
      : bytes_(std::move(bytes)), err_(err) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    requests.push_back(out.size());
    // The error comes only on a read after the last byte, never together with data. For 80 80 the
    // first read gives two bytes and the second fails, in the middle of the integer.
    if (pos_ == bytes_.size()) return {0, err_};
    size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + pos_, n, out.begin());
    pos_ += n;
    return {n, Error()};
  }
  std::vector<size_t> requests;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  Error err_;
};

// Differs from every value the valid encodings below decode to, so a result equal to it shows that
// the clock was used.
constexpr int64_t kClock = 123456789;

// "0x" and a non-zero lower-case hex digit followed by at most 31 more, or 0x0.
bool HasIDForm(const ID& id) {
  if (id == "0x0") return true;
  // At most 34 characters: "0x" and two digits for each of 16 bytes. The length is tested first,
  // so id[2] exists when it is read.
  if (id.size() < 3 || id.size() > 34 || id.compare(0, 2, "0x") != 0 || id[2] == '0') return false;
  return id.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

TEST(SeedFrom, ZigZagVarintOrTheClock) {
  // Nine ff bytes fill bits 0 to 62 and the final 01 sets bit 63. With all 64 bits set the value
  // is odd, so the shifted 2^63-1 is inverted to INT64_MIN. A first byte of fe clears bit 0, and
  // the same 2^63-1 stays positive.
  std::vector<uint8_t> maxNeg(9, 0xff), maxPos(9, 0xff);
  maxNeg.push_back(0x01);
  maxPos[0] = 0xfe;
  maxPos.push_back(0x01);
  std::vector<uint8_t> tooWide(9, 0xff);
  tooWide.push_back(0x02);  // the 10th byte carries more than bit 63
  // All ten bytes have the top bit set, so decoding gives up before it looks at the eleventh.
  std::vector<uint8_t> tooLong(10, 0x80);
  tooLong.push_back(0x00);  // an 11th byte
  // For ac 02 the groups are 0x2c = 44 and 2 << 7 = 256; their sum 300 is even and gives 150.
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    int64_t want;
  } cases[] = {
      {"zero", {0x00}, 0},
      {"odd is negative", {0x01}, -1},
      {"even is positive", {0x02}, 1},
      {"-2", {0x03}, -2},
      {"two bytes", {0xac, 0x02}, 150},
      {"trailing bytes unread", {0x04, 0xff, 0xff}, 2},
      {"lowest", maxNeg, INT64_MIN},
      {"highest", maxPos, INT64_MAX},
      {"past 64 bits", tooWide, kClock},
      {"past 10 bytes", tooLong, kClock},
      {"empty source", {}, kClock},
      {"cut short", {0x80, 0x80}, kClock},
  };
  for (const Case& c : cases) {
    ScriptedSource src(c.in);
    EXPECT_EQ(seedFrom(src, [] { return kClock; }), c.want) << c.name;
  }
}

TEST(SeedFrom, ReadsThroughA4096ByteBufferAndFallsBackOnFailure) {
  // 80 01 is 0 + (1 << 7) = 128, which halves to 64. Both bytes come from one request, so the
  // source sees a single read of 4096.
  ScriptedSource src({0x80, 0x01});
  EXPECT_EQ(seedFrom(src, [] { return kClock; }), 64);
  EXPECT_EQ(src.requests, std::vector<size_t>{4096});

  ScriptedSource failing({}, common::errors::New("getrandom: no entropy"));
  int64_t seed = seedFrom(failing, wallClockNanos);
  EXPECT_GE(seed, 0);
  EXPECT_LT(seed, 1000000000);
  IDGenerator gen = seededIDGenerator(seed);  // still works
  EXPECT_NE(gen(), gen());
}

TEST(Generator, IsTheChaCha20KeyStreamOfTheSeed) {
  // Seed 0 keys ChaCha20 with 32 zero bytes; its stream with a zero nonce
  // starts with the first test vector of RFC 8439, appendix A.1.
  IDGenerator gen = seededIDGenerator(0);
  EXPECT_EQ(gen(), "0x76b8e0ada0f13d90405d6ae55386bd28");
  // The second draw goes on at byte 16 of the same key stream; it does not start the stream again.
  EXPECT_EQ(gen(), "0xbdd219b8a08ded1aa836efcc8b770dc7");
  // The same seed gives the same identifiers, another seed others.
  EXPECT_EQ(seededIDGenerator(7)(), seededIDGenerator(7)());
  EXPECT_NE(seededIDGenerator(7)(), seededIDGenerator(8)());
}

TEST(Generator, IDForm) {
  for (const char* id : {"0x0", "0x1", "0xf", "0x10", "0x1ffffffffffffffffffffffffffffff0"})
    EXPECT_TRUE(HasIDForm(id)) << id;
  for (const char* id : {"0x", "0x00", "0x01", "0xA", "1f", "0x1ffffffffffffffffffffffffffffff00", "0xg"})
    EXPECT_FALSE(HasIDForm(id)) << id;
}

TEST(Generator, GlobalIDsHaveTheirFormAndDiffer) {
  // globalGen dereferences a pointer that is null until Init has run.
  Init();
  std::set<ID> seen;
  for (int i = 0; i < 1000; ++i) {
    ID id = globalGen()();
    EXPECT_TRUE(HasIDForm(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(Generator, ConcurrentDrawsAreDistinct) {
  IDGenerator gen = randomIDGenerator();
  constexpr int kThreads = 8, kDraws = 2000;
  std::vector<std::vector<ID>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends only to its own got[t], and the outer vector has its full size before
      // the threads start, so only gen is shared.
      for (int i = 0; i < kDraws; ++i) got[t].push_back(gen());
    });
  }
  for (auto& th : threads) th.join();
  std::set<ID> all;
  for (const auto& ids : got) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kDraws});
}

}  // namespace
}  // namespace state::rpc
