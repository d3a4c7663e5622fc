// Sender recovery through Sender on fresh transactions (empty caches), on 1
// to 8 threads, against the raw library calls on the same signing hashes;
// and Hash() of a fresh transaction against Keccak-256 of its encoding.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <memory>
#include <vector>

#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"

namespace {

namespace t = state::core::types;
namespace crypto = state::crypto;
using Bytes = std::vector<uint8_t>;

// Signs a fixed set of transactions once, then times sender recovery and transaction hashing on
// them. The runs through Transaction draw unused objects from FreshTxs, because a result cached in
// an object would turn a second call into a lookup. The peer runs work on bytes prepared in
// Fixture (signatures, signing hashes, encodings), so they time the cryptography without building
// or encoding a transaction.
constexpr size_t kContents = 64;  // distinct signed transactions
// Four copies of each of the 64 contents.
constexpr size_t kBatch = 256;  // fresh transactions made per untimed refill

// The four vectors run in parallel: index i is the same transaction in each, and BM_Sender_peer
// relies on this when it pairs sigs[i] with sighashes[i].
struct Fixture {
  t::EIP155Signer signer{1};
  std::vector<t::txdata> contents;  // signed, EIP-155 chain 1
  std::vector<Bytes> encoded;       // their RLP forms
  std::vector<state::common::Hash> sighashes;
  std::vector<Bytes> sigs;  // R || S || recovery id
  const secp256k1_context* raw;  // a context of the peer's own

  Fixture() {
    auto key = crypto::HexToECDSA("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318")
                   .first;
    for (size_t i = 0; i < kContents; ++i) {
      t::txdata d;
      d.AccountNonce = i;
      d.Price = 20000000000ull;
      d.GasLimit = 60000;
      d.Recipient = state::common::Address(std::array<uint8_t, 20>{0xa0, static_cast<uint8_t>(i)});
      // A token transfer: selector, recipient word, amount word.
      d.Payload.assign(68, 0);
      // The 68 bytes are 4 + 32 + 32. Offsets 35 and 67 are the last bytes of the two words, so as
      // big-endian numbers they hold i + 1 and 100.
      d.Payload[0] = 0xa9;
      d.Payload[35] = static_cast<uint8_t>(i + 1);
      d.Payload[67] = 0x64;
      auto tx = t::SignTx(t::Transaction(std::move(d)), signer, key).first;
      contents.push_back(tx->Inner());
      encoded.push_back(state::rlp::EncodeToBytes(*tx).first);
      sighashes.push_back(signer.Hash(*tx));
      Bytes sig(65);
      auto [v, r, s] = tx->RawSignatureValues();
      r.FillBytes(std::span<uint8_t>(sig.data(), 32));
      s.FillBytes(std::span<uint8_t>(sig.data() + 32, 32));
      // EIP-155 sets V to chain id * 2 + 35 + recovery id, which is 37 or 38 on chain 1. The
      // constant 37 is tied to signer{1} and must change with it.
      sig[64] = static_cast<uint8_t>(v.Uint64() - 37);
      sigs.push_back(std::move(sig));
    }
    raw = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  }
};

const Fixture& F() {
  // Shared by all benchmark threads and built by the first to arrive; it is read-only from then
  // on.
  static const Fixture* f = new Fixture();
  return *f;
}

// Fresh transactions, handed out one per iteration; refilled untimed.
class FreshTxs {
 public:
  // The first batch is made here, before the timed loop starts.
  explicit FreshTxs(benchmark::State& st) : st_(st) { Refill(); }
  const t::Transaction& Next() {
    // Also frees the used batch while the clock is stopped. A reference from Next() is therefore
    // good until a later call refills, so callers must not hold on to it.
    if (next_ == txs_.size()) {
      st_.PauseTiming();
      Refill();
      st_.ResumeTiming();
    }
    return *txs_[next_++];
  }

 private:
  void Refill() {
    const Fixture& f = F();
    txs_.clear();
    for (size_t i = 0; i < kBatch; ++i) {
      // Built anew from the contents, so no copy carries over what an earlier run computed.
      txs_.push_back(std::make_unique<t::Transaction>(f.contents[i % kContents]));
    }
    next_ = 0;
  }

  benchmark::State& st_;
  std::vector<std::unique_ptr<t::Transaction>> txs_;
  size_t next_ = 0;
};

void BM_Sender(benchmark::State& st) {
  const Fixture& f = F();
  // Local to the call, so each thread draws from its own batch and no lock is needed.
  FreshTxs txs(st);
  for (auto _ : st) {
    auto r = t::Sender(f.signer, txs.Next());
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_Sender_peer(benchmark::State& st) {
  const Fixture& f = F();
  size_t i = 0;
  for (auto _ : st) {
    const Bytes& in = f.sigs[i];
    secp256k1_ecdsa_recoverable_signature sig;
    secp256k1_pubkey key;
    unsigned char pub[65];
    size_t publen = sizeof pub;
    int ok = secp256k1_ecdsa_recoverable_signature_parse_compact(f.raw, &sig, in.data(), in[64]) &&
             secp256k1_ecdsa_recover(f.raw, &key, &sig, f.sighashes[i].data()) &&
             secp256k1_ec_pubkey_serialize(f.raw, pub, &publen, &key, SECP256K1_EC_UNCOMPRESSED);
    // Skips the leading format byte of the uncompressed key and hashes the 64 bytes of X and Y,
    // the digest from which an Ethereum address is taken.
    auto d = crypto::keccak::Keccak256(std::span<const uint8_t>(pub + 1, 64));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(d);
    i = (i + 1) % kContents;
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_TxHash(benchmark::State& st) {
  FreshTxs txs(st);
  for (auto _ : st) {
    auto h = txs.Next().Hash();
    benchmark::DoNotOptimize(h);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void BM_TxHash_peer(benchmark::State& st) {
  const Fixture& f = F();
  size_t i = 0;
  for (auto _ : st) {
    // The encoding was made in Fixture, so the gap to BM_TxHash is what Hash() spends beyond
    // Keccak itself.
    auto d = crypto::keccak::Keccak256(f.encoded[i]);
    benchmark::DoNotOptimize(d);
    i = (i + 1) % kContents;
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

void Threads(benchmark::internal::Benchmark* b) {
  for (int n : {1, 2, 4, 8}) b->Threads(n);
  // Measures by wall time, so items per second reflect all threads together.
  b->UseRealTime();
}

BENCHMARK(BM_Sender)->Apply(Threads);
BENCHMARK(BM_Sender_peer)->Apply(Threads);
BENCHMARK(BM_TxHash);
BENCHMARK(BM_TxHash_peer);

}  // namespace
