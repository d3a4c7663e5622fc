// The background consistency check; see check.h.
#include "birch/check.h"

#include <atomic>
#include <unordered_set>

#include "birch/fatal.h"
#include "birch/tx.h"
#include "common/errors/panic.h"
#include "metrics/thread.h"

namespace state::birch {
namespace internal {

bool CheckChannel::Send(Error err) {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return !slot_ || abandoned_; });
  if (abandoned_) return false;
  slot_ = std::move(err);
  cv_.notify_all();
  // Unbuffered: the sender goes on only once the message is taken.
  cv_.wait(l, [&] { return !slot_ || abandoned_; });
  return !abandoned_;
}

void CheckChannel::Close() {
  std::lock_guard l(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<Error> CheckChannel::Receive() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return slot_ || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<Error> out = std::move(slot_);
  slot_.reset();
  cv_.notify_all();
  return out;
}

void CheckChannel::Abandon() {
  std::unique_lock l(mu_);
  abandoned_ = true;
  cv_.notify_all();
  cv_.wait(l, [&] { return closed_; });
}

namespace {

using common::errors::Errorf;

std::atomic<int> running{0};

// The walk over one transaction's pages. Stops early once the receiver has
// gone.
class Checker {
 public:
  Checker(Tx& tx, CheckChannel& ch) : tx_(tx), ch_(ch), hw_(tx.HighWater()) {}

  void Run() {
    // A reader takes the freelist its own meta names: the live one belongs
    // to the writer, changes under it, and lists pages the writer freed
    // after the reader began, which the reader still reaches.
    Freelist stored;
    const Meta& m = tx_.MetaCopy();
    if (!tx_.Writable() && m.freelist < hw_) stored.Read(tx_.LookupPage(m.freelist));
    const Freelist& fl = tx_.Writable() ? tx_.FreelistForCheck() : stored;
    Pgids all(fl.Count());
    fl.CopyAll(all);
    freed_.assign(hw_, false);
    std::unordered_set<Pgid> beyond;  // freed ids past the mark (damaged lists)
    for (Pgid id : all) {
      bool seen;
      if (id < hw_) {
        seen = freed_[id];
        freed_[id] = true;
      } else {
        seen = !beyond.insert(id).second;
      }
      if (seen && !Report(Errorf("page {}: already freed", id))) return;
    }

    reachable_.assign(hw_, false);
    for (Pgid id = 0; id < 2 && id < hw_; ++id) reachable_[id] = true;
    if (m.freelist < hw_) {
      PageView fp = tx_.LookupPage(m.freelist);
      for (uint64_t i = 0; i <= fp.overflow() && m.freelist + i < hw_; ++i) {
        reachable_[m.freelist + i] = true;
      }
    }

    if (!CheckBucket(tx_.RootBucket().Root(), 0)) return;

    for (Pgid id = 0; id < hw_; ++id) {
      if (!reachable_[id] && !freed_[id]) {
        if (!Report(Errorf("page {}: unreachable unfreed", id))) return;
      }
    }
  }

  bool Report(Error err) { return ch_.Send(std::move(err)); }

 private:
  // Levels of one tree; real trees stay far below this.
  static constexpr int kMaxDepth = 256;

  // The pages of the bucket rooted at root (0: inline, nothing to walk), then
  // its nested buckets in key order. False once the receiver has gone.
  bool CheckBucket(Pgid root, int nesting) {
    if (root == 0) return true;
    if (nesting > kMaxBucketNesting) {
      AssertFailedf("bucket nesting deeper than {}", kMaxBucketNesting);
    }
    std::vector<Pgid> nested;
    if (!WalkPage(root, 0, nested)) return false;
    for (Pgid child : nested) {
      if (!CheckBucket(child, nesting + 1)) return false;
    }
    return true;
  }

  bool WalkPage(Pgid id, int depth, std::vector<Pgid>& nested) {
    if (depth > kMaxDepth) AssertFailedf("page {}: tree deeper than {}", id, kMaxDepth);
    if (id >= hw_) return Report(Errorf("page {}: out of bounds: {}", id, hw_));
    PageView p = tx_.StoredPage(id);
    // A second reference to the same page is reported and not walked again,
    // so a cycle of branches ends here.
    bool again = reachable_[id];
    for (uint64_t i = 0; i <= p.overflow() && id + i < hw_; ++i) {
      if (reachable_[id + i]) {
        if (!Report(Errorf("page {}: multiple references", id + i))) return false;
      }
      reachable_[id + i] = true;
    }
    // Another page's contents: the reference to that page walks them.
    if (p.id() != id) return Report(Errorf("page {}: header names page {}", id, p.id()));
    if (freed_[id]) {
      if (!Report(Errorf("page {}: reachable freed", id))) return false;
    } else if (!p.IsBranch() && !p.IsLeaf()) {
      if (!Report(Errorf("page {}: invalid type: {}", id, p.Type()))) return false;
    }
    if (again) return true;
    if (p.IsBranch()) {
      for (size_t i = 0; i < p.count(); ++i) {
        if (!WalkPage(p.Branch(i).pgid, depth + 1, nested)) return false;
      }
    } else if (p.IsLeaf()) {
      for (size_t i = 0; i < p.count(); ++i) {
        PageView::LeafElement e = p.Leaf(i);
        if (!(e.flags & kBucketLeafFlag)) continue;
        if (e.value.size() < kBucketHeaderSize) {
          AssertFailedf("page {}: bucket value of {} bytes", id, e.value.size());
        }
        nested.push_back(BucketHeader::Load(e.value.data()).root);
      }
    }
    return true;
  }

  Tx& tx_;
  CheckChannel& ch_;
  Pgid hw_;
  std::vector<bool> freed_;
  std::vector<bool> reachable_;
};

}  // namespace

int ChecksRunning() { return running.load(); }

void RunCheck(Tx& tx, CheckChannel& ch) {
  {
    Checker c(tx, ch);
    try {
      c.Run();
    } catch (const common::errors::Panic& p) {
      // A page that cannot be read: its assertion is the last word.
      c.Report(common::errors::New(p.what()));
    } catch (const std::exception& e) {
      c.Report(common::errors::New(std::string("check stopped: ") + e.what()));
    }
  }
  ch.Close();
}

}  // namespace internal

CheckErrors::~CheckErrors() {
  if (ch_) ch_->Abandon();
  join();
}

void CheckErrors::join() {
  if (thread_.joinable()) thread_.join();
}

std::optional<Error> CheckErrors::Receive() {
  std::optional<Error> e = ch_->Receive();
  if (!e) join();
  return e;
}

std::vector<Error> CheckErrors::All() {
  std::vector<Error> out;
  while (auto e = Receive()) out.push_back(std::move(*e));
  return out;
}

CheckErrors Tx::Check() {
  auto ch = std::make_shared<internal::CheckChannel>();
  internal::running.fetch_add(1);
  if (Closed()) {
    // Nothing to walk: the one message is the closed transaction.
    auto t = metrics::StartJoinableThread([ch] {
      ch->Send(ErrTxClosed);
      ch->Close();
      internal::running.fetch_sub(1);
    });
    return CheckErrors(ch, std::move(t));
  }
  auto t = metrics::StartJoinableThread([this, ch] {
    internal::RunCheck(*this, *ch);
    internal::running.fetch_sub(1);
  });
  return CheckErrors(ch, std::move(t));
}

}  // namespace state::birch
