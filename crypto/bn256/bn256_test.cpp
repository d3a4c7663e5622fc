// The public groups: the decoding table of both encodings (accepted points,
// infinity, every error and the bytes left over), encode/decode round trips,
// the generator's bytes and text, the operations through G1 and G2, and the
// pairing check over lists, in any order and on several threads at once.
#include "crypto/bn256/bn256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "crypto/bn256/oracle_testing.h"

namespace state::crypto::bn256 {
namespace {

using namespace oracle;
using Bytes = std::vector<uint8_t>;

// Writes v as 32 big-endian bytes, so Be32(1) is 31 zero bytes and a 1. v must lie in 0 to 2^256 -
// 1.
Bytes Be32(const mpz_class& v) {
  Bytes out(32);
  big(v).FillBytes(out);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

mpz_class Dec(const char* s) { return mpz_class(s, 10); }

// The generator of G2: x's i-coefficient, x's constant term, y's, y's.
const mpz_class kG2[4] = {
    Dec("11559732032986387107991004021392285783925812861821192530917403151452391805634"),
    Dec("10857046999023057135944570762232829481370756359578518086990519993285655852781"),
    Dec("4082367875863433681332203403145435568316851327593401208105741076214120093531"),
    Dec("8495653923123431417604973247489272438418190587263600148770280649306958101930"),
};

TEST(G1Test, Unmarshal) {
  mpz_class sqrt3;
  bool threeIsSquare = sqrt(mpz_class(3), sqrt3);
  // Row (p, 3) breaks two rules at once and expects the modulus error, which pins the order:
  // coordinates are range-checked before the curve equation is tried. Rows (1, 3), (0, 1) and (1,
  // 0) are in range and fail on the equation alone: y^2 is 9, 1 and 0 against x^3 + 3 = 4, 3 and
  // 4.
  struct Case {
    const char* name;
    Bytes in;
    const char* err;  // nullptr: accepted
    size_t rest;
  } cases[] = {
      {"infinity", Bytes(64, 0), nullptr, 0},
      {"generator", Cat({Be32(1), Be32(2)}), nullptr, 0},
      {"generator negated", Cat({Be32(1), Be32(p() - 2)}), nullptr, 0},
      {"70 bytes leave 6", Cat({Be32(1), Be32(2), Bytes{1, 2, 3, 4, 5, 6}}), nullptr, 6},
      {"(1, 3)", Cat({Be32(1), Be32(3)}), "bn256: malformed point", 0},
      {"(0, 1)", Cat({Be32(0), Be32(1)}), "bn256: malformed point", 0},
      {"(1, 0)", Cat({Be32(1), Be32(0)}), "bn256: malformed point", 0},
      {"x = p", Cat({Be32(p()), Be32(2)}), "bn256: coordinate equals modulus", 0},
      {"y = p", Cat({Be32(1), Be32(p())}), "bn256: coordinate equals modulus", 0},
      {"x = p + 1", Cat({Be32(p() + 1), Be32(2)}), "bn256: coordinate exceeds modulus", 0},
      {"y = 2^256 - 1", Cat({Be32(1), Be32(R() - 1)}), "bn256: coordinate exceeds modulus", 0},
      {"x = p with y off the curve", Cat({Be32(p()), Be32(3)}), "bn256: coordinate equals modulus",
       0},
      {"63 bytes", Bytes(63, 0), "bn256: not enough data", 0},
      {"empty", Bytes{}, "bn256: not enough data", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    G1 g;
    auto [rest, err] = g.Unmarshal(c.in);
    EXPECT_EQ(err.Message(), c.err ? c.err : "");
    if (err) {
      EXPECT_TRUE(rest.empty());
      continue;
    }
    ASSERT_EQ(rest.size(), c.rest);
    // rest is a view into the caller's buffer, not a copy: it starts right after the 64 bytes
    // read, even when nothing is left.
    EXPECT_EQ(rest.data(), c.in.data() + 64);
    auto out = g.Marshal();
    EXPECT_TRUE(std::equal(out.begin(), out.end(), c.in.begin()));
  }
  // (0, y) would be on the curve when y^2 = 3, but 3 is no square mod p, so
  // every (0, y) other than (0, 0) is refused.
  EXPECT_FALSE(threeIsSquare);
  // Errors are made per failure: equal texts, distinct values.
  G1 g;
  // Only the error is kept: the encoding is a temporary that is gone after this statement, and a
  // span into it would dangle.
  Error e1 = g.Unmarshal(Cat({Be32(1), Be32(3)})).second;
  Error e2 = g.Unmarshal(Cat({Be32(1), Be32(3)})).second;
  EXPECT_EQ(e1.Message(), e2.Message());
  EXPECT_FALSE(e1 == e2);
}

TEST(G2Test, Unmarshal) {
  Bytes gen = Cat({Be32(kG2[0]), Be32(kG2[1]), Be32(kG2[2]), Be32(kG2[3])});
  // Same x, with the constant term of y raised by one. All four coordinates stay below p, so the
  // refusal comes from the curve equation and not from the range check.
  Bytes offCurve = Cat({Be32(kG2[0]), Be32(kG2[1]), Be32(kG2[2]), Be32(kG2[3] + 1)});
  struct Case {
    const char* name;
    Bytes in;
    const char* err;
    size_t rest;
  } cases[] = {
      {"infinity", Bytes(128, 0), nullptr, 0},
      {"generator", gen, nullptr, 0},
      {"generator and 3 bytes", Cat({gen, Bytes{7, 8, 9}}), nullptr, 3},
      {"off the twist", offCurve, "bn256: malformed point", 0},
      {"x and y swapped", Cat({Be32(kG2[2]), Be32(kG2[3]), Be32(kG2[0]), Be32(kG2[1])}),
       "bn256: malformed point", 0},
      {"127 bytes", Bytes(127, 0), "bn256: not enough data", 0},
      {"64 bytes", Bytes(64, 0), "bn256: not enough data", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    G2 g;
    auto [rest, err] = g.Unmarshal(c.in);
    EXPECT_EQ(err.Message(), c.err ? c.err : "");
    if (err) continue;
    ASSERT_EQ(rest.size(), c.rest);
    auto out = g.Marshal();
    EXPECT_TRUE(std::equal(out.begin(), out.end(), c.in.begin()));
  }
  // A coordinate equal to or above p, in each position.
  for (int i = 0; i < 4; ++i) {
    using Bad = std::pair<mpz_class, const char*>;
    for (const auto& [bad, text] : {Bad{p(), "bn256: coordinate equals modulus"},
                                    Bad{R() - 1, "bn256: coordinate exceeds modulus"}}) {
      // Overwrites bytes 32i to 32i + 31 of a fresh generator encoding, so for i = 3 bytes 96 to
      // 127 are bad and the other three coordinates stay valid.
      Bytes in = gen;
      Bytes b = Be32(bad);
      std::copy(b.begin(), b.end(), in.begin() + 32 * i);
      G2 g;
      EXPECT_EQ(g.Unmarshal(in).second.Message(), text) << i;
    }
  }
}

TEST(G1Test, GeneratorBytesAndText) {
  G1 g;
  g.ScalarBaseMult(BigInt(1));
  auto out = g.Marshal();
  std::array<uint8_t, 64> want{};
  want[31] = 1;
  want[63] = 2;
  EXPECT_EQ(out, want);
  std::string one = std::string(63, '0') + "1", two = std::string(63, '0') + "2";
  EXPECT_EQ(g.String(), "bn256.G1(" + one + ", " + two + ")");
  G1 inf;
  EXPECT_EQ(inf.Marshal(), (std::array<uint8_t, 64>{}));
}

TEST(G2Test, GeneratorBytesAndText) {
  G2 g;
  g.ScalarBaseMult(BigInt(1));
  auto out = g.Marshal();
  Bytes want = Cat({Be32(kG2[0]), Be32(kG2[1]), Be32(kG2[2]), Be32(kG2[3])});
  EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin()));
  auto hex = [](const mpz_class& v) {
    std::string s = v.get_str(16);
    // get_str gives no leading zeros. The padding length can't wrap below zero, since a coordinate
    // below p has at most 64 hex digits.
    return std::string(64 - s.size(), '0') + s;
  };
  EXPECT_EQ(g.String(), "bn256.G2((" + hex(kG2[0]) + ", " + hex(kG2[1]) + "), (" + hex(kG2[2]) +
                            ", " + hex(kG2[3]) + "))");
  G2 inf;
  EXPECT_EQ(inf.Marshal(), (std::array<uint8_t, 128>{}));
}

// Sums and multiples agree with multiples of the generator, encodings decode
// back, and receivers may be operands. Scalars are 256-bit, not reduced.
template <class G>
void ExpectGroupOperations(int rounds) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  // The expected encoding of k times the generator. Results are compared as bytes because one
  // point has many Jacobian forms but a single encoding.
  auto times = [](const mpz_class& k) { return G().ScalarBaseMult(big(k)).Marshal(); };
  for (int r = 0; r < rounds; ++r) {
    mpz_class a = oracle::random(rng), b = oracle::random(rng);
    G ga, gb, sum, back, e;
    ga.ScalarBaseMult(big(a));
    // Takes the general ScalarMult route with the generator as operand, while ga took
    // ScalarBaseMult, so the sum below also ties the two routes together.
    gb.ScalarMult(G().ScalarBaseMult(BigInt(1)), big(b));
    EXPECT_EQ(sum.Add(ga, gb).Marshal(), times(a + b));
    auto bytes = sum.Marshal();
    ASSERT_FALSE(back.Unmarshal(bytes).second);
    EXPECT_EQ(back.Marshal(), bytes);
    e.Set(ga).Add(e, e);
    EXPECT_EQ(e.Marshal(), times(2 * a));
    e.Set(ga).Neg(e).Add(e, ga);
    EXPECT_EQ(e.Marshal(), decltype(bytes){});
    e.Set(ga).ScalarMult(e, big(b));
    // a * b has up to 512 bits; reducing it modulo the group order n leaves the point unchanged.
    EXPECT_EQ(e.Marshal(), times(mod(a * b, n())));
  }
}

TEST(G1Test, OperationsAndRoundTrips) { ExpectGroupOperations<G1>(20); }

TEST(G2Test, OperationsAndRoundTrips) { ExpectGroupOperations<G2>(4); }

// a[i] is paired with b[i], so both lists need the same length. want says whether the product of
// the pairings is one.
struct PairingCase {
  std::string name;
  std::vector<G1> a;
  std::vector<G2> b;
  bool want;
};

// Lists whose product of pairings is or is not one, from random multiples
// of the generators (left in Jacobian form, as the group operations give
// them).
std::vector<PairingCase> PairingCases(std::mt19937_64& rng) {
  // The rows that want false rely on x, y and k being nonzero modulo n and on k not being 1, which
  // random draws below a 254-bit n miss with negligible probability.
  mpz_class x = randomBelow(rng, n()), y = randomBelow(rng, n()), k = randomBelow(rng, n());
  auto g1 = [](const mpz_class& s) { return G1().ScalarBaseMult(big(s)); };
  auto g2 = [](const mpz_class& s) { return G2().ScalarBaseMult(big(s)); };
  G1 P = g1(x), kP = g1(k * x), negP = G1().Neg(P), inf1, gen1 = g1(1);
  G2 Q = g2(y), kQ = g2(k * y), inf2, gen2 = g2(1);
  // Negating an affine point leaves z = 1 with a stale t.
  G2 affineQ = Q;
  affineQ.Marshal();
  G2 negQ = G2().Neg(affineQ);
  // With P = xG and Q = yH, a list gives one when the products of its scalars sum to 0 modulo n.
  // (kP, Q), (-P, kQ) gives kxy - xky = 0 and the three-pair row xy + yx - 2xy = 0, while (kP, Q),
  // (-P, Q) leaves (k - 1)xy.
  return {
      {"empty", {}, {}, true},
      {"every pair has infinity", {inf1, P, inf1}, {Q, inf2, inf2}, true},
      {"generators", {gen1}, {gen2}, false},
      {"(P, Q) alone", {P}, {Q}, false},
      {"(P, Q), (-P, Q)", {P, negP}, {Q, Q}, true},
      {"(P, Q), (P, -Q)", {P, P}, {Q, negQ}, true},
      {"(kP, Q), (-P, kQ)", {kP, negP}, {Q, kQ}, true},
      {"(kP, Q), (-P, Q)", {kP, negP}, {Q, Q}, false},
      {"(xG, yH), (yG, xH), (-2xyG, H)",
       {g1(x), g1(y), G1().Neg(g1(2 * x * y))},
       {g2(y), g2(x), gen2},
       true},
      {"infinity pairs between", {inf1, P, P, negP}, {Q, inf2, Q, Q}, true},
      {"skipped pairs hide nothing", {inf1, P, kP}, {kQ, inf2, Q}, false},
  };
}

TEST(PairingCheckTest, ListsInAnyOrder) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (PairingCase& c : PairingCases(rng)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairingCheck(c.a, c.b), c.want);
    std::reverse(c.a.begin(), c.a.end());
    std::reverse(c.b.begin(), c.b.end());
    EXPECT_EQ(PairingCheck(c.a, c.b), c.want) << "reversed";
    // The rotation starts from the reversed lists: pairs 1, 2, 3 became 3, 2, 1 and now turn into
    // 2, 1, 3. With two pairs it would only restore the first order, and on an empty list begin()
    // + 1 would be invalid.
    if (c.a.size() > 2) {
      std::rotate(c.a.begin(), c.a.begin() + 1, c.a.end());
      std::rotate(c.b.begin(), c.b.begin() + 1, c.b.end());
      EXPECT_EQ(PairingCheck(c.a, c.b), c.want) << "rotated";
    }
  }
}

// The same lists, shared by threads that check them at once in different
// orders; each must get the single-threaded answers.
TEST(PairingCheckTest, ThreadsAgree) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  const std::vector<PairingCase> cases = PairingCases(rng);
  constexpr int kThreads = 4;
  // One inner vector per thread: a vector of bool packs its elements into shared words, so threads
  // writing different elements of the same one would race.
  std::vector<std::vector<bool>> got(kThreads, std::vector<bool>(cases.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop changes it while the thread runs; what is captured by
    // reference outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < cases.size(); ++i) {
        // Thread t starts 3t places in and wraps around, so with 11 cases thread 3 visits 9, 10, 0
        // and so on up to 8. j is the case's own index, which keeps the answers comparable across
        // threads.
        size_t j = (i + t * 3) % cases.size();
        got[t][j] = PairingCheck(cases[j].a, cases[j].b);
      }
    });
  }
  // got may be read only after these joins, and destroying a thread that is still joinable would
  // end the process.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t j = 0; j < cases.size(); ++j) {
      EXPECT_EQ(got[t][j], cases[j].want) << cases[j].name << ", thread " << t;
    }
  }
}

}  // namespace
}  // namespace state::crypto::bn256
