// Generated chains and export files for the provider tests, the fuzz seeds
// and the decoding benchmark.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/types/block.h"
#include "core/types/transaction.h"
#include "rlp/encode.h"

namespace state::cmd::state::stateless::testing {

using core::types::Block;

// n blocks numbered first, first + 1, ..., each the child of the one before:
// a few transactions (transfers, creations, calls with data), an uncle on
// every seventh block, some extra data; with bigEvery, every bigEvery-th
// block also carries a 100 KiB payload (longer than a read chunk). The same
// seed gives the same chain.
inline std::vector<std::shared_ptr<Block>> MakeChain(size_t n, uint64_t seed, uint64_t first = 0,
                                                     size_t maxTxs = 4, size_t bigEvery = 0) {
  std::mt19937_64 rng(seed);
  std::vector<std::shared_ptr<Block>> blocks;
  common::Hash parent;
  for (size_t i = 0; i < n; ++i) {
    core::types::Header h;
    h.ParentHash = parent;
    h.Number = common::math::BigInt(static_cast<unsigned long>(first + i));
    h.Difficulty = common::math::BigInt(131072 + static_cast<unsigned long>(rng() % 1000));
    h.GasLimit = 8000000;
    h.Time = 1500000000 + 15 * (first + i);
    h.Extra.resize(rng() % 33);
    for (uint8_t& b : h.Extra) b = static_cast<uint8_t>(rng());
    h.Coinbase.data()[0] = static_cast<uint8_t>(i);
    core::types::Transactions txs;
    size_t ntx = maxTxs == 0 ? 0 : rng() % (maxTxs + 1);
    if (bigEvery != 0 && i % bigEvery == bigEvery - 1) ntx = std::max<size_t>(ntx, 1);
    for (size_t t = 0; t < ntx; ++t) {
      core::types::txdata d;
      d.AccountNonce = rng() % 100;
      d.Price = common::math::BigInt(static_cast<unsigned long>(1000000000 + rng() % 1000));
      d.GasLimit = 21000 + rng() % 100000;
      if (rng() % 4 != 0) {
        common::Address to;
        for (size_t k = 0; k < to.kLength; ++k) to.data()[k] = static_cast<uint8_t>(rng());
        d.Recipient = to;
      }
      d.Amount = common::math::BigInt(static_cast<unsigned long>(rng() % 1000000));
      d.Payload.resize(rng() % 4 == 0 ? rng() % 300 : 0);
      if (bigEvery != 0 && t == 0 && i % bigEvery == bigEvery - 1) d.Payload.resize(100 * 1024);
      for (uint8_t& b : d.Payload) b = static_cast<uint8_t>(rng());
      d.V = common::math::BigInt(27 + static_cast<unsigned long>(rng() % 2));
      d.R = common::math::BigInt(static_cast<unsigned long>(rng() | 1));
      d.S = common::math::BigInt(static_cast<unsigned long>(rng() | 1));
      txs.push_back(std::make_shared<core::types::Transaction>(std::move(d)));
    }
    std::vector<core::types::Header> uncles;
    if (i % 7 == 6) {
      core::types::Header u = core::types::CopyHeader(h);
      u.Extra = {1, 2, 3};
      uncles.push_back(std::move(u));
    }
    auto block = core::types::NewBlock(h, txs, uncles, {});
    parent = block->Hash();
    blocks.push_back(std::move(block));
  }
  return blocks;
}

inline std::vector<uint8_t> EncodeBlocks(const std::vector<std::shared_ptr<Block>>& blocks) {
  std::vector<uint8_t> out;
  for (const auto& b : blocks) {
    auto [bytes, err] = rlp::EncodeToBytes(*b);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// data as gzip members, one per `members` share of it.
inline std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data, size_t members = 1) {
  std::vector<uint8_t> out;
  const size_t per = members == 0 ? data.size() : (data.size() + members - 1) / members;
  size_t pos = 0;
  do {
    size_t n = std::min(per, data.size() - pos);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> buf(deflateBound(&z, n) + 64);
    z.next_in = const_cast<uint8_t*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    deflate(&z, Z_FINISH);
    out.insert(out.end(), buf.data(), buf.data() + z.total_out);
    deflateEnd(&z);
    pos += n;
  } while (pos < data.size());
  return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace state::cmd::state::stateless::testing
