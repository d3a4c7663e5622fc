// Signing, recovery, verification and key re-encoding: the properties of
// signatures, every refused argument, and recovery from many threads on the
// shared context.
#include "crypto/secp256k1/secp256k1.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace state::crypto::secp256k1 {
namespace {

using Bytes = std::vector<uint8_t>;

// The buffer has a fixed 32 bytes whatever the size of v, so a small scalar such as 5 still makes
// a key of the length that Sign insists on.
Bytes Bytes32(const BigInt& v) {
  Bytes out(32);
  v.FillBytes(out);
  return out;
}

struct Key {
  Bytes secret;
  Bytes pub;  // 65 bytes, uncompressed
};

// The public half comes from the curve object and not from the recovery code, so tests that
// compare it with RecoverPubkey check two separate computations. The result p is used without a
// check, so d must be a scalar that yields a point, in 1..N-1.
Key MakeKey(const BigInt& d) {
  Key k{Bytes32(d), {}};
  auto p = TheCurve().ScalarBaseMult(k.secret);
  k.pub = TheCurve().Marshal(p->X, p->Y);
  return k;
}

// Keeps the low byte of one generator draw per output byte, so the same seed and the same order of
// calls reproduce the same data.
Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Gives each test its own generator with a new seed. The seed is kept in a field so that the
// randomised tests can print it on failure; putting the printed value in place of the random one
// replays the run.
class SignatureTest : public testing::Test {
 protected:
  void SetUp() override {
    seed_ = std::random_device{}();
    rng_.seed(seed_);
  }
  unsigned seed_ = 0;
  std::mt19937_64 rng_;
};

TEST_F(SignatureTest, SignRecoverVerify) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_);
  // N is odd, so shifting right by one gives exactly (N-1)/2, the largest S that signing may
  // produce.
  const BigInt half_n = TheCurve().N.Rsh(1);
  for (int i = 0; i < 32; ++i) {
    // 31 random bytes plus one lie in 1..2^248, which is never zero and is always below N, so each
    // secret is valid without a retry loop.
    Key key = MakeKey(BigInt::FromBytes(RandomBytes(rng_, 31)) + 1);
    Bytes msg = RandomBytes(rng_, 32);
    auto [sig, err] = Sign(msg, key.secret);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(sig.size(), 65u);
    EXPECT_EQ(Sign(msg, key.secret).first, sig) << "signing is deterministic";
    EXPECT_LE(BigInt::FromBytes({sig.data() + 32, 32}), half_n) << "S in the lower half";
    EXPECT_LT(sig[64], 4);

    auto [pub, rerr] = RecoverPubkey(msg, sig);
    ASSERT_FALSE(rerr) << rerr.Message();
    EXPECT_EQ(pub, key.pub);

    // Plain verification takes R || S only, so the view stops before the recovery id at index 64.
    std::span<const uint8_t> rs(sig.data(), 64);
    EXPECT_TRUE(VerifySignature(key.pub, msg, rs));
    auto point = TheCurve().Unmarshal(key.pub);
    // The same signature must verify under the 33-byte form of the key, which also takes the key
    // through Unmarshal and CompressPubkey.
    EXPECT_TRUE(VerifySignature(CompressPubkey(point->X, point->Y), msg, rs));
    EXPECT_FALSE(VerifySignature(key.pub, msg, sig)) << "V included";
    Bytes other = msg;
    // One flipped bit in the message is enough to make the untouched signature fail.
    other[0] ^= 1;
    EXPECT_FALSE(VerifySignature(key.pub, other, rs));
  }
}

// If (R, S) signs a message, then (R, N - S) satisfies the same ECDSA equation. Recovery accepts
// both forms, while plain verification takes only the lower S, so each message has one accepted S
// for a given R.
TEST_F(SignatureTest, HighSRecoversButDoesNotVerify) {
  Key key = MakeKey(BigInt(0x1234567));
  Bytes msg(32, 0x42);
  Bytes sig = Sign(msg, key.secret).first;
  BigInt s = BigInt::FromBytes({sig.data() + 32, 32});
  Bytes high = sig;
  (TheCurve().N - s).FillBytes({high.data() + 32, 32});
  // Negating S corresponds to negating the nonce point, which keeps its X and flips the parity of
  // its Y. Bit 0 of the recovery id holds that parity, so 0 and 1 swap, as do 2 and 3; without
  // this step recovery would yield a different key.
  high[64] ^= 1;
  auto [pub, err] = RecoverPubkey(msg, high);
  ASSERT_FALSE(err);
  EXPECT_EQ(pub, key.pub);
  EXPECT_FALSE(VerifySignature(key.pub, msg, std::span<const uint8_t>(high.data(), 64)));
}

