// Channels: typed queues between threads with a capacity (0 = a send waits
// until a receiver takes the value), closing, waiting and non-waiting sends
// and receives, and Select (select.h) over any list of them.
//
//   Chan<int> ch(4);
//   ch.Send(1);                    // false once the channel is closed
//   std::optional<int> v = ch.Recv();   // nullopt: closed and drained
//   if (ch.TrySend(2) == Status::kNotReady) ...
//   ch.Close();                    // a second Close is fatal
//
// After Close, values still buffered are received first; then receives
// report kClosed at once. A send on a closed channel delivers nothing and
// reports kClosed (false for Send). Waiting parties are released by Close
// with kClosed.
//
// Thread-safety: every operation may be called from any thread. A Chan is
// not movable; its address is its identity (feeds and selects compare
// channels by address). It must outlive every operation on it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/chan/case.h"

namespace state::common::chan {

struct SelectResult {
  int index;      // the case that completed; -1 when none could (TrySelect)
  Status status;  // kOk, kClosed, or kNotReady with index -1
  bool ok() const { return status == Status::kOk; }
};

// Waits until one case can complete, completes it and reports it. Cases are
// tried in list order; the first that can proceed wins. A waiter is hung on
// the wait list of every channel of the list and taken off all of them before
// returning. REQUIRES: cases is not empty (an empty list would wait forever:
// fatal); no channel is null.
SelectResult Select(std::span<Case> cases);
// Completes the first case that can proceed without waiting; {-1, kNotReady}
// when none can (also for an empty list).
SelectResult TrySelect(std::span<Case> cases);
// One case without waiting.
Status Try(Case& c);

// An intrusive list of waiting cases, in arrival order.
class WaitList {
 public:
  Case* Front() const { return head_; }
  void PushBack(Case* c);
  void Unlink(Case* c);

 private:
  Case* head_ = nullptr;
  Case* tail_ = nullptr;
};

// The part of a channel that does not depend on the element type: the lock,
// the closed flag and the two wait lists.
class ChanBase {
 public:
  ChanBase() = default;
  ChanBase(const ChanBase&) = delete;
  ChanBase& operator=(const ChanBase&) = delete;
  virtual ~ChanBase() = default;

  // Closes the channel and releases every waiting party with kClosed.
  // Closing a closed channel is a broken invariant: fatal.
  void Close();
  bool Closed() const;

 protected:
  // The first waiter of q that could still be won, taken off q and claimed;
  // parties won elsewhere in the meantime are dropped from q. Under mu_.
  static Case* ClaimFirst(WaitList& q);
  static void Finish(Case* c, bool ok) { c->waiter_->Complete(c->index_, ok); }

  mutable std::mutex mu_;
  bool closed_ = false;
  WaitList sendq_;
  WaitList recvq_;

 private:
  friend SelectResult SelectCases(std::span<Case> cases, bool wait);
  // Completes c now if it can: true with *ok (delivered or received, else
  // closed), or false when c would wait. Under mu_.
  virtual bool SendLocked(Case& c, bool* ok) = 0;
  virtual bool RecvLocked(Case& c, bool* ok) = 0;
  bool TryLocked(Case& c, bool* ok) {
    return c.Direction() == Dir::kSend ? SendLocked(c, ok) : RecvLocked(c, ok);
  }
  void Enqueue(Case& c, Waiter* w, int index);
  void Dequeue(Case& c);
};

template <class T>
class Chan final : public ChanBase {
 public:
  explicit Chan(size_t capacity = 0) : cap_(capacity), ring_(capacity) {}

  // Waits until the value is taken (or buffered); false when the channel is
  // or becomes closed first (the value is then dropped).
  bool Send(T v) {
    Case c(Dir::kSend, this, &v, true);
    return Select(std::span<Case>(&c, 1)).ok();
  }
  Status TrySend(T v) {
    Case c(Dir::kSend, this, &v, true);
    return Try(c);
  }
  // Waits for a value; nullopt once the channel is closed and drained.
  std::optional<T> Recv() {
    T v{};
    Case c(Dir::kRecv, this, &v, false);
    if (!Select(std::span<Case>(&c, 1)).ok()) return std::nullopt;
    return std::optional<T>(std::move(v));
  }
  Status TryRecv(T* out) {
    Case c(Dir::kRecv, this, out, false);
    return Try(c);
  }

  size_t Cap() const { return cap_; }
  size_t Len() const {
    std::lock_guard lock(mu_);
    return size_;
  }

 private:
  static void Assign(T& dst, const Case& src) {
    if (src.Movable()) {
      dst = std::move(*static_cast<T*>(src.Slot()));
    } else {
      dst = *static_cast<const T*>(src.Slot());
    }
  }
  void Push(const Case& src) {
    size_t at = head_ + size_;
    if (at >= cap_) at -= cap_;  // no division on the hot path
    std::optional<T>& slot = ring_[at];
    if (src.Movable()) {
      slot.emplace(std::move(*static_cast<T*>(src.Slot())));
    } else {
      slot.emplace(*static_cast<const T*>(src.Slot()));
    }
    ++size_;
  }

  bool SendLocked(Case& c, bool* ok) override {
    if (closed_) {
      *ok = false;
      return true;
    }
    if (Case* r = ClaimFirst(recvq_)) {
      if (r->Slot() != nullptr) Assign(*static_cast<T*>(r->Slot()), c);
      Finish(r, true);
      *ok = true;
      return true;
    }
    if (size_ < cap_) {
      Push(c);
      *ok = true;
      return true;
    }
    return false;
  }

  bool RecvLocked(Case& c, bool* ok) override {
    if (size_ > 0) {
      std::optional<T>& front = ring_[head_];
      if (c.Slot() != nullptr) *static_cast<T*>(c.Slot()) = std::move(*front);
      front.reset();
      if (++head_ == cap_) head_ = 0;
      --size_;
      // A sender waiting on the full buffer moves in behind.
      if (Case* s = ClaimFirst(sendq_)) {
        Push(*s);
        Finish(s, true);
      }
      *ok = true;
      return true;
    }
    if (Case* s = ClaimFirst(sendq_)) {
      if (c.Slot() != nullptr) Assign(*static_cast<T*>(c.Slot()), *s);
      Finish(s, true);
      *ok = true;
      return true;
    }
    if (closed_) {
      *ok = false;
      return true;
    }
    return false;
  }

  const size_t cap_;
  std::vector<std::optional<T>> ring_;  // cap_ slots, size_ of them full from head_
  size_t head_ = 0;
  size_t size_ = 0;
};

// A send of *value (copied when the case completes) on ch.
template <class T>
Case SendCase(Chan<T>& ch, const T* value) {
  return Case(Dir::kSend, &ch, const_cast<T*>(value), false);
}
// A receive on ch into *out (out may be null: the value is dropped).
template <class T>
Case RecvCase(Chan<T>& ch, T* out) {
  return Case(Dir::kRecv, &ch, out, false);
}

// The receiving side of a channel, for handing out a channel that only its
// owner may send on or close.
template <class T>
class RecvOnly {
 public:
  explicit RecvOnly(Chan<T>& ch) : ch_(&ch) {}
  std::optional<T> Recv() const { return ch_->Recv(); }
  Status TryRecv(T* out) const { return ch_->TryRecv(out); }
  Case RecvCase(T* out) const { return chan::RecvCase(*ch_, out); }
  bool Closed() const { return ch_->Closed(); }

 private:
  Chan<T>* ch_;
};

}  // namespace state::common::chan
