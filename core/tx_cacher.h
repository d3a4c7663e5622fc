// Sender recovery ahead of execution: workers recover the senders of
// transactions handed to them and cache each in its transaction, so that
// block processing later finds them. Nothing waits for the workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/chan/chan.h"
#include "core/types/block.h"
#include "core/types/transaction.h"
#include "core/types/transaction_signing.h"

namespace state::core {

// Every inc-th transaction of txs from start on.
struct txSenderCacherRequest {
  std::shared_ptr<const types::Signer> signer;
  std::shared_ptr<const types::Transactions> txs;
  size_t start = 0;
  int inc = 1;
};

class txSenderCacher {
 public:
  // A queue with room for threads requests; with startWorkers, threads
  // workers (through metrics::StartThread) that serve it for the life of the
  // process, so the cacher must never be destroyed once they run.
  txSenderCacher(int threads, bool startWorkers);
  txSenderCacher(const txSenderCacher&) = delete;
  txSenderCacher& operator=(const txSenderCacher&) = delete;

  // Splits txs into tasks of every tasks-th transaction (at least 4 to a
  // task) and queues them, waiting only while the queue is full.
  void recover(std::shared_ptr<const types::Signer> signer, types::Transactions txs);
  // The transactions of all blocks, in order, as one list.
  void recoverFromBlocks(std::shared_ptr<const types::Signer> signer, const types::Blocks& blocks);

  int threads() const { return threads_; }
  // The queue, for tests of how work is split.
  common::chan::Chan<txSenderCacherRequest>& tasks() { return tasks_; }

 private:
  // Serves requests until the queue is closed (it never is).
  void cache();

  int threads_;
  common::chan::Chan<txSenderCacherRequest> tasks_;
};

// A cacher whose threads workers run for the life of the process.
txSenderCacher* newTxSenderCacher(int threads);

// The process-wide cacher, one worker per processor, made on first use and
// never destroyed.
txSenderCacher& senderCacher();

// Starts the process-wide cacher.
void Init();

// A process-wide cacher with threads workers, made on first use for each
// count and never destroyed (for callers that size their own look-ahead).
// Thread-safe.
txSenderCacher& senderCacherWith(int threads);

// How many transactions reached ApplyTransaction without a cached sender, so
// that it recovered the sender itself, since the process started. Counted
// from every thread; the count only grows.
uint64_t SenderCacheMisses();
// Counts one such transaction.
void CountSenderCacheMiss();

}  // namespace state::core
