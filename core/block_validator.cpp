/*
 * Checks a block in two stages: ValidateBody compares uncles and transactions with the header and
 * looks for the parent, then ValidateGasAndRoot and ValidateReceipts compare execution results
 * with the header. The latter two collect their mismatches and return them as one error. Dump file
 * names carry state between runs: a wrong root is dumped as root_N.txt, and NewBlockValidator
 * later takes such a name in the working directory as a block to watch, unless right_N.txt is
 * there as well.
 */
#include "core/block_validator.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/errors/panic.h"
#include "common/errors/quote.h"
#include "common/io/io.h"
#include "consensus/errors.h"
#include "core/state/dump_file.h"
#include "core/types/bloom.h"
#include "core/types/derive_sha.h"
#include "log/logger.h"
#include "params/eip_ctx.h"

namespace state::core {

using common::errors::Error;

namespace {

// The trie of tds into name; best effort.
void dumpTrie(const std::string& name, state::TrieDbState& tds) {
  (void)state::WriteDumpFile(name, [&](common::io::Writer& w) { tds.PrintTrie(w); });
}

// An empty list becomes the empty error, which means success; otherwise the texts are joined with
// semicolons into one error.
Error joined(const std::vector<std::string>& failures) {
  if (failures.empty()) return {};
  std::string msg;
  for (const auto& f : failures) {
    if (!msg.empty()) msg += "; ";
    msg += f;
  }
  // The text is passed as an argument so that braces in it are not read as format fields.
  return common::errors::Errorf("{}", msg);
}

// The number between prefix and ".txt", when name has that form: the flag
// tells whether the form matched, the optional whether the middle parsed.
std::pair<bool, std::optional<uint64_t>> dumpNumber(std::string_view name,
                                                    std::string_view prefix) {
  constexpr std::string_view suffix = ".txt";
  // The size test also keeps the length computed below from wrapping around.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return {false, std::nullopt};
  std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(mid.data(), mid.data() + mid.size(), n, 10);
  // The whole middle must be a decimal number that fits 64 bits: root_12.txt gives 12, while
  // root_.txt and root_12a.txt have the form but yield no number.
  if (mid.empty() || ec != std::errc() || end != mid.data() + mid.size()) return {true, std::nullopt};
  return {true, n};
}

}  // namespace

std::unique_ptr<BlockValidator> NewBlockValidator(const params::ChainConfig& config,
                                                  ValidatorChain& bc, consensus::Engine& engine) {
  // True marks a block to watch, false one whose right dump already exists.
  std::map<uint64_t, bool> dblks;
  std::error_code ec;
  std::filesystem::directory_iterator it("./", ec), end;
  if (ec) common::errors::Fatalf("{}", ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) common::errors::Fatalf("{}", ec.message());
    std::error_code dirErr;
    if (it->is_directory(dirErr)) continue;
    std::string name = it->path().filename().string();
    for (bool right : {false, true}) {
      auto [matched, number] = dumpNumber(name, right ? "right_" : "root_");
      if (!matched) continue;
      if (!number) {
        log::Warn("Ignoring a dump file without a block number", "file",
                  common::errors::Quote(name));
        break;
      }
      // Assignment against emplace makes the outcome independent of listing order: right_7.txt
      // overwrites a true left by root_7.txt, and a root_7.txt seen later cannot replace the
      // false.
      if (right)
        dblks[*number] = false;
      else
        dblks.emplace(*number, true);
      break;
    }
  }
  for (const auto& [number, watch] : dblks)
    if (watch) log::Info("Block validator will watch", "block", number);
  return std::make_unique<BlockValidator>(config, bc, engine, std::move(dblks));
}

