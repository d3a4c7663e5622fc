// Keccak-256 against OpenSSL's SHA3-256 (the same permutation with another
// domain byte) on short, one-block and large inputs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "crypto/keccak/keccak.h"

namespace {

using state::crypto::keccak::Keccak256;

// Hashes one buffer of a fixed byte per iteration, once with Keccak256 and once with OpenSSL, and
// reports bytes per second for both.
void BM_Keccak256(benchmark::State& st) {
  std::vector<uint8_t> in(static_cast<size_t>(st.range(0)), 0x5a);
  for (auto _ : st) {
    auto d = Keccak256(in);
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Keccak256_peer(benchmark::State& st) {
  std::vector<uint8_t> in(static_cast<size_t>(st.range(0)), 0x5a);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha3_256();
  unsigned char out[32];
  unsigned int n = 0;
  for (auto _ : st) {
    // Starts a new digest on the reused context, so allocating the context stays outside the loop.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

// 136 bytes fill the whole rate of the sponge, so the padding needs a second block: two
// permutations, against one for 32 bytes.
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(136)->Arg(1 << 20);
BENCHMARK(BM_Keccak256_peer)->Arg(32)->Arg(136)->Arg(1 << 20);

}  // namespace
