/*
 * Spreads sender recovery over worker threads by way of a bounded queue. recover cuts a list into
 * strided tasks and queues them, the cache loops take them off, and types::Sender leaves its
 * result in the transaction for later use. Cachers with running workers are held by pointers that
 * nothing here deletes, as the workers keep using the object.
 */
#include "core/tx_cacher.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "metrics/thread.h"

namespace state::core {

txSenderCacher::txSenderCacher(int threads, bool startWorkers)
    : threads_(std::max(threads, 1)), tasks_(static_cast<size_t>(threads_)) {
  if (!startWorkers) return;
  for (int i = 0; i < threads_; ++i) metrics::StartThread([this] { cache(); });
}

void txSenderCacher::cache() {
  while (auto req = tasks_.Recv()) {
    const auto& txs = *req->txs;
    for (size_t i = req->start; i < txs.size(); i += static_cast<size_t>(req->inc)) {
      (void)types::Sender(*req->signer, *txs[i]);
    }
  }
}

void txSenderCacher::recover(std::shared_ptr<const types::Signer> signer,
                             types::Transactions txs) {
  if (txs.empty()) return;
  size_t tasks = static_cast<size_t>(threads_);
  // Short lists get one task per started group of four: with 4 threads, 5 transactions give (5 +
  // 3) / 4 = 2 tasks, while 16 or more give 4.
  if (txs.size() < tasks * 4) tasks = (txs.size() + 3) / 4;
  auto shared = std::make_shared<const types::Transactions>(std::move(txs));
  for (size_t i = 0; i < tasks; ++i) {
    // Task i takes i, i + tasks, i + 2 * tasks and so on, so no index falls to two tasks. Each
    // request shares ownership of the list, which therefore outlives this call.
    tasks_.Send(txSenderCacherRequest{signer, shared, i, static_cast<int>(tasks)});
  }
}

void txSenderCacher::recoverFromBlocks(std::shared_ptr<const types::Signer> signer,
                                       const types::Blocks& blocks) {
  size_t count = 0;
  for (const auto& b : blocks) count += b->Transactions().size();
  types::Transactions txs;
  txs.reserve(count);
  for (const auto& b : blocks) txs.insert(txs.end(), b->Transactions().begin(), b->Transactions().end());
  recover(std::move(signer), std::move(txs));
}

txSenderCacher* newTxSenderCacher(int threads) { return new txSenderCacher(threads, true); }

txSenderCacher& senderCacher() {
  static txSenderCacher* const cacher =
      newTxSenderCacher(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return *cacher;
}

void Init() { senderCacher(); }

txSenderCacher& senderCacherWith(int threads) {
  static std::mutex mu;
  static auto* const cachers = new std::map<int, txSenderCacher*>();
  threads = std::max(threads, 1);
  std::lock_guard<std::mutex> lock(mu);
  // Refers to the map's own slot: a new key starts as null, and the assignment below fills the
  // slot for later calls.
  txSenderCacher*& c = (*cachers)[threads];
  if (c == nullptr) c = newTxSenderCacher(threads);
  return *c;
}

namespace {
// Written only on a miss, which a look-ahead makes rare: no contention.
std::atomic<uint64_t> senderMisses{0};
}  // namespace

uint64_t SenderCacheMisses() { return senderMisses.load(std::memory_order_relaxed); }
void CountSenderCacheMiss() { senderMisses.fetch_add(1, std::memory_order_relaxed); }

}  // namespace state::core
