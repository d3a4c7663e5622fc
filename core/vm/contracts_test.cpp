/*
 * Tests the precompiled contracts without a machine around them: which addresses each fork's set
 * holds, what a call costs and what it returns. Some tests use RequiredGas and Run on their own,
 * while others go through Call, which charges the price before running and reports the gas left.
 * Expected values come from fixed answers, from OpenSSL, or from signatures made on the spot. The
 * BLAKE2b implementation is state shared by the whole process, so the test that switches it must
 * put it back.
 */
#include "core/vm/contracts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "core/vm/contracts_testing.h"
#include "core/vm/errors.h"
#include "crypto/blake2b/implementation.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string Hex(std::span<const uint8_t> b) { return common::Bytes2Hex(b); }

// The lookups depend on n landing in the last of the address's 20 bytes.
common::Address AddressOf(uint8_t n) {
  const uint8_t b[1] = {n};
  return common::BytesToAddress(b);
}

class ContractsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitForTest(); }
};

TEST_F(ContractsTest, SetsHoldEachForksContracts) {
  // 'H' Homestead, 'B' Byzantium, 'I' Istanbul: which sets hold address n.
  const struct {
    uint8_t n;
    std::string in;
  } cases[] = {{0, ""},   {1, "HBI"}, {2, "HBI"}, {3, "HBI"}, {4, "HBI"}, {5, "BI"},
               {6, "BI"}, {7, "BI"},  {8, "BI"},  {9, "I"},   {10, ""},   {255, ""}};
  // The order must match the letters of "HBI", because f indexes both.
  const PrecompiledContracts* sets[] = {&PrecompiledContractsHomestead(),
                                        &PrecompiledContractsByzantium(),
                                        &PrecompiledContractsIstanbul()};
  for (const auto& c : cases) {
    for (int f = 0; f < 3; ++f) {
      const bool expected = c.in.find("HBI"[f]) != std::string::npos;
      EXPECT_EQ(sets[f]->Lookup(AddressOf(c.n)) != nullptr, expected)
          << "address " << int(c.n) << " in set "
          << "HBI"[f];
    }
  }
  // Addresses 1 to 4 are the same contracts in every set.
  for (uint8_t n = 1; n <= 4; ++n) {
    // Compares pointers, so the sets must share one object per contract; an equal copy would fail.
    EXPECT_EQ(sets[0]->Lookup(AddressOf(n)), sets[2]->Lookup(AddressOf(n)));
    EXPECT_EQ(sets[1]->Lookup(AddressOf(n)), sets[2]->Lookup(AddressOf(n)));
  }
  // Only the last byte may be non-zero.
  for (size_t i = 0; i < 19; ++i) {
    // Starts from a valid address, 1, and sets one other byte. A lookup that looked at the last
    // byte alone would wrongly find contract 1.
    common::Address a = AddressOf(1);
    a.data()[i] = 1;
    EXPECT_EQ(sets[2]->Lookup(a), nullptr) << "byte " << i;
  }
}

TEST_F(ContractsTest, Bn256PricesByFork) {
  const Bytes empty;
  // Two pairs of 192 bytes. Each adds 80000 gas under Byzantium and 34000 under Istanbul, so
  // 100000 + 2 * 80000 = 260000 and 45000 + 2 * 34000 = 113000. Pricing depends on the size, so
  // zero bytes will do.
  const Bytes twoPairs(384);
  const struct {
    uint8_t n;
    const Bytes& input;
    uint64_t byzantium, istanbul;
  } cases[] = {
      {6, empty, 500, 150},
      {7, empty, 40000, 6000},
      {8, empty, 100000, 45000},
      {8, twoPairs, 260000, 113000},
  };
  for (const auto& c : cases) {
    const auto* b = PrecompiledContractsByzantium().Lookup(AddressOf(c.n));
    const auto* i = PrecompiledContractsIstanbul().Lookup(AddressOf(c.n));
    ASSERT_TRUE(b && i);
    EXPECT_EQ(b->RequiredGas(c.input), c.byzantium) << int(c.n);
    EXPECT_EQ(i->RequiredGas(c.input), c.istanbul) << int(c.n);
  }
}

