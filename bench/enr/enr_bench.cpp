// Reading a node record from the wire and making a node of it (decoding,
// the "v4" signature check and the node ID) against its bound: the same
// Keccak-256, verification and key decompression calls on ready inputs in a
// bare loop. Counter: allocations per operation (the record's own: its
// encoding, its pair block and index, and the node).
#include <benchmark/benchmark.h>

#include <string_view>

#include "bench/support/alloc_run.h"
#include "common/base64/base64.h"
#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"
#include "p2p/enode/node.h"
#include "p2p/enode/schemes.h"

namespace {

using namespace state;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kExample =
    "-IS4QHCYrYZbAKWCBRlAy5zzaDZXJBGkcnh4MHcBFZntXNFrdvJjX04jRzjzCBOonrkTfj499SZuOh8R33Ls8RRcy5wB"
    "gmlkgnY0gmlwhH8AAAGJc2VjcDI1NmsxoQPKY0yuDUmstAHYpMa2_oxVtw0RW_QAdpzBQA8yWM0xOIN1ZHCCdl8";

struct Fixture {
  Bytes raw;      // the example record
  Bytes content;  // its signed content [seq, k1, v1, ...]
  Bytes sig;      // R || S
  Bytes key;      // the 33-byte compressed key

  Fixture() {
    crypto::Init();
    p2p::enode::Init();
    raw = common::base64::RawURLDecode(kExample).first;
    p2p::enr::Record r;
    if (rlp::DecodeBytes(raw, &r)) abort();
    std::vector<rlp::RawValue> el;
    r.AppendElements(el);
    content = rlp::EncodeToBytes(el).first;
    sig = *r.Signature();
    std::vector<uint8_t> k;
    if (r.Load(p2p::enr::generic<std::vector<uint8_t>>{"secp256k1", &k})) abort();
    key = k;
  }
};

const Fixture& F() {
  static const Fixture* f = new Fixture();
  return *f;
}

void BM_DecodeAndNew(benchmark::State& st) {
  const Fixture& f = F();
  bench::RunCountingAllocations(st, [&] {
    p2p::enr::Record r;
    if (rlp::DecodeBytes(f.raw, &r)) abort();
    auto [n, err] = p2p::enode::New(p2p::enode::ValidSchemes(), std::move(r));
    if (err) abort();
    benchmark::DoNotOptimize(n);
  });
}

void BM_DecodeAndNew_peer(benchmark::State& st) {
  const Fixture& f = F();
  bench::RunCountingAllocations(st, [&] {
    crypto::keccak::Digest256 digest = crypto::Keccak256(f.content);
    if (!crypto::VerifySignature(f.key, digest, f.sig)) abort();
    auto full = crypto::secp256k1::DecompressPubkeyBytes(f.key);
    if (!full) abort();
    crypto::keccak::Digest256 id =
        crypto::Keccak256(std::span<const uint8_t>(full->data() + 1, 64));
    benchmark::DoNotOptimize(id);
  });
}

BENCHMARK(BM_DecodeAndNew);
BENCHMARK(BM_DecodeAndNew_peer);

}  // namespace
