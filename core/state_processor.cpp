/*
 * Executes a block in two stages joined by the buffers of one TrieDbState. PreProcess flushes the
 * transactions and the engine's closing changes into those buffers and computes the block's root
 * from them. PostProcess then updates the trie and, before Byzantium, copies the intermediate
 * roots into the receipts by position, so the order in which buffers are started decides which
 * root a receipt gets.
 */
#include "core/state_processor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/context.h"
#include "common/errors/panic.h"
#include "consensus/misc/dao.h"
#include "core/state/trie_state_writer.h"
#include "core/tx_trace.h"
#include "core/vm/logger.h"

namespace state::core {

namespace {

// Writes the trace as one JSON array; any failure is fatal, since the user
// asked for exactly this file.
void WriteTrace(const std::vector<uint8_t>& hash, const vm::StructLogger& tracer) {
  const std::string name = fmt::format("txtrace_{}.txt", common::Bytes2Hex(hash));
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) common::errors::Fatalf("open {}: {}", name, std::strerror(errno));
  const std::string text = MarshalStructLogs(FormatLogs(tracer.StructLogs()));
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop resumes at done; an interrupted call is
    // simply retried.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) common::errors::Fatalf("write {}: {}", name, std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) common::errors::Fatalf("close {}: {}", name, std::strerror(errno));
}

}  // namespace

ProcessResult StateProcessor::PreProcess(const types::Block& block,
                                         core::state::IntraBlockState& ibs,
                                         core::state::TrieDbState& tds, const vm::Config& cfg) {
  ProcessResult out;
  const types::Header header = block.Header();
  GasPool gp(block.GasLimit());
  if (consensus::misc::IsDAOForkBlock(*config_, block.Number())) {
    consensus::misc::ApplyDAOHardFork(ibs);
  }
  // The writer needs a current buffer before the first flush; in a block without transactions this
  // one takes the engine's changes.
  tds.StartNewBuffer();
  core::state::TrieStateWriter writer(tds);
  const bool byzantium = config_->IsByzantium(header.Number);
  const Hash blockHash = block.Hash();
  vm::Config local = cfg;
  const auto& txs = block.Transactions();
  for (size_t i = 0; i < txs.size(); ++i) {
    const types::Transaction& tx = *txs[i];
    const Hash txHash = tx.Hash();
    ibs.Prepare(txHash, blockHash, static_cast<int>(i));
    std::unique_ptr<vm::StructLogger> tracer;
    // The length test keeps an unset, empty hash from matching. With cfg.Debug set, the caller's
    // own tracing stays in place.
    if (!cfg.Debug && txTraceHash_.size() == Hash::kLength &&
        std::equal(txTraceHash_.begin(), txTraceHash_.end(), txHash.begin())) {
      tracer = vm::NewStructLogger();
      local.Tracer = tracer.get();
      local.Debug = true;
    }
    auto [receipt, err] = ApplyTransaction(*config_, bc_, std::nullopt, gp, ibs, writer, header,
                                           tx, &out.usedGas, local);
    // Comes before the error check, so a failing transaction leaves its trace too; local must drop
    // the pointer before tracer is destroyed at the end of the iteration.
    if (tracer) {
      WriteTrace(txTraceHash_, *tracer);
      local.Debug = false;
      local.Tracer = nullptr;
    }
    if (err) {
      out.err = err;
      return out;
    }
    out.logs.insert(out.logs.end(), receipt->Logs.begin(), receipt->Logs.end());
    out.receipts.push_back(std::move(receipt));
    // Each transaction's changes in a buffer of their own, for the
    // intermediate roots of the receipts.
    if (!byzantium) tds.StartNewBuffer();
  }
  // Before Byzantium the loop has just started one more buffer, so these changes stay out of the
  // last transaction's root: three transactions give four buffers.
  engine_->Finalize(*config_, header, ibs, txs, block.Uncles());
  const common::Context ctx = config_->WithEIPsFlags(common::Background(), header.Number);
  if (Error err = ibs.FinalizeTx(ctx, writer)) {
    out.err = err;
    return out;
  }
  if (auto [witnesses, err] = tds.ResolveStateTrie(false, false); err) {
    out.err = err;
    return out;
  }
  auto [root, err] = tds.CalcTrieRoots(false);
  if (err) {
    out.err = err;
    return out;
  }
  out.root = root;
  return out;
}

Error StateProcessor::PostProcess(const types::Block& block, core::state::TrieDbState& tds,
                                  types::Receipts& receipts) {
  auto [roots, err] = tds.UpdateStateTrie();
  if (err) return err;
  if (config_->IsByzantium(block.HeaderRef().Number)) return {};
  // Root i is the state after transaction i. With three receipts and four roots, the last root,
  // which includes the engine's changes, goes to no receipt.
  for (size_t i = 0; i < receipts.size() && i < roots.size(); ++i) {
    receipts[i]->PostState.assign(roots[i].begin(), roots[i].end());
  }
  return {};
}

}  // namespace state::core
