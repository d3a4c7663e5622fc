// The digest against libb2 (the reference library), its buffering, its
// serialised state and its registration.
#include <blake2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common/bytes.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/blake2b/implementation.h"
#include "crypto/hashes/hashes.h"

namespace state::crypto::blake2b {
namespace {

using Bytes = std::vector<uint8_t>;

// The expected digest from libb2 in one call. The library takes the three lengths after the three
// pointers, in the order output, message, key, and returns 0 on success.
Bytes Reference(size_t size, std::span<const uint8_t> key, std::span<const uint8_t> msg) {
  Bytes out(size);
  EXPECT_EQ(::blake2b(out.data(), msg.data(), key.empty() ? nullptr : key.data(), size, msg.size(),
                      key.size()),
            0);
  return out;
}

// Makes a digest for tests that expect success. The check is an EXPECT because ASSERT needs a
// function returning void, and the move is explicit because a structured binding is not moved
// implicitly on return.
std::unique_ptr<digest> New(int size, std::span<const uint8_t> key = {}) {
  auto [d, err] = newDigest(size, key);
  EXPECT_FALSE(err) << err.Message();
  return std::move(d);
}

Bytes Random(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The bytes of a literal without its terminating zero, so "abc" gives three bytes.
std::span<const uint8_t> Str(const char* s) {
  return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)};
}

// Gives each test a freshly seeded generator. Tests that use it put seed_ in their trace, so a
// failure prints the value needed to repeat the run.
class DigestTest : public testing::Test {
 protected:
  void SetUp() override {
    seed_ = std::random_device{}();
    rng_.seed(seed_);
  }
  // Undoes ForceImplementation even when an ASSERT ends the test early; otherwise the forced form
  // would leak into later tests.
  void TearDown() override { Init(); }

  unsigned seed_ = 0;
  std::mt19937_64 rng_;
};

// Every digest length and key length at the block edges, written whole, byte
// by byte and in random pieces, on every implementation of f.
TEST_F(DigestTest, MatchesReference) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_);
  // Lengths on both sides of one and two blocks, plus exactly three. The random ones are at most
  // 1499, so first(n) stays inside msg.
  std::vector<size_t> lengths = {0, 1, 127, 128, 129, 255, 256, 257, 384};
  for (int i = 0; i < 4; ++i) lengths.push_back(rng_() % 1500);
  // No key, the shortest, one byte under the limit and the limit itself, which still leaves half
  // of the key block as zero padding.
  const size_t keyLengths[] = {0, 1, 63, 64};
  const Bytes msg = Random(rng_, 1500);
  const Bytes key = Random(rng_, 64);
  for (Implementation impl : kImplementations) {
    // ForceImplementation requires a supported form, so this test must come first.
    if (!Supported(impl)) continue;
    ForceImplementation(impl);
    for (int size = 1; size <= 64; ++size) {
      for (size_t keyLen : keyLengths) {
        for (size_t n : lengths) {
          SCOPED_TRACE(testing::Message()
                       << Name(impl) << " size " << size << " key " << keyLen << " length " << n);
          const auto k = std::span(key).first(keyLen);
          const auto m = std::span(msg).first(n);
          const Bytes want = Reference(static_cast<size_t>(size), k, m);

          auto whole = New(size, k);
          EXPECT_EQ(whole->Write(m), n);
          ASSERT_EQ(whole->Sum({}), want);

          auto bytes = New(size, k);
          // One-byte writes never reach the direct path in Write, so every block here passes
          // through the buffer.
          for (size_t i = 0; i < n; ++i) bytes->Write(m.subspan(i, 1));
          ASSERT_EQ(bytes->Sum({}), want);

          auto pieces = New(size, k);
          for (size_t i = 0; i < n;) {
            // A step may be 0, which also tries an empty Write. Steps reach 299, so one piece can
            // finish the buffered block, compress another directly and leave a tail.
            const size_t step = std::min<size_t>(n - i, rng_() % 300);
            pieces->Write(m.subspan(i, step));
            i += step;
          }
          ASSERT_EQ(pieces->Sum({}), want);
        }
      }
    }
  }
}