TEST_F(ContractsTest, GetData) {
  const Bytes data = {1, 2, 3, 4, 5};
  const uint64_t max = ~uint64_t{0};
  const struct {
    uint64_t start, size;
    Bytes want;
    // True when the window lies wholly inside the data, so that it must point into the data
    // instead of holding a padded copy.
    bool view;
  } cases[] = {
      {0, 5, {1, 2, 3, 4, 5}, true}, {1, 3, {2, 3, 4}, true}, {0, 0, {}, true},
      {3, 4, {4, 5, 0, 0}, false},   {5, 2, {0, 0}, false},   {9, 3, {0, 0, 0}, false},
      {max, 2, {0, 0}, false},  // start + size wraps
      {2, max - 1, {}, false},  // only checked for not crashing below
  };
  for (const auto& c : cases) {
    if (c.size > 1 << 20) continue;
    const Window w = getData(data, c.start, c.size);
    EXPECT_EQ(Bytes(w.bytes().begin(), w.bytes().end()), c.want) << c.start << "+" << c.size;
    // The address of an empty window is left unchecked, as it has no bytes to point at.
    if (c.view && c.size > 0) {
      EXPECT_EQ(w.bytes().data(), data.data() + c.start);
    }
  }
  // A padded window is a copy: the data stays as it was.
  const Bytes before = data;
  (void)getData(data, 4, 8);
  // That window held one real byte, 5, and seven zeros of padding, which must not have been
  // written to the data.
  EXPECT_EQ(data, before);
}

// Each price is a base plus a charge per 32-byte word, with a part word counted as whole. 33 bytes
// are two words, so SHA-256 costs 60 + 2 * 12 = 84, RIPEMD-160 600 + 2 * 120 = 840 and identity 15
// + 2 * 3 = 21.
TEST_F(ContractsTest, HashAndIdentityPrices) {
  const sha256hash sha;
  const ripemd160hash ripemd;
  const dataCopy identity;
  const struct {
    size_t len;
    uint64_t sha, ripemd, identity;
  } cases[] = {
      {0, 60, 600, 15}, {1, 72, 720, 18}, {32, 72, 720, 18}, {33, 84, 840, 21}, {64, 84, 840, 21},
  };
  for (const auto& c : cases) {
    const Bytes input(c.len, 0xab);
    EXPECT_EQ(sha.RequiredGas(input), c.sha) << c.len;
    EXPECT_EQ(ripemd.RequiredGas(input), c.ripemd) << c.len;
    EXPECT_EQ(identity.RequiredGas(input), c.identity) << c.len;
  }
}

TEST_F(ContractsTest, DigestKnownAnswers) {
  const struct {
    std::string input;
    std::string sha256, ripemd160;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
  };
  for (const auto& c : cases) {
    const PrecompiledOutput sha = sha256hash().Run(B(c.input));
    EXPECT_FALSE(sha.err);
    EXPECT_EQ(Hex(sha.output), c.sha256);
    const PrecompiledOutput ripemd = ripemd160hash().Run(B(c.input));
    EXPECT_FALSE(ripemd.err);
    // The 20-byte digest is returned as a 32-byte word with 12 zero bytes, 24 hex digits, in
    // front.
    EXPECT_EQ(Hex(ripemd.output), std::string(24, '0') + c.ripemd160);
  }
}

// Every length up to a few blocks, against OpenSSL's one-shot digest.
TEST_F(ContractsTest, DigestsMatchOneShot) {
  // A fixed seed, so a failing length fails again on the next run.
  std::mt19937_64 rng(7);
  Bytes input;
  // Running through every length crosses each point where the digests' padding spills into another
  // 64-byte block.
  for (size_t len = 0; len <= 300; ++len) {
    input.resize(len);
    for (auto& b : input) b = static_cast<uint8_t>(rng());
    // Large enough for either digest; RIPEMD-160 fills the first 20 bytes.
    uint8_t want[32];
    unsigned n = 0;
    ASSERT_EQ(EVP_Digest(input.data(), len, want, &n, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(sha256hash().Run(input).output, Bytes(want, want + 32)) << len;
    EVP_MD* ripemd = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    ASSERT_EQ(EVP_Digest(input.data(), len, want, &n, ripemd, nullptr), 1);
    EVP_MD_free(ripemd);
    Bytes padded(32, 0);
    std::copy_n(want, 20, padded.begin() + 12);
    EXPECT_EQ(ripemd160hash().Run(input).output, padded) << len;
  }
}

// Each thread hashes through a digest context of its own: answers computed
// on four threads at once equal those of one.
TEST_F(ContractsTest, DigestsOnThreads) {
  std::vector<Bytes> inputs;
  std::vector<Bytes> want;
  for (size_t i = 0; i < 64; ++i) {
    inputs.push_back(Bytes(i * 13, static_cast<uint8_t>(i)));
    // Answers are stored in pairs, SHA-256 of input k at 2k and RIPEMD-160 at 2k + 1; the threads
    // rely on this layout. They are computed before any thread starts.
    want.push_back(sha256hash().Run(inputs.back()).output);
    want.push_back(ripemd160hash().Run(inputs.back()).output);
  }
  // Atomic because all four threads may count a mismatch at once.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while threads run. The
    // vectors are captured by reference and are only read.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < inputs.size(); ++i) {
          // Threads start 16 inputs apart, so they tend to hash different messages at the same
          // moment. State shared between them would then show up as wrong digests.
          const size_t k = (i + t * 16) % inputs.size();
          if (sha256hash().Run(inputs[k]).output != want[2 * k]) ++wrong;
          if (ripemd160hash().Run(inputs[k]).output != want[2 * k + 1]) ++wrong;
        }
      }
    });
  }
  // Joining comes first so that the count is final and no thread outlives the vectors it refers
  // to.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The output is the caller's return data: it must not follow later writes
