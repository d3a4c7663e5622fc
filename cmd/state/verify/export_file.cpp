#include "cmd/state/verify/export_file.h"

#include <fmt/format.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/stateless.h"
#include "internal/debug/signals.h"
#include "metrics/thread.h"

namespace state::cmd::state::verify {

using common::errors::Error;
using common::errors::Errorf;

namespace {

// Ends the process at the first SIGINT or SIGTERM, wherever the check is.
// The status names the signal (130, 143), so a script never takes an
// interrupted check for a passed one. Destroying the watcher ends its thread
// and waits for that.
class InterruptWatcher {
 public:
  InterruptWatcher() : queue_(internal::debug::NotifySignals()), done_(std::make_shared<Done>()) {
    metrics::StartThread([queue = queue_, done = done_] {
      const int sig = queue->Wait();
      if (sig == SIGINT || sig == SIGTERM) {
        std::fputs("\r\n- Ctrl+C pressed in Terminal, shutting down...\n", stdout);
        std::fflush(stdout);
        std::_Exit(128 + sig);
      }
      std::lock_guard<std::mutex> lock(done->mu);
      done->over = true;
      done->cv.notify_all();
    });
  }
  ~InterruptWatcher() {
    internal::debug::StopNotify(queue_);
    // The queue has no wake-up of its own: a value that is no signal.
    queue_->Offer(-1);
    std::unique_lock<std::mutex> lock(done_->mu);
    done_->cv.wait(lock, [this] { return done_->over; });
  }
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
  };
  std::shared_ptr<internal::debug::SignalQueue> queue_;
  std::shared_ptr<Done> done_;
};

// A provider closed on every way out.
struct Opened {
  std::unique_ptr<stateless::BlockProvider> p;
  ~Opened() {
    if (p) p->Close();
  }
};

}  // namespace

ProgressText::ProgressText(uint64_t n)
    : len_(static_cast<size_t>(fmt::format_to(buf_, "\rVerified: blocks={:8d}", n) - buf_)) {}

Error compareBlocks(const core::types::Block& fromExport, const core::types::Block* fromChaindata) {
  if (fromChaindata == nullptr) {
    return Errorf("could not find block #{} in chaindata", fromExport.Number().String());
  }
  const common::math::BigInt exportNumber = fromExport.Number();
  const common::math::BigInt chainNumber = fromChaindata->Number();
  if (exportNumber != chainNumber) {
    return Errorf("block numbers mismatch: export={} chaindata={}", exportNumber.String(),
                  chainNumber.String());
  }
  const common::Hash exportHash = fromExport.Hash(), chainHash = fromChaindata->Hash();
  if (exportHash != chainHash) {
    return Errorf("hashes mismatch:\n\t<    export={:x}\n\t> chaindata={:x}\n", exportHash,
                  chainHash);
  }
  return Error();
}

Error ExportFile(const std::string& filePath, const std::string& chaindataPath, std::ostream& out) {
  Opened file, chain;
  if (auto [p, err] = stateless::NewBlockProviderFromExportFile(filePath); err) {
    return err;
  } else {
    file.p = std::move(p);
  }
  // The chain database is only read: opened read-only, never made.
  if (auto [p, err] =
          stateless::NewBlockProviderFromDb(chaindataPath, stateless::BirchReadOnlyOpener());
      err) {
    return err;
  } else {
    chain.p = std::move(p);
  }
  out << "checking blocks...\n" << std::flush;
  InterruptWatcher watcher;
  for (;;) {
    auto [fromExport, err] = file.p->NextBlock();
    if (err) return err;
    if (!fromExport) break;
    auto [fromChaindata, cerr] = chain.p->NextBlock();
    if (cerr) return cerr;
    if (Error diff = compareBlocks(*fromExport, fromChaindata.get())) return diff;
    const ProgressText line(fromExport->NumberU64());
    out << line.View();
  }
  out << "\nExport file verified OK\n" << std::flush;
  return Error();
}

}  // namespace state::cmd::state::verify