TEST_F(SignatureTest, SignRefusesBadArguments) {
  const Bytes good_key = MakeKey(BigInt(5)).secret;
  const Bytes msg(32, 1);
  // A row spoils one argument and leaves the other valid, so the error can have one cause. The
  // exception is the row with both arguments bad, which fixes the order of the checks. The zero, N
  // and all-ones keys have the right length and fail on range alone.
  struct Case {
    const char* name;
    Bytes msg, key;
    const FixedError* want;
  } cases[] = {
      {"31-byte message", Bytes(31, 1), good_key, &ErrInvalidMsgLen},
      {"33-byte message", Bytes(33, 1), good_key, &ErrInvalidMsgLen},
      {"message checked before key", Bytes(31, 1), Bytes(3, 1), &ErrInvalidMsgLen},
      {"empty key", msg, {}, &ErrInvalidKey},
      {"31-byte key", msg, Bytes(31, 1), &ErrInvalidKey},
      {"33-byte key", msg, Bytes(33, 1), &ErrInvalidKey},
      {"zero key", msg, Bytes(32, 0), &ErrInvalidKey},
      {"key N", msg, Bytes32(TheCurve().N), &ErrInvalidKey},
      {"key above N", msg, Bytes(32, 0xff), &ErrInvalidKey},
  };
  for (const auto& c : cases) {
    auto [sig, err] = Sign(c.msg, c.key);
    EXPECT_EQ(err, *c.want) << c.name << ": " << err.Message();
    // A failed call must hand back no bytes, so a caller cannot mistake a partial result for a
    // signature.
    EXPECT_TRUE(sig.empty()) << c.name;
  }
  EXPECT_EQ(ErrInvalidMsgLen.Text(), "invalid message length, need 32 bytes");
  EXPECT_EQ(ErrInvalidKey.Text(), "invalid private key");
}

TEST_F(SignatureTest, RecoverRefusesBadArguments) {
  const Bytes msg(32, 7);
  const Bytes sig = Sign(msg, MakeKey(BigInt(99)).secret).first;
  // Overwrites part of a copy of the valid signature, starting at index at; at plus the size of
  // part must not exceed 65. For example, with(0, 64 bytes) replaces R and S and keeps the valid
  // V.
  auto with = [&](size_t at, const Bytes& part) {
    Bytes s = sig;
    std::copy(part.begin(), part.end(), s.begin() + static_cast<long>(at));
    return s;
  };
  auto recid = [&](uint8_t v) { return with(64, {v}); };
  const Bytes zero32(32, 0);
  const Bytes n32 = Bytes32(TheCurve().N);
  // The checks run in the order message length, signature length, recovery id, then the values of
  // R and S. The last five rows keep the valid V, so they pass the earlier checks and fail only in
  // the recovery itself.
  struct Case {
    const char* name;
    Bytes msg, sig;
    const FixedError* want;
  } cases[] = {
      {"31-byte message", Bytes(31, 7), sig, &ErrInvalidMsgLen},
      {"message checked first", Bytes(31, 7), Bytes(64), &ErrInvalidMsgLen},
      {"64-byte signature", msg, Bytes(sig.begin(), sig.end() - 1), &ErrInvalidSignatureLen},
      {"66-byte signature", msg, Bytes(66), &ErrInvalidSignatureLen},
      {"empty signature", msg, {}, &ErrInvalidSignatureLen},
      {"recovery id 4", msg, recid(4), &ErrInvalidRecoveryID},
      {"recovery id 27", msg, recid(27), &ErrInvalidRecoveryID},
      {"recovery id 255", msg, recid(255), &ErrInvalidRecoveryID},
      {"R zero", msg, with(0, zero32), &ErrRecoverFailed},
      {"S zero", msg, with(32, zero32), &ErrRecoverFailed},
      {"R equal to N", msg, with(0, n32), &ErrRecoverFailed},
      {"S equal to N", msg, with(32, n32), &ErrRecoverFailed},
      {"R and S all ones", msg, with(0, Bytes(64, 0xff)), &ErrRecoverFailed},
  };
  for (const auto& c : cases) {
    auto [pub, err] = RecoverPubkey(c.msg, c.sig);
    EXPECT_EQ(err, *c.want) << c.name << ": " << err.Message();
    EXPECT_TRUE(pub.empty()) << c.name;
  }
}