// to the memory the input came from.
TEST_F(ContractsTest, IdentityReturnsACopy) {
  Bytes memory = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::span<const uint8_t> input(memory.data() + 2, 4);
  const PrecompiledOutput out = dataCopy().Run(input);
  EXPECT_FALSE(out.err);
  ASSERT_EQ(out.output, (Bytes{3, 4, 5, 6}));
  // Overwrites the source; an output that was a view would now read 0xee.
  std::fill(memory.begin(), memory.end(), 0xee);
  EXPECT_EQ(out.output, (Bytes{3, 4, 5, 6}));
  EXPECT_TRUE(dataCopy().Run({}).output.empty());
}

// hash | v-word | r | s
Bytes EcrecoverInput(std::span<const uint8_t> hash, std::span<const uint8_t> sig) {
  Bytes in(128, 0);
  std::copy_n(hash.begin(), 32, in.begin());
  // The recovery id, 0 or 1, becomes 27 or 28 in the last byte of the 32-byte v-word, whose other
  // bytes stay zero. r and s then fill bytes 64 to 127 as they stand in the signature.
  in[63] = static_cast<uint8_t>(sig[64] + 27);
  std::copy_n(sig.begin(), 64, in.begin() + 64);
  return in;
}

TEST_F(ContractsTest, Ecrecover) {
  auto [key, err] =
      crypto::HexToECDSA("b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
  ASSERT_FALSE(err);
  const common::Address signer = crypto::PubkeyToAddress(key.Public);
  Bytes want(32, 0);
  // The recovered address comes back as a 32-byte word, 12 zero bytes and then the 20 of the
  // address.
  std::copy_n(signer.data(), 20, want.begin() + 12);

  const auto hash = crypto::Keccak256("precompiled");
  auto [sig, serr] = crypto::Sign(hash, key);
  ASSERT_FALSE(serr);
  const Bytes valid = EcrecoverInput(hash, sig);

  // The same signature with s replaced by N - s and the recovery id flipped.
  Bytes highS = valid;
  // Negating s modulo the group order and flipping the recovery id gives a second signature that
  // recovers the same key. The contract must accept it even though s is then in the upper half of
  // the range.
  const BigInt s = BigInt::FromBytes(std::span<const uint8_t>(valid.data() + 96, 32));
  (crypto::secp256k1N() - s).FillBytes(std::span<uint8_t>(highS.data() + 96, 32));
  highS[63] = valid[63] == 27 ? 28 : 27;

  // Bytes 32 and 62 are the first and the last-but-one of the v-word. A stray bit in either must
  // stop recovery although the final byte is still valid.
  Bytes stray32 = valid, stray62 = valid;
  stray32[32] = 1;
  stray62[62] = 0x80;
  Bytes v29 = valid;
  v29[63] = 29;
  Bytes v0 = valid;
  v0[63] = 0;
  Bytes rZero = valid;
  std::fill(rZero.begin() + 64, rZero.begin() + 96, 0);
  Bytes longer = valid;
  // Bytes past 128 are ignored, so this filler must not change the answer.
  longer.resize(200, 0xff);

  const struct {
    const char* name;
    const Bytes& input;
    bool recovers;
  } cases[] = {
      {"valid", valid, true},
      {"high s", highS, true},
      {"extra input", longer, true},
      {"stray byte 32", stray32, false},
      {"stray byte 62", stray62, false},
      {"v-word 29", v29, false},
      {"v-word 0", v0, false},
      {"r zero", rZero, false},
  };
  for (const auto& c : cases) {
    const PrecompiledCall r = Call(ecrecover(), c.input, 5000);
    EXPECT_FALSE(r.err) << c.name;
    // The price is 3000 whether or not a key is recovered. A bad signature is no error: the call
    // succeeds with empty output.
    EXPECT_EQ(r.gasLeft, 2000u) << c.name;
    EXPECT_EQ(r.output, c.recovers ? want : Bytes()) << c.name;
  }
  EXPECT_TRUE(ecrecover().Run({}).output.empty());
}

// A signature whose s ends in zero bytes still recovers when the input stops
// before them: the missing bytes read as zero.
TEST_F(ContractsTest, EcrecoverShortInput) {
  auto [key, err] =
      crypto::HexToECDSA("289c2857d4598e37fb9647507e47a309d6133539bf21a8b9cb6df88fd5232032");
  ASSERT_FALSE(err);
  const common::Address signer = crypto::PubkeyToAddress(key.Public);
  // About one signature in 256 ends in a zero byte, so the loop signs new messages until it meets
  // one.
  for (uint32_t i = 0;; ++i) {
    const auto hash = crypto::Keccak256("short", std::to_string(i));
    auto [sig, serr] = crypto::Sign(hash, key);
    ASSERT_FALSE(serr);
    if (sig[63] != 0) continue;
    Bytes in = EcrecoverInput(hash, sig);
    // Drops byte 127, the last of s, which is known to be zero here. Reading it back as zero
    // therefore gives the same signature.
    in.resize(127);
    const Bytes before = in;
    const PrecompiledOutput out = ecrecover().Run(in);
    ASSERT_EQ(out.output.size(), 32u);
    EXPECT_EQ(std::memcmp(out.output.data() + 12, signer.data(), 20), 0);
    // The padding must happen in a copy, not in the caller's bytes.
    EXPECT_EQ(in, before);
    break;
  }
}

// The input of the compression function's published examples: h the
// BLAKE2b-512 start state, m = "abc", t = (3, 0).
Bytes Blake2FInput(uint32_t rounds, uint8_t final) {
  // The layout is 4 bytes of rounds, 64 of h, 128 of m, 16 of t and 1 flag, 213 in all. The round
  // count is big-endian, while the 64-bit words are little-endian.
  Bytes in = {uint8_t(rounds >> 24), uint8_t(rounds >> 16), uint8_t(rounds >> 8), uint8_t(rounds)};
  auto put = [&](uint64_t w) {
    for (int i = 0; i < 8; ++i) in.push_back(uint8_t(w >> (8 * i)));
  };
  for (size_t i = 0; i < 8; ++i) put(crypto::blake2b::iv[i] ^ (i == 0 ? 0x01010040 : 0));
  in.push_back('a');
  in.push_back('b');
  in.push_back('c');
  // Extends the three message bytes to a full 128-byte block of zeros, ending at offset 196 where
  // the counter begins.
  in.resize(68 + 128, 0);
  put(3);
  put(0);
  in.push_back(final);
  return in;
}

TEST_F(ContractsTest, Blake2FVectorsOnEveryImplementation) {
  // Zero rounds leave the start words mixed with the counter and the flag.
  Bytes zeroRounds;
  for (size_t i = 0; i < 8; ++i) {
    // The working state starts as h followed by the iv, and the output is h xor both halves. With
    // no rounds h cancels out, leaving the iv with the counter's low word, 3, mixed into word 4
    // and the final flag inverting word 6.
    uint64_t w = crypto::blake2b::iv[i] ^ (i == 4 ? 3 : 0) ^ (i == 6 ? ~uint64_t{0} : 0);
    for (int j = 0; j < 8; ++j) zeroRounds.push_back(uint8_t(w >> (8 * j)));
  }
  // Guards the derived answer itself by checking its first word, iv[0] in little-endian order.
  ASSERT_EQ(Hex(zeroRounds).substr(0, 16), "08c9bcf367e6096a");
  const struct {
    uint32_t rounds;
    uint8_t final;
    std::string want;
  } cases[] = {
      {12, 1,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {0, 1, Hex(zeroRounds)},
      {1, 1,
       "b63a380cb2897d521994a85234ee2c181b5f844d2c624c002677e9703449d2fb"
       "a551b3a8333bcdf5f2f7e08993d53923de3d64fcc68c034e717b9293fed7a421"},
      {12, 0,
       "75ab69d3190a562c51aef8d88f1c2775876944407270c42c9844252c26d28752"
       "98743e7f6d5ea2f2d3e8d226039cd31b4e426ac4f2d3d666a610c2116fde4735"},
  };
  namespace b2 = crypto::blake2b;
  for (b2::Implementation impl : b2::kImplementations) {
    if (!b2::Supported(impl)) continue;
    // Changes the choice for the whole process. The checks in this loop are EXPECTs, so a failure
    // still reaches the Init call that chooses again.
    b2::ForceImplementation(impl);
    for (const auto& c : cases) {
      const Bytes in = Blake2FInput(c.rounds, c.final);
      const PrecompiledCall r = Call(blake2F(), in, 100);
      EXPECT_FALSE(r.err);
      // One gas per round: 12 rounds leave 88 of the 100.
      EXPECT_EQ(r.gasLeft, 100 - c.rounds);
      EXPECT_EQ(Hex(r.output), c.want) << b2::Name(impl) << " rounds " << c.rounds;
    }
  }
  b2::Init();
}

TEST_F(ContractsTest, Blake2FBadInput) {
  // Four different bytes, so a round count read in the wrong order would give a different price.
  const Bytes good = Blake2FInput(0x01020304, 1);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes longer = good;
  longer.push_back(0);
  Bytes flag2 = Blake2FInput(7, 1);
  flag2.back() = 2;
  Bytes flagFF = Blake2FInput(7, 1);
  flagFF.back() = 0xff;
  EXPECT_EQ(blake2F().RequiredGas(good), 0x01020304u);
  const struct {
    const char* name;
    // The empty case binds a temporary here. Brace initialization of an aggregate keeps it alive
    // as long as the array; adding a constructor to the struct would not.
    const Bytes& input;
    const FixedError& err;
    // A wrong length is priced at 0, so the call reaches Run and fails there with all 1000 gas
    // left. A bad flag is found after its 7 rounds have been charged.
    uint64_t price;
  } cases[] = {
      {"212 bytes", shorter, errBlake2FInvalidInputLength, 0},
      {"214 bytes", longer, errBlake2FInvalidInputLength, 0},
      {"empty", Bytes(), errBlake2FInvalidInputLength, 0},
      {"flag 2", flag2, errBlake2FInvalidFinalFlag, 7},
      {"flag 255", flagFF, errBlake2FInvalidFinalFlag, 7},
  };
  for (const auto& c : cases) {
    const PrecompiledCall r = Call(blake2F(), c.input, 1000);
    EXPECT_TRUE(r.err == c.err) << c.name << ": " << r.err.Message();
    EXPECT_TRUE(r.output.empty()) << c.name;
    EXPECT_EQ(r.gasLeft, 1000 - c.price) << c.name;
  }
  EXPECT_EQ(errBlake2FInvalidInputLength.Text(), "invalid input length");
  EXPECT_EQ(errBlake2FInvalidFinalFlag.Text(), "invalid final flag");
}

// Too little gas: no output, the out-of-gas error, and the gas kept; exactly
// enough runs and leaves nothing.
TEST_F(ContractsTest, ShortfallKeepsTheGas) {
  const Bytes input(40, 1);
  const Bytes blake = Blake2FInput(12, 1);
  // 64-byte base and modulus, a one-byte exponent: 1433 gas.
  Bytes modexp(96 + 129, 0xfe);
  // Clears the three length fields, whose low bytes are then set at 31, 63 and 95. The body keeps
  // its 0xfe filler except for the exponent byte, which follows the 64-byte base at offset 96 +
  // 64.
  std::fill_n(modexp.begin(), 96, 0);
  modexp[31] = 64;
  modexp[63] = 1;
  modexp[95] = 64;
  modexp[96 + 64] = 0xff;
  const struct {
    uint8_t n;
    const Bytes& input;
  } cases[] = {{1, input}, {2, input}, {3, input},   {4, input}, {5, modexp},
               {6, input}, {7, input}, {8, Bytes()}, {9, blake}};
  for (const auto& c : cases) {
    const PrecompiledContract* p = PrecompiledContractsIstanbul().Lookup(AddressOf(c.n));
    ASSERT_NE(p, nullptr);
    const uint64_t price = p->RequiredGas(c.input);
    // Stops the test on a zero price, since price - 1 would wrap to the largest 64-bit value and
    // the shortfall call would have ample gas.
    ASSERT_GT(price, 0u) << int(c.n);
    PrecompiledCall r = Call(*p, c.input, price - 1);
    EXPECT_TRUE(r.err == ErrOutOfGas) << int(c.n);
    EXPECT_TRUE(r.output.empty()) << int(c.n);
    EXPECT_EQ(r.gasLeft, price - 1) << int(c.n);
    r = Call(*p, c.input, price);
    // Excludes just the out-of-gas error, because a contract may still reject this filler input
    // for reasons of its own. The gas is spent either way.
    EXPECT_FALSE(r.err == ErrOutOfGas) << int(c.n);
    EXPECT_EQ(r.gasLeft, 0u) << int(c.n);
  }
}

}  // namespace
}  // namespace state::core::vm
