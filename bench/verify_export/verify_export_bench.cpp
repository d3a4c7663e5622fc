// The export-file check of a generated chain of 10^4 blocks of transfers
// against its chain database, output discarded. The peer is the export-file
// provider's NextBlock loop over the same file alone, so the ratio is what
// the database side and the comparison cost. Counter blocks/s.
#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <streambuf>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "cmd/state/verify/export_file.h"
#include "core/testing/chain_maker.h"
#include "params/networks.h"

namespace {

using namespace state;
using common::errors::Error;

// Blocks generated on top of the genesis block. The rate counters use kBlocks + 1, so one pass
// counts as 10001 blocks.
constexpr size_t kBlocks = 10000;

struct Workload {
  std::string file, chaindata;
};

// Builds the files on the first call, which both benchmarks make before their timed loop, and
// hands the same two paths to every later call. The workload is never freed, so the reference
// stays good until the process ends.
const Workload& Get() {
  static Workload* w = [] {
    cmd::state::verify::testing::StartTool();
    // Static because the returned paths lie in this directory and are used long after the lambda
    // has returned.
    static cmd::state::testing::TempDir tmp;
    auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
    core::testing::ChainMaker maker(core::testing::FundedGenesis(config));
    auto [blocks, err] =
        maker.Generate(*maker.Genesis(), kBlocks, cmd::state::stateless::testing::Transfers(17));
    if (err) common::errors::Fatalf("generate: {}", err);
    auto* x = new Workload{tmp.File("chain.rlp"), tmp.File("chaindata")};
    // Export and database are both written up to the hash of the last block, so the two sides
    // describe the same chain.
    if (Error werr = maker.WriteExport(x->file, blocks.back()->Hash(), false)) {
      common::errors::Fatalf("export: {}", werr);
    }
    auto [db, derr] = ethdb::NewBirchDatabase(x->chaindata);
    if (derr) common::errors::Fatalf("open: {}", derr);
    // One commit instead of one per record.
    auto batch = db->NewBatch();
    if (Error werr = maker.WriteToDatabase(*batch, blocks.back()->Hash())) {
      common::errors::Fatalf("write chain: {}", werr);
    }
    if (auto [n, cerr] = batch->Commit(); cerr) common::errors::Fatalf("commit: {}", cerr);
    // The batch is released before the database it came from is closed. ExportFile later gets only
    // the path, not this handle.
    batch.reset();
    db->Close();
    return x;
  }();
  return *w;
}

// Output nobody reads.
class Discard final : public std::streambuf {
 protected:
  // Returning the character, not eof, tells the stream that the write succeeded.
  int overflow(int c) override { return c; }
  // Claims all n characters as written; a smaller count would make the ostream set badbit.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_VerifyExport(benchmark::State& st) {
  const Workload& w = Get();
  Discard sink;
  std::ostream out(&sink);
  for (auto _ : st) {
    if (Error err = cmd::state::verify::ExportFile(w.file, w.chaindata, out)) {
      st.SkipWithError(err.Message().c_str());
      // SkipWithError does not leave the loop by itself, hence the break.
      break;
    }
  }
  // kIsRate divides the total by the measured time: 10 passes in 2 s give 100010 / 2 = 50005
  // blocks/s.
  st.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(kBlocks + 1) * static_cast<double>(st.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_VerifyExport_peer(benchmark::State& st) {
  const Workload& w = Get();
  for (auto _ : st) {
    // A provider is read through once, so each pass opens a new one, and opening and closing are
    // part of the time.
    auto [p, err] = cmd::state::stateless::NewBlockProviderFromExportFile(w.file);
    if (err) {
      st.SkipWithError(err.Message().c_str());
      break;
    }
    size_t n = 0;
    for (;;) {
      auto [b, berr] = p->NextBlock();
      if (berr || !b) break;
      ++n;
    }
    p->Close();
    benchmark::DoNotOptimize(n);
  }
  st.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(kBlocks + 1) * static_cast<double>(st.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VerifyExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyExport_peer)->Unit(benchmark::kMillisecond);

}  // namespace
