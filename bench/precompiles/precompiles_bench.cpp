// The precompiled contracts, each beside the library call it wraps: recovery
// against libsecp256k1 and Keccak-256 called directly, the digests against
// OpenSSL's one-shot digest, modexp against mpz_powm on ready numbers, the
// compression function against libb2 hashing one block. The alt_bn128
// contracts have no library to stand beside (Debian packages none for this
// curve); their bound is a loop of as many field multiplications as they make,
// counted in a build with -DSTATE_BN256_COUNT_MULS=ON, which then checks the
// counts.
#include <benchmark/benchmark.h>
#include <blake2.h>
#include <gmp.h>
#include <openssl/evp.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <random>
#include <vector>

#include "bench/bn256_field/precheck.h"
#include "core/vm/contracts.h"
#include "core/vm/init.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/bn256/bn256.h"
#include "crypto/bn256/constants.h"
#include "crypto/bn256/gfp.h"
#include "crypto/crypto.h"
#include "crypto/keccak/keccak.h"
#include "crypto/secp256k1/secp256k1.h"

namespace {

namespace vm = state::core::vm;
namespace bn = state::crypto::bn256;
using Bytes = std::vector<uint8_t>;
using state::common::math::BigInt;

// Runs each precompiled contract on input prepared before the timed loop, and the matching library
// or field work in its _peer. The libraries and contracts must be initialized first, so the
// fixtures or the benchmarks call this function; its local static makes repeated calls harmless.
// Recovery, ModExpOperands and Bn256Inputs lay their bytes out as the contracts parse them. The
// curve benchmarks go through RunContract, which checks the expected multiplication count before
// timing, while MulChain performs that same count for the peers.
void InitOnce() {
  static const bool done = [] {
    state::crypto::secp256k1::Init();
    state::crypto::Init();
    state::crypto::blake2b::Init();
    bn::Init();
    vm::Init();
    return true;
  }();
  (void)done;
}

Bytes Random(size_t n, uint64_t seed) {
  // A fixed seed gives the same bytes on each call, which is how a contract and its peer get equal
  // operands without sharing them.
  std::mt19937_64 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A valid recovery input: hash | v-word | r | s.
struct Recovery {
  // Starts as zeros because v is a 32-byte big-endian word in bytes 32 to 63, of which only the
  // last is set.
  Bytes input = Bytes(128, 0);
  Recovery() {
    InitOnce();
    auto [key, err] = state::crypto::HexToECDSA(
        "b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
    const auto hash = state::crypto::Keccak256("bench");
    auto [sig, serr] = state::crypto::Sign(hash, key);
    std::copy(hash.begin(), hash.end(), input.begin());
    // Sign puts the recovery id in byte 64, while the contract expects it raised by 27: id 1 is
    // stored as 28. The peer subtracts 27 again.
    input[63] = static_cast<uint8_t>(sig[64] + 27);
    std::copy_n(sig.begin(), 64, input.begin() + 64);
  }
};

void BM_Ecrecover(benchmark::State& st) {
  static const Recovery r;
  const vm::ecrecover c;
  for (auto _ : st) {
    vm::PrecompiledOutput out = c.Run(r.input);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Ecrecover_peer(benchmark::State& st) {
  static const Recovery r;
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  for (auto _ : st) {
    secp256k1_ecdsa_recoverable_signature sig;
    secp256k1_pubkey pub;
    uint8_t out[65];
    // In and out value: the library needs the buffer size here on entry and replaces it with the
    // length written.
    size_t len = sizeof out;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, r.input.data() + 64,
                                                             r.input[63] - 27) ||
        !secp256k1_ecdsa_recover(ctx, &pub, &sig, r.input.data())) {
      st.SkipWithError("recovery failed");
      break;
    }
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    // The uncompressed form is a one-byte prefix and then X and Y; the hash covers only those 64
    // bytes.
    auto digest = state::crypto::keccak::Keccak256(std::span<const uint8_t>(out + 1, 64));
    benchmark::DoNotOptimize(digest);
  }
  secp256k1_context_destroy(ctx);
}

template <class Contract>
void BM_Digest(benchmark::State& st) {
  InitOnce();
  const Bytes in = Random(st.range(0), 1);
  const Contract c;
  for (auto _ : st) {
    vm::PrecompiledOutput out = c.Run(in);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

void DigestPeer(benchmark::State& st, const char* name) {
  // Fetched once before the loop, so the search for the algorithm by name is not timed. A fetched
  // digest is owned by the caller and is freed below.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  const Bytes in = Random(st.range(0), 1);
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : st) {
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  st.SetBytesProcessed(st.iterations() * st.range(0));
}

void BM_Sha256(benchmark::State& st) { BM_Digest<vm::sha256hash>(st); }
void BM_Sha256_peer(benchmark::State& st) { DigestPeer(st, "SHA256"); }
void BM_Ripemd160(benchmark::State& st) { BM_Digest<vm::ripemd160hash>(st); }
void BM_Ripemd160_peer(benchmark::State& st) { DigestPeer(st, "RIPEMD160"); }

// Base, exponent and modulus of n bytes each, the modulus odd with its top
// bit set.
struct ModExpOperands {
  Bytes base, exp, mod, input;
  explicit ModExpOperands(size_t n)
      : base(Random(n, 2)), exp(Random(n, 3)), mod(Random(n, 4)), input(96, 0) {
    // The top bit keeps the modulus at its full n bytes, and the low bit makes it odd, which lets
    // GMP use its faster Montgomery reduction. Both index the array, so n must be at least 1.
    mod[0] |= 0x80;
    mod[n - 1] |= 1;
    // Writes the three length words, each holding n in 32 bytes: f = 1 fills bytes 32 to 63. The
    // operands follow, so n = 32 gives 96 + 96 = 192 bytes.
    for (int f = 0; f < 3; ++f)
      BigInt(static_cast<unsigned long>(n))
          .FillBytes(std::span<uint8_t>(input.data() + 32 * f, 32));
    for (const Bytes* b : {&base, &exp, &mod}) input.insert(input.end(), b->begin(), b->end());
  }
};

void BM_ModExp(benchmark::State& st) {
  InitOnce();
  const ModExpOperands ops(st.range(0));
  const vm::bigModExp c;
  for (auto _ : st) {
    vm::PrecompiledOutput out = c.Run(ops.input);
    benchmark::DoNotOptimize(out);
  }
}

void BM_ModExp_peer(benchmark::State& st) {
  const ModExpOperands ops(st.range(0));
  // Converted ahead of the loop, so the peer times the exponentiation alone, while the contract
  // also parses its input.
  const BigInt b = BigInt::FromBytes(ops.base), e = BigInt::FromBytes(ops.exp),
               m = BigInt::FromBytes(ops.mod);
  mpz_t r;
  mpz_init(r);
  for (auto _ : st) {
    mpz_powm(r, b.mpz().get_mpz_t(), e.mpz().get_mpz_t(), m.mpz().get_mpz_t());
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
}

void BM_Blake2F(benchmark::State& st) {
  InitOnce();
  // 213 bytes are 4 for the round count, 64 of state, 128 of message, 16 of offset counters and 1
  // final flag.
  Bytes in = Random(213, 5);
  in[0] = in[1] = in[2] = 0;
  // The round count is big-endian, so bytes 0, 0, 0, 12 ask for 12 rounds, the number BLAKE2b
  // uses.
  in[3] = 12;
  // The flag may only be 0 or 1; the random byte it replaces could make the contract reject the
  // input.
  in[212] = 1;
  const vm::blake2F c;
  for (auto _ : st) {
    vm::PrecompiledOutput out = c.Run(in);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Blake2F_peer(benchmark::State& st) {
  // Exactly one BLAKE2b block, so the hash makes a single compression, as the contract does.
  const Bytes in = Random(128, 5);
  uint8_t out[64];
  for (auto _ : st) {
    ::blake2b(out, in.data(), nullptr, sizeof out, in.size(), 0);
    benchmark::DoNotOptimize(out);
  }
}

// alt_bn128 inputs of the sizes the conformance tests use most: two points to
// add, a point and a full-width scalar, two pairs whose pairings cancel.
struct Bn256Inputs {
  Bytes add, mul, pairing;
  Bn256Inputs() {
    InitOnce();
    bn::G1 p, q, neg;
    p.ScalarBaseMult(BigInt(0x1234567));
    q.ScalarBaseMult(BigInt(0x7654321));
    // With the same second point t, the pairings of p and -p multiply to one, so the contract must
    // answer true.
    neg.Neg(p);
    bn::G2 t;
    t.ScalarBaseMult(*BigInt::FromString("9f2e8d7c6b5a49382716051a2b3c4d5e6f7081", 16));
    auto pm = p.Marshal(), qm = q.Marshal(), nm = neg.Marshal();
    auto tm = t.Marshal();
    add.assign(pm.begin(), pm.end());
    add.insert(add.end(), qm.begin(), qm.end());
    mul.assign(pm.begin(), pm.end());
    const Bytes k = Random(32, 6);
    mul.insert(mul.end(), k.begin(), k.end());
    // Each pair is a 64-byte first point and a 128-byte second point, so two pairs make 384 bytes.
    for (const auto* g1 : {&pm, &nm}) {
      pairing.insert(pairing.end(), g1->begin(), g1->end());
      pairing.insert(pairing.end(), tm.begin(), tm.end());
    }
  }
};

const Bn256Inputs& Bn() {
  // Allocated once and never deleted, so the inputs stay valid until the process ends.
  static const Bn256Inputs* in = new Bn256Inputs();
  return *in;
}

// Each count is used twice, as the expected value in Precheck and as the length of the peer's
// loop. They go with the points and scalar above; changing those or the curve arithmetic can shift
// them.
constexpr int kAddMuls = 406;
constexpr int kMulMuls = 2795;
constexpr int kPairingMuls = 63144;

template <class F>
void RunContract(benchmark::State& st, int muls, F&& run) {
  Bn();  // built outside the counted call
  // The output vector is the contract's only allocation.
  if (!bn::Precheck(st, muls, run, /*mayAllocate=*/true)) return;
  for (auto _ : st) run();
}

void MulChain(benchmark::State& st, int muls) {
  bn::gfP c = bn::newGFp(0x123456789abcdef), b = bn::newGFp(-987654321);
  for (auto _ : st) {
    // Each product is the input of the next, so the multiplications cannot overlap and the loop
    // measures their latency in sequence.
    for (int i = 0; i < muls; ++i) bn::gfpMul(c, c, b);
    benchmark::DoNotOptimize(c);
  }
}

void BM_Bn256Add(benchmark::State& st) {
  RunContract(st, kAddMuls, [] {
    vm::PrecompiledOutput out = vm::runBn256Add(Bn().add);
    benchmark::DoNotOptimize(out);
  });
}
void BM_Bn256Add_peer(benchmark::State& st) { MulChain(st, kAddMuls); }

void BM_Bn256ScalarMul(benchmark::State& st) {
  RunContract(st, kMulMuls, [] {
    vm::PrecompiledOutput out = vm::runBn256ScalarMul(Bn().mul);
    benchmark::DoNotOptimize(out);
  });
}
void BM_Bn256ScalarMul_peer(benchmark::State& st) { MulChain(st, kMulMuls); }

void BM_Bn256Pairing(benchmark::State& st) {
  RunContract(st, kPairingMuls, [&st] {
    vm::PrecompiledOutput out = vm::runBn256Pairing(Bn().pairing);
    // Checked in every run, so a wrong pairing result is reported as an error and not as a timing.
    if (out.output != Bytes(vm::true32Byte.begin(), vm::true32Byte.end())) {
      st.SkipWithError("wrong answer");
    }
    benchmark::DoNotOptimize(out);
  });
}
void BM_Bn256Pairing_peer(benchmark::State& st) { MulChain(st, kPairingMuls); }

BENCHMARK(BM_Ecrecover);
BENCHMARK(BM_Ecrecover_peer);
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1024);
BENCHMARK(BM_Sha256_peer)->Arg(64)->Arg(1024);
BENCHMARK(BM_Ripemd160)->Arg(64)->Arg(1024);
BENCHMARK(BM_Ripemd160_peer)->Arg(64)->Arg(1024);
// Operand sizes in bytes, so these are 256, 1024 and 2048-bit numbers.
BENCHMARK(BM_ModExp)->Arg(32)->Arg(128)->Arg(256);
BENCHMARK(BM_ModExp_peer)->Arg(32)->Arg(128)->Arg(256);
BENCHMARK(BM_Blake2F);
BENCHMARK(BM_Blake2F_peer);
BENCHMARK(BM_Bn256Add);
BENCHMARK(BM_Bn256Add_peer);
BENCHMARK(BM_Bn256ScalarMul)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bn256ScalarMul_peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bn256Pairing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bn256Pairing_peer)->Unit(benchmark::kMicrosecond);

}  // namespace
