// Eviction of the trie-backed state and two diagnostic reads of its trie.
//
// The "Memory" record's figures come from the C library's allocator
// (mallinfo2): "alloc" is the heap in use (small blocks plus mapped ones),
// "sys" what the allocator obtained from the system (arena plus mapped
// blocks), both in KiB. "numGC" is always 0: there is no collector.
#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>

#include "common/errors/panic.h"
#include "core/state/trie_db_state.h"
#include "log/logger.h"

namespace state::core::state {

namespace {

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Fatal when the trie and the eviction accounting disagree; prefix names the
// moment ("" before eviction, "after eviction " after it).
void CheckAccounting(trie::Trie& t, const trie::Eviction& tp, std::string_view prefix) {
  const uint64_t nodes = t.NumberOfAccounts(), size = t.TrieSize();
  if (nodes != tp.NumberOf()) {
    common::errors::Fatalf("{}account number mismatch: trie={} eviction={}", prefix, nodes,
                           tp.NumberOf());
  }
  Print("checking number --> ok\n");
  if (size != tp.TotalSize()) {
    common::errors::Fatalf("{}account size mismatch: trie={} eviction={}", prefix, size,
                           tp.TotalSize());
  }
  Print("checking size --> ok\n");
}

}  // namespace

void TrieDbState::EvictTries(bool print) {
  std::lock_guard<std::mutex> lock(*tMu_);
  incarnationMap.clear();
  if (print) {
    Print(fmt::format("\n[Before] Actual nodes size: {}, accounted size: {}\n", t_->TrieSize(),
                      tp_->TotalSize()));
    Print(fmt::format("number of leaves: {}\n", t_->NumberOfAccounts()));
    CheckAccounting(*t_, *tp_, "");
  }
  tp_->EvictToFitSize(*t_, MaxTrieCacheSize.load(std::memory_order_relaxed));
  if (print) {
    CheckAccounting(*t_, *tp_, "after eviction ");
    Print(fmt::format("[After] Actual nodes size: {}, accounted size: {}\n", t_->TrieSize(),
                      tp_->TotalSize()));
    Print(fmt::format("number of leaves: {}\n", t_->NumberOfAccounts()));
  }
  const struct mallinfo2 mi = mallinfo2();
  const uint64_t nodesSize = tp_->TotalSize();
  const uint64_t alloc = (mi.uordblks + mi.hblkhd) >> 10;
  const uint64_t sys = (mi.arena + mi.hblkhd) >> 10;
  constexpr uint64_t numGC = 0;
  log::Info("Memory", "nodes size", nodesSize, "hashes", static_cast<uint64_t>(t_->HashMapSize()),
            "alloc", alloc, "sys", sys, "numGC", numGC);
  if (print) {
    Print(fmt::format("Eviction done. Nodes size: {}, alloc: {}, sys: {}, numGC: {}\n", nodesSize,
                      alloc, sys, numGC));
  }
}

std::string TrieDbState::TriePruningDebugDump() { return tp_->DebugDump(); }

Bytes TrieDbState::GetNodeByHash(const Hash& hash) {
  std::lock_guard<std::mutex> lock(*tMu_);
  return t_->GetNodeByHash(hash);
}

}  // namespace state::core::state