// Sum works on copies of the chain and counter, so calling it midway must change neither a second
// Sum nor the digest of the whole message.
TEST_F(DigestTest, SumLeavesTheStateAlone) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_);
  const Bytes msg = Random(rng_, 700);
  // The cuts leave 0, 5, 128, 128 and 44 bytes buffered, so Sum meets an empty, a partial and a
  // full block, before and after earlier compressions.
  for (size_t cut : {0, 5, 128, 256, 300}) {
    SCOPED_TRACE(testing::Message() << "cut " << cut);
    auto d = New(48);
    d->Write(std::span(msg).first(cut));
    const Bytes prefix = {0xaa, 0xbb};
    const Bytes first = d->Sum(prefix);
    ASSERT_EQ(first.size(), 2u + 48);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 2), prefix) << "Sum appends";
    EXPECT_EQ(Bytes(first.begin() + 2, first.end()), Reference(48, {}, std::span(msg).first(cut)));
    EXPECT_EQ(d->Sum(prefix), first) << "a second Sum gives the same";
    d->Write(std::span(msg).subspan(cut));
    EXPECT_EQ(d->Sum({}), Reference(48, {}, msg)) << "writing goes on after Sum";
  }
}

TEST_F(DigestTest, ResetKeepsSizeAndKey) {
  const Bytes key = {1, 2, 3};
  auto d = New(20, key);
  // With a key the buffer starts full, so this write compresses the key block. Reset must
  // therefore bring back the chain, the counter and the buffered key.
  d->Write(Str("something else entirely, longer than nothing"));
  d->Reset();
  d->Write(Str("abc"));
  EXPECT_EQ(d->Sum({}), Reference(20, key, Str("abc")));
  EXPECT_EQ(d->Size(), 20u);
  EXPECT_EQ(d->BlockSize(), 128u);
}

TEST(NewDigestTest, Errors) {
  const Bytes key64(64, 7), key65(65, 7);
  // A null key means an unkeyed digest, and a null want means that newDigest must succeed.
  struct Case {
    int size;
    const Bytes* key;
    const FixedError* want;
  };
  const Case cases[] = {
      {0, nullptr, &ErrInvalidHashSize},
      {65, nullptr, &ErrInvalidHashSize},
      {-1, nullptr, &ErrInvalidHashSize},
      {32, &key65, &ErrInvalidKeySize},
      {0, &key65, &ErrInvalidHashSize},  // the size is checked first
      {64, &key64, nullptr},
      {1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " key " << (c.key ? c.key->size() : 0));
    auto [d, err] =
        newDigest(c.size, c.key ? std::span<const uint8_t>(*c.key) : std::span<const uint8_t>());
    if (c.want) {
      EXPECT_EQ(err, *c.want);
      // A failure must come with a null digest, not a half-built one.
      EXPECT_EQ(d, nullptr);
    } else {
      EXPECT_FALSE(err) << err.Message();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->Size(), static_cast<size_t>(c.size));
    }
  }
}

// The serialised state's counter and offset fields.
std::pair<uint64_t, size_t> CounterAndOffset(const Bytes& state) {
  uint64_t c0 = 0;
  // The low counter word starts at byte 67, after 3 magic bytes and 64 of chain. It is big-endian,
  // so the first byte read ends up highest.
  for (int i = 0; i < 8; ++i) c0 = c0 << 8 | state[67 + i];
  return {c0, state[212]};
}

// Reads the buffering through the serialised state, because a block compressed too early would
// otherwise show only as a wrong digest.
TEST(DigestBufferTest, AFullBlockWaitsForMoreInput) {
  auto d = New(64);
  d->Write(Bytes(128, 1));
  auto [state, err] = d->MarshalBinary();
  ASSERT_FALSE(err);
  EXPECT_EQ(CounterAndOffset(state), std::make_pair(uint64_t{0}, size_t{128}))
      << "128 bytes stay buffered so the block can be the final one";
  // The 129th byte proves that the held block was not the last, so it is compressed: the counter
  // becomes 128 and one byte waits.
  d->Write(Bytes(1, 2));
  std::tie(state, err) = d->MarshalBinary();
  EXPECT_EQ(CounterAndOffset(state), std::make_pair(uint64_t{128}, size_t{1}));
  // Input written at once holds back its last whole block in the same way.
  auto e = New(64);
  e->Write(Bytes(384, 3));
  std::tie(state, err) = e->MarshalBinary();
  EXPECT_EQ(CounterAndOffset(state), std::make_pair(uint64_t{256}, size_t{128}));
}

