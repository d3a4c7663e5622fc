// NextBlock of the export-file provider over a plain and a gzip export file
// of generated blocks (Arg 0: plain, 1: gzip). The _peer runs are the bound
// the provider can at best reach: the same file read into memory whole (and,
// for gzip, inflated by zlib into memory in one go) and its blocks decoded
// from memory. BM_Inflate_peer is zlib inflation alone, for scale.
// Counters: bytes are the uncompressed RLP bytes (MB/s), items are blocks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/export_testing.h"
#include "rlp/decode.h"

namespace {

namespace sl = state::cmd::state::stateless;

struct Files {
  std::string plain, gz;
  size_t rawSize = 0;
  size_t blocks = 0;
  Files() {
    auto chain = sl::testing::MakeChain(3000, 11, 0, 12);
    std::vector<uint8_t> raw = sl::testing::EncodeBlocks(chain);
    rawSize = raw.size();
    blocks = chain.size();
    const std::string base = "/tmp/bench_export_decode_" + std::to_string(getpid());
    plain = base + ".rlp";
    gz = base + ".rlp.gz";
    sl::testing::WriteFile(plain, raw);
    sl::testing::WriteFile(gz, sl::testing::Gzip(raw, 4));
  }
  ~Files() {
    std::remove(plain.c_str());
    std::remove(gz.c_str());
  }
};

const Files& TheFiles() {
  static Files f;
  return f;
}

void Count(benchmark::State& state, const Files& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.rawSize));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.blocks));
}

void BM_ExportNextBlock(benchmark::State& state) {
  const Files& f = TheFiles();
  const std::string& path = state.range(0) ? f.gz : f.plain;
  for (auto _ : state) {
    auto [p, err] = sl::NewBlockProviderFromExportFile(path);
    size_t n = 0;
    while (true) {
      auto [b, e] = p->NextBlock();
      if (!b) break;
      ++n;
    }
    if (n != f.blocks) state.SkipWithError("short read");
    p->Close();
  }
  Count(state, f);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = ::open(path.c_str(), O_RDONLY);
  uint8_t buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

// Inflates every member of gz into out (sized to hold it).
void InflateAll(const std::vector<uint8_t>& gz, std::vector<uint8_t>& out) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = const_cast<uint8_t*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  size_t w = 0;
  while (z.avail_in > 0) {
    z.next_out = out.data() + w;
    z.avail_out = static_cast<uInt>(out.size() - w);
    int rc = inflate(&z, Z_NO_FLUSH);
    w = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) {
      inflateReset(&z);
    } else if (rc != Z_OK) {
      break;
    }
  }
  inflateEnd(&z);
  out.resize(w);
}

void BM_ExportNextBlock_peer(benchmark::State& state) {
  const Files& f = TheFiles();
  const bool gz = state.range(0) != 0;
  std::vector<uint8_t> raw(f.rawSize);
  for (auto _ : state) {
    std::vector<uint8_t> bytes = ReadAll(gz ? f.gz : f.plain);
    if (gz) {
      raw.resize(f.rawSize);
      InflateAll(bytes, raw);
    }
    state::rlp::BytesReader in(gz ? std::span<const uint8_t>(raw) : std::span<const uint8_t>(bytes));
    state::rlp::Stream s(in, 0);
    size_t n = 0;
    while (true) {
      auto block = std::make_shared<state::core::types::Block>();
      if (s.Decode(block.get())) break;
      ++n;
    }
    if (n != f.blocks) state.SkipWithError("short read");
  }
  Count(state, f);
}

void BM_Inflate_peer(benchmark::State& state) {
  const Files& f = TheFiles();
  std::vector<uint8_t> gz = ReadAll(f.gz);
  std::vector<uint8_t> raw(f.rawSize);
  for (auto _ : state) {
    raw.resize(f.rawSize);
    InflateAll(gz, raw);
    benchmark::DoNotOptimize(raw.data());
  }
  Count(state, f);
}

BENCHMARK(BM_ExportNextBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNextBlock_peer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_peer)->Unit(benchmark::kMillisecond);

}  // namespace
