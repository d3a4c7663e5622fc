/*
 * Tests the alt_bn128 contracts for addition, scalar multiplication and pairing under both their
 * Byzantium and Istanbul prices. Inputs are built by encoding known multiples of the generators,
 * so expected results follow from arithmetic on the multipliers instead of stored vectors. Most
 * tests call Run directly and compare output and error, while the last one goes through a call
 * with a gas limit to check the price as well. The suite set-up has to run before any of them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/vm/contracts.h"
#include "core/vm/contracts_testing.h"
#include "crypto/bn256/bn256.h"

namespace state::core::vm {
namespace {

using Bytes = std::vector<uint8_t>;
using crypto::bn256::G1;
using crypto::bn256::G2;

// Joins the parts in order with no separators or padding, so a short part shifts those after it
// and a short last part leaves the input truncated.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// k times the generator, or its negation.
Bytes G1Bytes(const BigInt& k, bool negate = false) {
  G1 p;
  p.ScalarBaseMult(k);
  if (negate) p.Neg(p);
  auto m = p.Marshal();
  return Bytes(m.begin(), m.end());
}

// Gives the inverse of G1Bytes(k), so adding the two yields the zero point.
Bytes NegG1Bytes(const BigInt& k) { return G1Bytes(k, true); }

Bytes G2Bytes(const BigInt& k) {
  G2 q;
  q.ScalarBaseMult(k);
  auto m = q.Marshal();
  return Bytes(m.begin(), m.end());
}

// Encodes v as a 32-byte word, left-padded with zeros, the form of a coordinate or a scalar in the
// contract inputs.
Bytes Word(const BigInt& v) {
  Bytes w(32, 0);
  v.FillBytes(w);
  return w;
}

// The encoding of the zero point, the group's neutral element.
const Bytes kZero64(64, 0);

class Bn256ContractsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitForTest(); }
};

TEST_F(Bn256ContractsTest, Add) {
  // Each case runs under both prices. Input past its end reads as zeros, so a missing point is the
  // zero point and g alone gives g back. In the case cut short, 33 bytes hold all of x but only
  // the first byte of y, which is 0. An empty want marks a case that must fail, because a
  // successful addition returns 64 bytes, even for the zero point.
  const Bytes g = G1Bytes(1);
  const struct {
    const char* name;
    Bytes input;
    Bytes want;
  } cases[] = {
      {"two zero points", Bytes(128, 0), kZero64},
      {"empty input", {}, kZero64},
      {"point and its negation", Concat({G1Bytes(5), NegG1Bytes(5)}), kZero64},
      {"doubling", Concat({g, g}), G1Bytes(2)},
      {"sum", Concat({G1Bytes(3), G1Bytes(4)}), G1Bytes(7)},
      {"second point missing", g, g},
      {"second point cut short", Concat({kZero64, Bytes(g.begin(), g.begin() + 33)}),
       Bytes()},  // y reads as zero: not on the curve
      {"extra input", Concat({G1Bytes(3), G1Bytes(4), Bytes(50, 0xff)}), G1Bytes(7)},
  };
  const bn256AddByzantium byzantium;
  const bn256AddIstanbul istanbul;
  const PrecompiledContract* contracts[] = {&byzantium, &istanbul};
  for (const auto& c : cases) {
    for (const PrecompiledContract* p : contracts) {
      const PrecompiledOutput out = p->Run(c.input);
      if (c.want.empty()) {
        EXPECT_EQ(out.err.Message(), "bn256: malformed point") << c.name;
        EXPECT_TRUE(out.output.empty()) << c.name;
      } else {
        EXPECT_FALSE(out.err) << c.name << ": " << out.err.Message();
        EXPECT_EQ(out.output, c.want) << c.name;
      }
    }
  }
}

TEST_F(Bn256ContractsTest, ScalarMul) {
  const BigInt& n = crypto::bn256::Order();
  const Bytes p = G1Bytes(11);
  // The largest scalar that fits the 32-byte word.
  const BigInt big = BigInt(1).Lsh(256) - 1;
  // Results are multiples of the generator: p is 11 times it, so 3 times p is 33 times it. Scalars
  // n and n + 1 act as 0 and 1 because n is the group order. The scalar cut short has the bytes 0
  // and 1 at the top of its word, and the 30 zero bytes read after them make it 2^240.
  const struct {
    const char* name;
    Bytes input;
    Bytes want;
  } cases[] = {
      {"by 0", Concat({p, Word(0)}), kZero64},
      {"by n", Concat({p, Word(n)}), kZero64},
      {"by n + 1", Concat({p, Word(n + 1)}), p},
      {"by 3", Concat({p, Word(3)}), G1Bytes(33)},
      // The scalar is used as it stands; reducing it first gives the same point.
      {"by 2^256 - 1", Concat({p, Word(big)}), G1Bytes(big.Mod(n) * 11)},
      {"scalar missing", p, kZero64},
      {"scalar cut short", Concat({p, {0, 1}}), G1Bytes(BigInt(1).Lsh(240) * 11)},
      {"zero point", Concat({kZero64, Word(7)}), kZero64},
      {"empty input", {}, kZero64},
  };
  for (const auto& c : cases) {
    const PrecompiledOutput byz = bn256ScalarMulByzantium().Run(c.input);
    const PrecompiledOutput ist = bn256ScalarMulIstanbul().Run(c.input);
    EXPECT_FALSE(byz.err) << c.name << ": " << byz.err.Message();
    EXPECT_EQ(byz.output, c.want) << c.name;
    // The Istanbul run needs no error check of its own: a failure would leave its output empty,
    // and no case wants empty output.
    EXPECT_EQ(ist.output, c.want) << c.name;
  }
}

TEST_F(Bn256ContractsTest, DecodingErrors) {
  const BigInt& prime = crypto::bn256::P();
  const Bytes g = G1Bytes(1), q = G2Bytes(1);
  // On the curve y^2 = x^3 + 3, x = 1 and y = 1 would need 1 = 4.
  const Bytes offCurve = Concat({Word(1), Word(1)});
  // x = 1, y = 1 over F_p^2: not on the twist.
  const Bytes offTwist = Concat({Word(0), Word(1), Word(0), Word(1)});
  const Bytes xIsP = Concat({Word(prime), Word(0)});
  const Bytes xAboveP = Concat({Word(prime + 1), Word(2)});
  const Bytes yIsP = Concat({Word(1), Word(prime)});
  // Replaces just the first of the four coordinate words of a valid G2 point, so the range error
  // can come from that word alone.
  const Bytes g2XiIsP = Concat({Word(prime), Bytes(q.begin() + 32, q.end())});
  const std::string equals = "bn256: coordinate equals modulus";
  const std::string exceeds = "bn256: coordinate exceeds modulus";
  const std::string malformed = "bn256: malformed point";
  // The contract member is a reference bound to a temporary. Brace initialisation of the array
  // keeps each temporary alive as long as the array, so the loop below may still call it.
  const struct {
    const char* name;
    const PrecompiledContract& contract;
    Bytes input;
    std::string err;
  } cases[] = {
      {"add: first x = p", bn256AddIstanbul(), Concat({xIsP, g}), equals},
      {"add: second x > p", bn256AddIstanbul(), Concat({g, xAboveP}), exceeds},
      {"add: y = p", bn256AddByzantium(), Concat({yIsP, g}), equals},
      {"add: off the curve", bn256AddIstanbul(), Concat({g, offCurve}), malformed},
      // The first point's error wins.
      {"add: both bad", bn256AddIstanbul(), Concat({offCurve, xIsP}), malformed},
      {"mul: x = p", bn256ScalarMulIstanbul(), Concat({xIsP, Word(1)}), equals},
      {"mul: off the curve", bn256ScalarMulByzantium(), Concat({offCurve, Word(1)}), malformed},
      {"pairing: G1 off the curve", bn256PairingIstanbul(), Concat({offCurve, q}), malformed},
      {"pairing: G2 off the twist", bn256PairingIstanbul(), Concat({g, offTwist}), malformed},
      {"pairing: G2 coordinate = p", bn256PairingIstanbul(), Concat({g, g2XiIsP}), equals},
      // A zero G1 point does not spare its G2 point the decoding.
      {"pairing: zero G1, bad G2", bn256PairingByzantium(), Concat({kZero64, offTwist}), malformed},
      {"pairing: second group", bn256PairingIstanbul(), Concat({g, q, xAboveP, q}), exceeds},
      {"pairing: first error ends", bn256PairingIstanbul(), Concat({g, offTwist, xIsP, q}),
       malformed},
  };
  for (const auto& c : cases) {
    const PrecompiledOutput out = c.contract.Run(c.input);
    EXPECT_EQ(out.err.Message(), c.err) << c.name;
    EXPECT_TRUE(out.output.empty()) << c.name;
  }
}

TEST_F(Bn256ContractsTest, Pairing) {
  std::mt19937_64 rng(std::random_device{}());
  const uint64_t seed = rng();
  SCOPED_TRACE("k " + std::to_string(seed));
  // Setting the low bit makes k odd and therefore never 0, which would turn the kP case into one
  // with two zero points.
  const BigInt k(static_cast<unsigned long>(seed | 1));
  const Bytes g = G1Bytes(1), q = G2Bytes(1), zeroG2(128, 0);
  const Bytes t(true32Byte.begin(), true32Byte.end());
  const Bytes f(false32Byte.begin(), false32Byte.end());
  // The check holds when the product of all pairings is 1. For kP, Q with -P, kQ the exponents k
  // and -k cancel, whatever k is. A pair with a zero point contributes 1, so it changes neither a
  // true nor a false answer; g with q alone leaves a value other than 1.
  const struct {
    const char* name;
    Bytes input;
    const Bytes& want;
  } cases[] = {
      {"empty", {}, t},
      {"generators", Concat({g, q}), f},
      {"P, Q with -P, Q", Concat({G1Bytes(9), q, NegG1Bytes(9), q}), t},
      {"swapped", Concat({NegG1Bytes(9), q, G1Bytes(9), q}), t},
      {"kP, Q with -P, kQ", Concat({G1Bytes(k), q, NegG1Bytes(1), G2Bytes(k)}), t},
      {"zero G1 skipped", Concat({kZero64, q}), t},
      {"zero G2 skipped", Concat({g, zeroG2}), t},
      {"zero G1 beside a pair", Concat({kZero64, q, g, q}), f},
      {"cancelling pairs and a zero pair", Concat({g, q, kZero64, q, NegG1Bytes(1), q}), t},
  };
  for (const auto& c : cases) {
    const PrecompiledOutput out = bn256PairingIstanbul().Run(c.input);
    EXPECT_FALSE(out.err) << c.name << ": " << out.err.Message();
    EXPECT_EQ(out.output, c.want) << c.name;
    EXPECT_EQ(bn256PairingByzantium().Run(c.input).output, c.want) << c.name;
  }
}

// Priced from the length alone, then checked.
TEST_F(Bn256ContractsTest, PairingSize) {
  // Whole pairs are counted by dividing the length by 192: 191 bytes pay the base price alone, 193
  // pay for one pair (100000 + 80000 and 45000 + 34000) and 384 for two. Both odd lengths then
  // fail the size check.
  const struct {
    size_t len;
    uint64_t byzantium, istanbul;
    bool sizeError;
  } cases[] = {
      {0, 100000, 45000, false},
      {191, 100000, 45000, true},
      {193, 180000, 79000, true},
      {384, 260000, 113000, false},
  };
  for (const auto& c : cases) {
    // All-zero input decodes as pairs of zero points, so every valid length answers true.
    const Bytes input(c.len, 0);
    const PrecompiledCall byz = Call(bn256PairingByzantium(), input, 1000000);
    const PrecompiledCall ist = Call(bn256PairingIstanbul(), input, 1000000);
    // The gas is taken even where the size check fails the call.
    EXPECT_EQ(byz.gasLeft, 1000000 - c.byzantium) << c.len;
    EXPECT_EQ(ist.gasLeft, 1000000 - c.istanbul) << c.len;
    for (const PrecompiledCall* r : {&byz, &ist}) {
      if (c.sizeError) {
        EXPECT_TRUE(r->err == errBadPairingInput) << c.len;
        EXPECT_TRUE(r->output.empty()) << c.len;
      } else {
        EXPECT_FALSE(r->err) << c.len;
        EXPECT_EQ(r->output, Bytes(true32Byte.begin(), true32Byte.end())) << c.len;
      }
    }
  }
  EXPECT_EQ(errBadPairingInput.Text(), "bad elliptic curve pairing size");
}

}  // namespace
}  // namespace state::core::vm