// Saves the state at a cut, loads it into another digest and finishes there; the result must match
// hashing the message in one go.
TEST_F(DigestTest, MarshalRoundTrip) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_);
  const Bytes msg = Random(rng_, 600);
  for (int size : {1, 32, 48, 64}) {
    for (size_t cut : {0, 1, 127, 128, 129, 256, 300}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " cut " << cut);
      auto d = New(size);
      d->Write(std::span(msg).first(cut));
      auto [state, err] = d->MarshalBinary();
      ASSERT_FALSE(err) << err.Message();
      // Unused buffer space is stored too, so the length does not depend on the cut.
      ASSERT_EQ(state.size(), marshaledSize);
      EXPECT_EQ(std::string(state.begin(), state.begin() + 3), "b2b");

      // A fresh digest of another size takes over everything.
      auto e = New(size == 64 ? 32 : 64);
      ASSERT_FALSE(e->UnmarshalBinary(state));
      EXPECT_EQ(e->Size(), static_cast<size_t>(size));
      e->Write(std::span(msg).subspan(cut));
      EXPECT_EQ(e->Sum({}), Reference(static_cast<size_t>(size), {}, msg));
    }
  }
}

// Each rejected input is tried on a digest that already holds data, which shows whether a failed
// load changes anything.
TEST(DigestMarshalTest, Errors) {
  const Bytes key = {9};
  auto keyed = New(32, key);
  auto [none, err] = keyed->MarshalBinary();
  EXPECT_EQ(err, ErrCannotMarshalMACs);
  EXPECT_TRUE(none.empty());

  auto d = New(64);
  d->Write(Str("kept"));
  auto [good, err2] = d->MarshalBinary();
  ASSERT_FALSE(err2);
  const Bytes sumBefore = d->Sum({});

  // Returns a copy of the good state with one byte replaced, so each case breaks a single field:
  // byte 2 is in the magic, 83 is the size and 212 the offset.
  auto edit = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  Bytes shortState(good.begin(), good.end() - 1);
  Bytes longState = good;
  longState.push_back(0);
  struct Case {
    const char* name;
    Bytes input;
    const FixedError* want;
  };
  // The magic is checked before the length, so empty and two-byte inputs report the identifier
  // error. The values 65 and 129 are the first ones above their limits.
  const Case cases[] = {
      {"empty", {}, &ErrInvalidStateIdentifier},
      {"two bytes of the magic", {'b', '2'}, &ErrInvalidStateIdentifier},
      {"wrong magic", edit(2, 's'), &ErrInvalidStateIdentifier},
      {"212 bytes", shortState, &ErrInvalidStateSize},
      {"214 bytes", longState, &ErrInvalidStateSize},
      {"size 0", edit(83, 0), &ErrInvalidStateFields},
      {"size 65", edit(83, 65), &ErrInvalidStateFields},
      {"offset 129", edit(212, 129), &ErrInvalidStateFields},
      {"offset 255", edit(212, 255), &ErrInvalidStateFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d->UnmarshalBinary(c.input), *c.want);
    // Nothing of the rejected input got in.
    auto [now, err3] = d->MarshalBinary();
    EXPECT_EQ(now, good);
    EXPECT_EQ(d->Sum({}), sumBefore);
  }
}

// Loading replaces the chain, counter, size and buffer but not the key. The digest goes on as the
// unkeyed one until Reset, which puts the key block back.
TEST(DigestMarshalTest, UnmarshalKeepsTheKey) {
  auto plain = New(32);
  plain->Write(Str("abc"));
  auto [state, err] = plain->MarshalBinary();
  ASSERT_FALSE(err);
  const Bytes key = {4, 5, 6};
  auto keyed = New(32, key);
  ASSERT_FALSE(keyed->UnmarshalBinary(state));
  EXPECT_EQ(keyed->Sum({}), Reference(32, {}, Str("abc")));
  keyed->Reset();
  // With no message after Reset, the buffered key block is itself the final block.
  EXPECT_EQ(keyed->Sum({}), Reference(32, key, {}));
}

// Each registered size is compared with its own reference digest, since the size enters the start
// state and truncating the 64-byte result would not match.
TEST(RegistryTest, InitRegistersTheThreeDigests) {
  Init();
  struct Case {
    hashes::Id id;
    size_t size;
  };
  for (Case c : {Case{hashes::Id::kBLAKE2b_256, 32}, Case{hashes::Id::kBLAKE2b_384, 48},
                 Case{hashes::Id::kBLAKE2b_512, 64}}) {
    SCOPED_TRACE(std::string(hashes::Name(c.id)));
    auto h = hashes::New(c.id);
    EXPECT_EQ(h->Size(), c.size);
    EXPECT_EQ(h->BlockSize(), 128u);
    h->Write(Str("abc"));
    EXPECT_EQ(h->Sum({}), Reference(c.size, {}, Str("abc")));
  }
}

}  // namespace
}  // namespace state::crypto::blake2b
