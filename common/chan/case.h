// One operation of a select (a send with its value or a receive with its
// destination) and the waiter a blocked select parks on.
//
// A Case is also the entry a waiting select hangs on its channel's wait list,
// so a select over cases the caller already holds allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace state::common::chan {

class ChanBase;

enum class Dir : uint8_t { kSend, kRecv };

// What became of one attempt at an operation.
enum class Status : uint8_t {
  kOk,        // sent, or received a value
  kClosed,    // the channel is closed: nothing sent, or nothing left to receive
  kNotReady,  // the operation would have to wait
};

// A party blocked on one or more channels. Exactly one counterpart wins it:
// the counterpart claims it (0 -> 1) under the lock of its own channel, moves
// the value, then completes it (-> 2) still holding that lock. The owner
// leaves only after taking the lock of every channel it waited on, so no
// counterpart touches a waiter that is gone.
class Waiter {
 public:
  bool TryClaim() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
  }
  void Complete(int index, bool ok) {
    index_ = index;
    ok_ = ok;
    state_.store(2, std::memory_order_release);
    state_.notify_one();
  }
  void Wait() {
    for (;;) {
      uint32_t s = state_.load(std::memory_order_acquire);
      if (s == 2) return;
      state_.wait(s, std::memory_order_acquire);
    }
  }
  // Valid after Wait.
  int Index() const { return index_; }
  bool Ok() const { return ok_; }

 private:
  std::atomic<uint32_t> state_{0};
  int index_ = -1;
  bool ok_ = false;
};

// A select case. Build it with SendCase or RecvCase (chan.h). A send case
// copies *value into the channel when it completes (moves it when made with
// a movable source); a receive case assigns the received value to *out (out
// may be null to drop it). The pointed-to objects must live until the
// operation is done; the Case itself must stay in place while a select runs.
class Case {
 public:
  Case() = default;
  Case(Dir dir, ChanBase* ch, void* slot, bool movable)
      : dir_(dir), movable_(movable), ch_(ch), slot_(slot) {}

  Dir Direction() const { return dir_; }
  ChanBase* Channel() const { return ch_; }
  // The value of a send case (a const T* of the channel's type).
  void SetSendValue(const void* value) {
    slot_ = const_cast<void*>(value);
    movable_ = false;
  }
  void* Slot() const { return slot_; }
  bool Movable() const { return movable_; }

 private:
  friend class ChanBase;
  friend class WaitList;

  Dir dir_ = Dir::kRecv;
  bool movable_ = false;
  bool linked_ = false;
  int index_ = -1;
  ChanBase* ch_ = nullptr;
  void* slot_ = nullptr;
  // Wait-list linkage, valid while linked_ (under the channel's lock).
  Waiter* waiter_ = nullptr;
  Case* prev_ = nullptr;
  Case* next_ = nullptr;
};

}  // namespace state::common::chan