TEST_F(SignatureTest, VerifyIsFalseOnBadArguments) {
  Key key = MakeKey(BigInt(12345));
  const Bytes msg(32, 3);
  const Bytes sig = Sign(msg, key.secret).first;
  const Bytes rs(sig.begin(), sig.begin() + 64);
  Bytes hybrid = key.pub;  // 0x06/0x07 || X || Y, accepted by the parser
  // The last byte of the key is the lowest byte of Y, so its low bit is the parity: an even Y
  // gives prefix 6 and an odd Y gives 7.
  hybrid[0] = 6 | (key.pub[64] & 1);
  Bytes off_curve = key.pub;
  // For a given X only Y and P - Y lie on the curve, so changing the lowest bit of this Y gives a
  // key of the right shape that is no point.
  off_curve[64] ^= 1;
  struct Case {
    const char* name;
    Bytes pub, msg, sig;
    bool want;
  } cases[] = {
      {"valid", key.pub, msg, rs, true},
      {"hybrid key", hybrid, msg, rs, true},
      {"empty key", {}, msg, rs, false},
      {"64-byte key", Bytes(key.pub.begin() + 1, key.pub.end()), msg, rs, false},
      {"key off the curve", off_curve, msg, rs, false},
      {"31-byte message", key.pub, Bytes(31, 3), rs, false},
      {"63-byte signature", key.pub, msg, Bytes(rs.begin(), rs.end() - 1), false},
      {"65-byte signature", key.pub, msg, sig, false},
      {"R and S not below N", key.pub, msg, Bytes(64, 0xff), false},
      {"zero signature", key.pub, msg, Bytes(64, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifySignature(c.pub, c.msg, c.sig), c.want) << c.name;
}

TEST_F(SignatureTest, CompressAndDecompress) {
  SCOPED_TRACE(testing::Message() << "seed " << seed_);
  bool seen[2] = {false, false};
  // Runs at least 16 rounds and then goes on until both parities of Y have occurred, so both
  // compressed prefixes are exercised whatever the seed.
  for (int i = 0; i < 16 || !seen[0] || !seen[1]; ++i) {
    auto p = TheCurve().ScalarBaseMult(RandomBytes(rng_, 31));
    ASSERT_TRUE(p);
    Bytes c = CompressPubkey(p->X, p->Y);
    ASSERT_EQ(c.size(), 33u);
    // The parity of Y serves both as the index into seen and as the choice of prefix, 2 for even
    // and 3 for odd.
    const int odd = p->Y.Bit(0);
    seen[odd] = true;
    EXPECT_EQ(c[0], odd ? 3 : 2);
    auto back = DecompressPubkey(c);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *p);
    auto full = DecompressPubkeyBytes(c);
    ASSERT_TRUE(full);
    EXPECT_EQ(Bytes(full->begin(), full->end()), TheCurve().Marshal(p->X, p->Y));
  }
}

TEST_F(SignatureTest, DecompressRefusesBadKeys) {
  Key key = MakeKey(BigInt(7));
  // The first 33 bytes of an uncompressed key have the compressed length and a real X, so only the
  // prefix byte is wrong.
  Bytes prefix4(key.pub.begin(), key.pub.begin() + 33);
  Bytes no_point(33, 0);
  no_point[0] = 2;
  no_point[32] = 5;  // x = 5: 125 + 7 is not a square modulo P
  struct Case {
    const char* name;
    Bytes key;
  } cases[] = {
      {"65-byte key", key.pub},
      {"33 bytes with prefix 4", prefix4},
      {"x without a point", no_point},
      {"empty", {}},
      {"x equal to P",
       [] {
         Bytes b(33);
         b[0] = 2;
         // Coordinates must be below P, so X equal to P has to be refused and not reduced to zero.
         TheCurve().P.FillBytes({b.data() + 1, 32});
         return b;
       }()},
  };
  for (const auto& c : cases) {
    // Both decoders run on each row because they must refuse the same inputs.
    EXPECT_FALSE(DecompressPubkey(c.key)) << c.name;
    EXPECT_FALSE(DecompressPubkeyBytes(c.key)) << c.name;
  }
}

// At (1, 1) the curve equation would need 1 = 1 + 7, so the point is off the curve. The call runs
// in a child process, which lets the test check the exit code and the message on standard error
// while the test program lives on.
TEST(SignatureDeathTest, CompressingAnInvalidPointStops) {
  EXPECT_EXIT(CompressPubkey(BigInt(1), BigInt(1)), testing::ExitedWithCode(1),
              "libsecp256k1 error");
}

// The shared context is only read, so recovery from many threads at once
// gives every thread its own signer's key.
TEST(SignatureConcurrencyTest, RecoverFromManyThreads) {
  constexpr int kThreads = 8;
  std::vector<Key> keys;
  std::vector<Bytes> sigs;
  const Bytes msg(32, 0x5c);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread gets a different signer, secrets 1000 to 1007, over one common message, so a
    // result that leaked from another thread would show as the wrong key.
    keys.push_back(MakeKey(BigInt(1000 + t)));
    sigs.push_back(Sign(msg, keys.back().secret).first);
  }
  // Each thread writes only its own int. A vector of bool would pack several counters into one
  // word and make these writes a data race.
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes t while threads are running; keys
    // and sigs are complete by now and are only read.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto [pub, err] = RecoverPubkey(msg, sigs[t]);
        good[t] += !err && pub == keys[t].pub;
      }
    });
  }
  // The counters may be read only after every thread has been joined.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 200) << "thread " << t;
}

}  // namespace
}  // namespace state::crypto::secp256k1
