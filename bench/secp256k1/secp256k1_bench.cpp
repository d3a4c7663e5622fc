// The signature wrappers against the same library calls made directly, and
// sender recovery on several threads sharing the one context.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <thread>
#include <vector>

#include "crypto/secp256k1/secp256k1.h"

namespace {

namespace s = state::crypto::secp256k1;
using Bytes = std::vector<uint8_t>;

// Makes one message, key, signature and public key, and runs recovery, signing and verification on
// them through the wrappers and through direct library calls. All benchmarks read the same Fixture
// through F() and change nothing in it, which lets the recovery runs share it between threads. The
// direct runs repeat the parse and serialize steps around each operation, so that both sides start
// from and end with plain bytes.
struct Fixture {
  Bytes msg = Bytes(32, 0x5a);
  Bytes seckey;
  Bytes sig;                     // 65 bytes
  Bytes pubkey;                  // 65 bytes
  const secp256k1_context* raw;  // a context of the peer's own

  Fixture() {
    seckey.resize(32);
    // Gives 1, 8, 15 up to 218, so no value wraps in a byte.
    for (size_t i = 0; i < 32; ++i) seckey[i] = static_cast<uint8_t>(i * 7 + 1);
    sig = s::Sign(msg, seckey).first;
    // Recovered from the signature just made, so the signing has to come first.
    pubkey = s::RecoverPubkey(msg, sig).first;
    raw = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  }
};

const Fixture& F() {
  // Initialization of a local static is thread-safe: when several benchmark threads arrive
  // together, one builds it and the others wait. It is never deleted, so nothing is torn down at
  // exit.
  static const Fixture* f = new Fixture();
  return *f;
}

void BM_RecoverPubkey(benchmark::State& st) {
  const Fixture& f = F();
  for (auto _ : st) {
    auto r = s::RecoverPubkey(f.msg, f.sig);
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_RecoverPubkey_peer(benchmark::State& st) {
  const Fixture& f = F();
  for (auto _ : st) {
    secp256k1_ecdsa_recoverable_signature sig;
    secp256k1_pubkey key;
    unsigned char out[65];
    size_t outlen = sizeof out;
    // Each step runs just when the one before returned 1. Parsing takes 64 bytes of R and S, with
    // the recovery id passed separately from byte 64.
    int ok =
        secp256k1_ecdsa_recoverable_signature_parse_compact(f.raw, &sig, f.sig.data(), f.sig[64]) &&
        secp256k1_ecdsa_recover(f.raw, &key, &sig, f.msg.data()) &&
        secp256k1_ec_pubkey_serialize(f.raw, out, &outlen, &key, SECP256K1_EC_UNCOMPRESSED);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_Sign(benchmark::State& st) {
  const Fixture& f = F();
  for (auto _ : st) {
    auto r = s::Sign(f.msg, f.seckey);
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_Sign_peer(benchmark::State& st) {
  const Fixture& f = F();
  for (auto _ : st) {
    secp256k1_ecdsa_recoverable_signature sig;
    unsigned char out[65];
    int recid = 0;
    int ok = secp256k1_ec_seckey_verify(f.raw, f.seckey.data()) &&
             secp256k1_ecdsa_sign_recoverable(f.raw, &sig, f.msg.data(), f.seckey.data(),
                                              secp256k1_nonce_function_rfc6979, nullptr) &&
             secp256k1_ecdsa_recoverable_signature_serialize_compact(f.raw, out, &recid, &sig);
    // The compact form holds 64 bytes and the id comes back apart, so it is appended to give the
    // 65-byte layout of Fixture::sig.
    out[64] = static_cast<unsigned char>(recid);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_VerifySignature(benchmark::State& st) {
  const Fixture& f = F();
  // Verification against a known key takes R and S alone, so the recovery id is cut off.
  std::span<const uint8_t> rs(f.sig.data(), 64);
  for (auto _ : st) benchmark::DoNotOptimize(s::VerifySignature(f.pubkey, f.msg, rs));
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_VerifySignature_peer(benchmark::State& st) {
  const Fixture& f = F();
  for (auto _ : st) {
    secp256k1_ecdsa_signature sig;
    secp256k1_pubkey key;
    // Reads the first 64 bytes of sig; the trailing recovery id plays no part.
    int ok = secp256k1_ecdsa_signature_parse_compact(f.raw, &sig, f.sig.data()) &&
             secp256k1_ec_pubkey_parse(f.raw, &key, f.pubkey.data(), f.pubkey.size()) &&
             secp256k1_ecdsa_verify(f.raw, &sig, f.msg.data(), &key);
    benchmark::DoNotOptimize(ok);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void Threads(benchmark::internal::Benchmark* b) {
  for (int t : {1, 2, 4, 8}) b->Threads(t);
  int all = static_cast<int>(std::thread::hardware_concurrency());
  // Adds a run on all hardware threads when that exceeds the fixed counts: 16 gives 1, 2, 4, 8,
  // 16. With 8 or fewer, or 0 for unknown, no run is added or repeated.
  if (all > 8) b->Threads(all);
  // Rates over wall time show how throughput scales with the threads.
  b->UseRealTime();
}

BENCHMARK(BM_RecoverPubkey)->Apply(Threads);
BENCHMARK(BM_RecoverPubkey_peer)->Apply(Threads);
BENCHMARK(BM_Sign);
BENCHMARK(BM_Sign_peer);
BENCHMARK(BM_VerifySignature);
BENCHMARK(BM_VerifySignature_peer);

}  // namespace
