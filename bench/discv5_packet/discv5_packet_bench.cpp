// Discovery v5 datagrams and the routing table.
//
// Decoding (a ping; a neighbours packet of 12 nodes) against its bound: the
// same public-key recovery and the two Keccak-256 hashes (signed bytes, and
// packet hash) over the same datagram in a bare loop. Counter: allocations
// per operation (the datagram's copy and what the record holds).
//
// The table on a full table (16 nodes in each of the 257 buckets): add
// (every node is already present, so each add searches its bucket and moves
// the node to the front) against its bound, the bucket index and the
// search; closest(target, 16) against a partial sort of every entry by
// distance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>

#include "bench/support/alloc_run.h"
#include "crypto/secp256k1/secp256k1.h"
#include "p2p/discv5/discv5.h"
#include "p2p/discv5/packet.h"
#include "p2p/discv5/table.h"
#include "p2p/discv5/testing.h"

namespace {

using namespace state;
using namespace state::p2p::discv5;

struct Datagrams {
  std::vector<uint8_t> ping, neighbours;

  Datagrams() {
    crypto::Init();
    Init();
    crypto::PrivateKey key = testing::Key(testing::kKeyA);
    ping = encodePacket(key, pingPacket, std::get<struct ping>(testing::SampleRecord(pingPacket)))
               .first.data;
    neighbors nb;
    for (int i = 0; i < maxNeighbors; ++i) nb.Nodes.push_back(testing::NodeRecord(uint8_t(i)));
    nb.Expiration = std::numeric_limits<uint64_t>::max();
    neighbours = encodePacket(key, neighborsPacket, nb).first.data;
  }
};

const Datagrams& D() {
  static const Datagrams* d = new Datagrams();
  return *d;
}

void Decode(benchmark::State& st, const std::vector<uint8_t>& d) {
  bench::RunCountingAllocations(st, [&] {
    ingressPacket pkt;
    if (decodePacket(d, &pkt)) abort();
    benchmark::DoNotOptimize(pkt);
  });
}

void Bound(benchmark::State& st, const std::vector<uint8_t>& d) {
  std::span<const uint8_t> all(d);
  bench::RunCountingAllocations(st, [&] {
    crypto::keccak::Digest256 sighash = crypto::Keccak256(all.subspan(headSize));
    auto [pub, err] =
        crypto::secp256k1::RecoverPubkey(sighash, all.subspan(versionPrefixSize, sigSize));
    if (err) abort();
    crypto::keccak::Digest256 hash = crypto::Keccak256(all.subspan(versionPrefixSize));
    benchmark::DoNotOptimize(pub);
    benchmark::DoNotOptimize(hash);
  });
}

void BM_DecodePing(benchmark::State& st) { Decode(st, D().ping); }
void BM_DecodePing_peer(benchmark::State& st) { Bound(st, D().ping); }
void BM_DecodeNeighbours12(benchmark::State& st) { Decode(st, D().neighbours); }
void BM_DecodeNeighbours12_peer(benchmark::State& st) { Bound(st, D().neighbours); }

// A table with every bucket full, and the nodes it holds.
struct FullTable {
  Node self;
  std::deque<Node> nodes;
  std::vector<Node*> order;  // every node, in a shuffled order
  std::unique_ptr<Table> table;

  FullTable() {
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < self.ID.size(); ++i) self.ID[i] = static_cast<uint8_t>(rng());
    self.sha = crypto::Keccak256Hash(self.ID.View());
    table = std::make_unique<Table>(&self);
    for (int d = 0; d < nBuckets; ++d) {
      for (int i = 0; i < bucketSize; ++i) {
        Node* n = &nodes.emplace_back(testing::NodeAtDistance(self, d, rng));
        table->add(n);
        order.push_back(n);
      }
    }
    if (table->count != nBuckets * bucketSize) abort();
    std::shuffle(order.begin(), order.end(), rng);
  }
};

FullTable& T() {
  static FullTable* t = new FullTable();
  return *t;
}

void BM_TableAdd(benchmark::State& st) {
  FullTable& t = T();
  size_t i = 0;
  bench::RunCountingAllocations(st, [&] {
    benchmark::DoNotOptimize(t.table->add(t.order[i]));
    if (++i == t.order.size()) i = 0;
  });
}

void BM_TableAdd_peer(benchmark::State& st) {
  FullTable& t = T();
  size_t i = 0;
  bench::RunCountingAllocations(st, [&] {
    Node* n = t.order[i];
    const bucket& b = t.table->buckets[static_cast<size_t>(logdist(t.self.sha, n->sha))];
    auto it = std::find_if(b.entries.begin(), b.entries.end(),
                           [n](const Node* e) { return e->ID == n->ID; });
    benchmark::DoNotOptimize(it);
    if (++i == t.order.size()) i = 0;
  });
}

void BM_TableClosest(benchmark::State& st) {
  FullTable& t = T();
  std::mt19937_64 rng(2);
  common::Hash target;
  for (size_t i = 0; i < target.size(); ++i) target[i] = static_cast<uint8_t>(rng());
  bench::RunCountingAllocations(st, [&] {
    nodesByDistance got = t.table->closest(target, bucketSize);
    benchmark::DoNotOptimize(got);
  });
}

void BM_TableClosest_peer(benchmark::State& st) {
  FullTable& t = T();
  std::mt19937_64 rng(2);
  common::Hash target;
  for (size_t i = 0; i < target.size(); ++i) target[i] = static_cast<uint8_t>(rng());
  std::vector<Node*> all;
  bench::RunCountingAllocations(st, [&] {
    all.clear();
    for (const bucket& b : t.table->buckets)
      all.insert(all.end(), b.entries.begin(), b.entries.end());
    std::partial_sort(all.begin(), all.begin() + bucketSize, all.end(),
                      [&](Node* a, Node* b) { return distcmp(target, a->sha, b->sha) < 0; });
    benchmark::DoNotOptimize(all.data());
  });
}

BENCHMARK(BM_DecodePing);
BENCHMARK(BM_DecodePing_peer);
BENCHMARK(BM_DecodeNeighbours12);
BENCHMARK(BM_DecodeNeighbours12_peer);
BENCHMARK(BM_TableAdd);
BENCHMARK(BM_TableAdd_peer);
BENCHMARK(BM_TableClosest);
BENCHMARK(BM_TableClosest_peer);

}  // namespace
