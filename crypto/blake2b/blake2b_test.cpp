// The compression function: known answers on every implementation, and the
// implementations against each other on random states.
#include "crypto/blake2b/blake2b.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/bytes.h"
#include "crypto/blake2b/implementation.h"

namespace state::crypto::blake2b {
namespace {

using Words8 = std::array<uint64_t, 8>;
using Words16 = std::array<uint64_t, 16>;

std::string Hex(const Words8& h) {
  uint8_t b[64];
  for (size_t i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(h[i / 8] >> (8 * (i % 8)));
  return common::Bytes2Hex(b);
}

// A processor without the instructions cannot run that form; say so loudly
// rather than fail on older hardware.
void NoteUntested(Implementation impl) {
  std::fprintf(stderr, "NOTE: this processor lacks %.*s; that form of f is untested here\n",
               static_cast<int>(Name(impl).size()), Name(impl).data());
}

// Runs every implementation this processor offers and restores the real
// choice afterwards.
class ImplementationsTest : public testing::Test {
 protected:
  void TearDown() override { Init(); }

  template <class Body>
  void ForEach(Body body) {
    for (Implementation impl : kImplementations) {
      if (!Supported(impl)) {
        NoteUntested(impl);
        continue;
      }
      SCOPED_TRACE(std::string(Name(impl)));
      ForceImplementation(impl);
      ASSERT_EQ(Current(), impl);
      body(impl);
    }
  }
};

// The state of the EIP-152 examples: the BLAKE2b-512 start for an unkeyed
// 64-byte digest, the message "abc", three bytes counted.
struct AbcState {
  Words8 h = iv;
  Words16 m{};
  AbcState() {
    h[0] ^= 0x01010040;
    m[0] = 0x636261;
  }
};

TEST_F(ImplementationsTest, KnownAnswers) {
  constexpr uint64_t kFinal = ~uint64_t{0};
  struct Case {
    uint64_t rounds;
    uint64_t flag;
    const char* want;
  };
  const Case cases[] = {
      // BLAKE2b-512("abc").
      {12, kFinal,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      // No round: the initialisation words with the counter and the flag mixed in.
      {0, kFinal,
       "08c9bcf367e6096a3ba7ca8485ae67bb2bf894fe72f36e3cf1361d5f3af54fa5"
       "d282e6ad7f520e511f6c3e2b8c68059b9442be0454267ce079217e1319cde05b"},
      {1, kFinal,
       "b63a380cb2897d521994a85234ee2c181b5f844d2c624c002677e9703449d2fb"
       "a551b3a8333bcdf5f2f7e08993d53923de3d64fcc68c034e717b9293fed7a421"},
      {12, 0,
       "75ab69d3190a562c51aef8d88f1c2775876944407270c42c9844252c26d28752"
       "98743e7f6d5ea2f2d3e8d226039cd31b4e426ac4f2d3d666a610c2116fde4735"},
  };
  ForEach([&](Implementation) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "rounds " << c.rounds << " flag " << c.flag);
      AbcState s;
      f(s.h, s.m, 3, 0, c.flag, c.rounds);
      EXPECT_EQ(Hex(s.h), c.want);
    }
  });
}

TEST(FTest, ImplementationsAgreeOnRandomStates) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  // Counts around the ten-row schedule and its wrap, and well past it.
  const uint64_t counts[] = {0, 1, 2, 9, 10, 11, 12, 19, 20, 21, 1000, 1001};
  std::vector<Implementation> vector_forms;
  for (Implementation impl : kImplementations) {
    if (impl == Implementation::kGeneric) continue;
    if (Supported(impl)) {
      vector_forms.push_back(impl);
    } else {
      NoteUntested(impl);
    }
  }
  for (int trial = 0; trial < 50; ++trial) {
    Words8 h;
    Words16 m;
    for (auto& w : h) w = rng();
    for (auto& w : m) w = rng();
    const uint64_t c0 = rng(), c1 = rng();
    const uint64_t flags[] = {0, ~uint64_t{0}, rng()};
    for (uint64_t rounds : counts) {
      for (uint64_t flag : flags) {
        Words8 want = h;
        fGeneric(want, m, c0, c1, flag, rounds);
        for (Implementation impl : vector_forms) {
          Words8 got = h;
          FunctionOf(impl)(got, m, c0, c1, flag, rounds);
          ASSERT_EQ(got, want) << Name(impl) << " trial " << trial << " rounds " << rounds;
        }
      }
    }
  }
}

TEST(HashBlocksTest, CounterCarriesIntoTheHighWord) {
  uint8_t blocks[2 * BlockSize];
  for (size_t i = 0; i < sizeof blocks; ++i) blocks[i] = static_cast<uint8_t>(i * 7 + 1);
  Words16 m0, m1;
  std::memcpy(m0.data(), blocks, BlockSize);
  std::memcpy(m1.data(), blocks + BlockSize, BlockSize);

  std::array<uint64_t, 2> c = {~uint64_t{0} - 63, 5};
  Words8 h = iv;
  hashBlocks(h, c, 0, blocks);
  EXPECT_EQ(c[0], 192u);
  EXPECT_EQ(c[1], 6u);

  // The same as two compressions with the counter each block must see.
  Words8 want = iv;
  f(want, m0, 64, 6, 0, 12);
  f(want, m1, 192, 6, 0, 12);
  EXPECT_EQ(h, want);
}

}  // namespace
}  // namespace state::crypto::blake2b
