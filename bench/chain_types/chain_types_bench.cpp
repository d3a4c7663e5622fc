// List roots, block decoding and blooms against their bounds:
//   BM_DeriveSha/200      the root of 200 signed transactions;
//   BM_DeriveSha_peer/200 Keccak-256 of exactly the node encodings of that
//                         trie (the same permutations over the same bytes);
//   BM_DecodeBlocks       fixture blocks decoded and hashed (bytes/s);
//   BM_DecodeBlocks_peer  the same bytes parsed into rlp::Item;
//   BM_CreateBloom        the bloom of a block's receipts;
//   BM_CreateBloom_peer   Keccak-256 of each of their addresses and topics.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "common/hexutil/hexutil.h"
#include "core/types/block.h"
#include "core/types/derive_sha.h"
#include "crypto/keccak/keccak.h"
#include "testutil/fixtures.h"
#include "trie/constants.h"
#include "trie/hasher.h"
#include "trie/trie.h"

namespace {

namespace t = state::core::types;
using state::common::Hash;
using Bytes = std::vector<uint8_t>;

// Builds the same n transactions on each run, distinct through i. The signature values are plain
// numbers rather than the output of a signing step, which is enough here because the list is only
// encoded and hashed and no sender is recovered.
t::Transactions MakeTxs(size_t n) {
  t::Transactions txs;
  for (size_t i = 0; i < n; ++i) {
    t::txdata d;
    d.AccountNonce = i;
    d.Price = 20000000000ull;
    d.GasLimit = 60000;
    // The index fills one byte, so recipients and payload bytes repeat once n exceeds 256; nonce,
    // R and S still tell the transactions apart.
    d.Recipient = state::common::Address(std::array<uint8_t, 20>{0xa0, static_cast<uint8_t>(i)});
    d.Payload.assign(68, static_cast<uint8_t>(i));
    d.V = 37;
    // Setting bit 255 here and bit 254 in S makes both values take the full 32 bytes when encoded,
    // so the leaves have the size real signatures would give them.
    d.R = state::common::math::BigInt(1).Lsh(255) + state::common::math::BigInt(i);
    d.S = state::common::math::BigInt(1).Lsh(254) + state::common::math::BigInt(i);
    txs.push_back(std::make_shared<t::Transaction>(std::move(d)));
  }
  return txs;
}

// The encodings of every hashed node of the trie holding the list.
std::vector<Bytes> NodeEncodings(const t::Transactions& txs) {
  // Rebuilds by hand the trie that DeriveSha stands for, since the peer needs its nodes and
  // DeriveSha returns only the root.
  state::trie::Trie tr(state::trie::EmptyRoot);
  tr.newHasherFunc = [] { return state::trie::newHasher(true); };
  for (size_t i = 0; i < txs.size(); ++i) {
    // The key is the RLP of the index, not its raw byte: 0 becomes 80, 5 stays 05, and 150 becomes
    // the two bytes 81 96.
    tr.Update(state::rlp::EncodeToBytes(uint64_t{i}).first, txs.GetRlp(i));
  }
  // A differing root would mean that the peer hashes nodes of another trie and bounds nothing, so
  // the run stops.
  if (tr.Hash() != t::DeriveSha(txs)) std::abort();
  std::vector<Bytes> out;
  for (const auto& [hash, node] : tr.hashMap) out.push_back(tr.GetNodeByHash(hash));
  return out;
}

void BM_DeriveSha(benchmark::State& state) {
  auto txs = MakeTxs(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(t::DeriveSha(txs));
}
BENCHMARK(BM_DeriveSha)->Arg(200);

void BM_DeriveSha_peer(benchmark::State& state) {
  // Collecting the encodings before the timed loop leaves only Keccak-256 in the measurement.
  auto nodes = NodeEncodings(MakeTxs(static_cast<size_t>(state.range(0))));
  // The items' own encodings are written once into the leaves; the rest of
  // the work is hashing.
  for (auto _ : state) {
    for (const auto& n : nodes) benchmark::DoNotOptimize(state::crypto::keccak::Keccak256(n));
  }
}
// Keep this argument equal to the one of BM_DeriveSha, or the two times describe lists of
// different length.
BENCHMARK(BM_DeriveSha_peer)->Arg(200);

// Loads the blocks on the first call and keeps them for both decoding benchmarks, which call it
// ahead of their timed loops so that file reading and JSON parsing are not measured.
const std::vector<Bytes>& FixtureBlocks() {
  static const std::vector<Bytes> blocks = [] {
    std::vector<Bytes> out;
    auto dir =
        state::testutil::FixturesRoot() / "BlockchainTests" / "ValidBlocks" / "bcValidBlockTest";
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      auto doc = nlohmann::json::parse(ss.str());
      for (const auto& [name, test] : doc.items()) {
        for (const auto& b : test["blocks"]) {
          // Entries without a decoded header are passed over; the timed loops abort on the first
          // block that fails to decode.
          if (!b.contains("blockHeader")) continue;
          out.push_back(state::common::hexutil::Decode(b["rlp"].get<std::string>()).first);
        }
      }
    }
    // With no blocks the loops would time empty passes and report zero bytes.
    if (out.empty()) std::abort();
    return out;
  }();
  return blocks;
}

size_t TotalBytes(const std::vector<Bytes>& v) {
  size_t n = 0;
  for (const auto& b : v) n += b.size();
  return n;
}

void BM_DecodeBlocks(benchmark::State& state) {
  const auto& blocks = FixtureBlocks();
  for (auto _ : state) {
    for (const auto& raw : blocks) {
      // A fresh block for each input, so no hash kept from an earlier pass can be reused.
      t::Block b;
      if (state::rlp::DecodeBytes(raw, &b)) std::abort();
      benchmark::DoNotOptimize(b.Hash());
    }
  }
  // One iteration covers the whole set, hence iterations times the summed raw sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(blocks)));
}
BENCHMARK(BM_DecodeBlocks);

void BM_DecodeBlocks_peer(benchmark::State& state) {
  const auto& blocks = FixtureBlocks();
  for (auto _ : state) {
    for (const auto& raw : blocks) {
      state::rlp::Item item;
      if (state::rlp::DecodeBytes(raw, &item)) std::abort();
      benchmark::DoNotOptimize(item);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(blocks)));
}
BENCHMARK(BM_DecodeBlocks_peer);

// A busy block: 150 receipts of 2 logs with 3 topics each.
t::Receipts MakeReceipts() {
  t::Receipts rs;
  for (size_t i = 0; i < 150; ++i) {
    auto r = t::NewReceipt(false, 21000 * (i + 1));
    for (size_t j = 0; j < 2; ++j) {
      auto l = std::make_shared<t::Log>();
      // Receipt and log index together make each address distinct, and the topics add k, giving
      // 300 addresses and 900 topics without repeats.
      l->Address[0] = static_cast<uint8_t>(i);
      l->Address[19] = static_cast<uint8_t>(j);
      for (size_t k = 0; k < 3; ++k) {
        Hash h;
        h[0] = static_cast<uint8_t>(i);
        h[1] = static_cast<uint8_t>(j);
        h[31] = static_cast<uint8_t>(k);
        l->Topics.push_back(h);
      }
      r->Logs.push_back(l);
    }
    rs.push_back(r);
  }
  return rs;
}

void BM_CreateBloom(benchmark::State& state) {
  auto rs = MakeReceipts();
  for (auto _ : state) benchmark::DoNotOptimize(t::CreateBloom(rs));
}
BENCHMARK(BM_CreateBloom);

// Makes 150 · 2 · (1 + 3) = 1200 hashes per iteration; the time BM_CreateBloom takes beyond this
// is the cost of walking the receipts and setting bits.
void BM_CreateBloom_peer(benchmark::State& state) {
  auto rs = MakeReceipts();
  for (auto _ : state) {
    for (const auto& r : rs) {
      for (const auto& l : r->Logs) {
        benchmark::DoNotOptimize(state::crypto::keccak::Keccak256(l->Address.View()));
        for (const auto& topic : l->Topics) {
          benchmark::DoNotOptimize(state::crypto::keccak::Keccak256(topic.View()));
        }
      }
    }
  }
}
BENCHMARK(BM_CreateBloom_peer);

}  // namespace