Error BlockValidator::ValidateBody(const common::Context& ctx, const types::Block& block) {
  auto [ctx2, noHistory] = params::GetNoHistoryByBlock(ctx, block.Number());
  (void)ctx2;
  // A missing parent is reported before the uncle and transaction work starts. Without history the
  // parent is not looked up, here or at the end.
  if (!noHistory && !bc_.GetBlockByHash(block.ParentHash())) return consensus::ErrUnknownAncestor;
  if (Error err = engine_.VerifyUncles(bc_, block)) return err;
  // VerifyUncles judges the uncles themselves; the two hash comparisons tie the uncle and
  // transaction lists to what the header commits to.
  common::Hash uncleHash = types::CalcUncleHash(block.Uncles());
  if (uncleHash != block.UncleHash())
    return common::errors::Errorf("uncle root hash mismatch: have {:x}, want {:x}", uncleHash,
                                  block.UncleHash());
  common::Hash txHash = types::DeriveSha(block.Transactions());
  if (txHash != block.TxHash())
    return common::errors::Errorf("transaction root hash mismatch: have {:x}, want {:x}", txHash,
                                  block.TxHash());
  if (noHistory) return {};
  uint64_t number = block.NumberU64();
  if (bc_.GetBlock(block.ParentHash(), number - 1)) return {};
  // A parent that HasBlock knows but GetBlock cannot deliver is reported as pruned rather than
  // unknown.
  if (bc_.HasBlock(block.ParentHash(), number - 1)) return consensus::ErrPrunedAncestor;
  return consensus::ErrUnknownAncestor;
}

Error BlockValidator::ValidateGasAndRoot(const types::Block& block, const common::Hash& root,
                                         uint64_t usedGas, state::TrieDbState& tds) {
  // Failures are collected, not returned at once, so a gas mismatch does not hide a wrong root.
  std::vector<std::string> failures;
  if (block.GasUsed() != usedGas)
    failures.push_back(
        fmt::format("invalid gas used (remote: {} local: {})", block.GasUsed(), usedGas));
  uint64_t number = block.NumberU64();
  if (root == block.Root()) {
    // A correct trie is dumped just for watched blocks, as the counterpart of the earlier
    // root_N.txt. The entry stays true afterwards, so validating the block again with this
    // validator dumps again.
    if (auto it = dblks_.find(number); it != dblks_.end() && it->second) {
      std::string file = fmt::format("right_{}.txt", number);
      log::Warn("Generating deep snapshot of right tries...", "file", file);
      dumpTrie(file, tds);
    }
  } else {
    std::string file = fmt::format("root_{}.txt", number);
    log::Warn("Generating deep snapshot of the wrong tries...", "file", file);
    dumpTrie(file, tds);
    // In these messages remote is the value in the block and local the one computed here.
    failures.push_back(fmt::format("invalid merkle root (remote: {:x} local: {:x})", block.Root(),
                                   root));
  }
  return joined(failures);
}

Error BlockValidator::ValidateReceipts(const types::Block& block,
                                       const types::Receipts& receipts) {
  std::vector<std::string> failures;
  types::Bloom bloom = types::CreateBloom(receipts);
  if (bloom != block.Bloom())
    failures.push_back(fmt::format("invalid bloom (remote: {}  local: {})",
                                   common::detail::FormatBytes(block.Bloom().View(), 'x'),
                                   common::detail::FormatBytes(bloom.View(), 'x')));
  common::Hash receiptHash = types::DeriveSha(receipts);
  if (receiptHash != block.ReceiptHash()) {
    // The logs are printed on a mismatch only, in receipt order, with the data first as raw bytes
    // and then in hex.
    for (const auto& r : receipts)
      for (const auto& l : r->Logs) {
        std::string_view text(reinterpret_cast<const char*>(l->Data.data()), l->Data.size());
        fmt::print("receipts: {} {}\n", text, common::detail::FormatBytes(l->Data, 'x'));
      }
    // Pushes the buffered lines out now, so they are not lost if the process ends abruptly after
    // the error.
    std::fflush(stdout);
    failures.push_back(fmt::format("invalid receipt root hash (remote: {:x} local: {:x})",
                                   block.ReceiptHash(), receiptHash));
  }
  return joined(failures);
}

}  // namespace state::core
