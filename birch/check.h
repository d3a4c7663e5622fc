// The consistency check of a transaction's state: the receiving end of the
// queue on which the background check sends each problem it finds.
//
// The check lists the freelist (free and pending ids: a write transaction's
// live freelist, a read-only one's as stored by its meta), marks the meta pages
// and the freelist run reachable, walks the page tree of the root bucket and
// of every nested bucket with pages of its own (inline buckets have none),
// and finally reports the pages below the high-water mark that are neither
// reachable nor freed. Messages, one per problem, in the order found:
//   "page %d: already freed"          an id listed twice in the freelist
//   "page %d: out of bounds: %d"      a tree page at or above the high-water mark
//   "page %d: header names page %d"   a tree page whose header holds another id
//   "page %d: multiple references"    a page reached a second time
//   "page %d: reachable freed"        a tree page that the freelist lists
//   "page %d: invalid type: %s"       a tree page neither branch nor leaf
//   "page %d: unreachable unfreed"    a page nobody owns
// A page reached a second time is not walked again, so a damaged file whose
// branches form a cycle ends the check instead of looping. A page that cannot
// be read at all (a store assertion) ends the check with that text as the
// last message.
//
// The walk reads stored pages: in a write transaction it describes the state
// the transaction began on until the commit has written its pages (strict
// mode checks there, before the meta page), so call it there or before any
// change.
//
// Thread-safety: one thread receives. The queue is unbuffered: the check
// waits until each message is taken. The check's thread is joined once the
// receiver has seen the end (Receive gives nullopt, All returns) or is
// destroyed, so nothing of the check outlives its receiver.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "birch/errors.h"

namespace state::birch {

class Tx;

namespace internal {

// The one-slot rendezvous between the check thread and the receiver.
class CheckChannel {
 public:
  // Hands err to the receiver and waits until it is taken; false when the
  // receiver is gone (the check should stop).
  bool Send(Error err);
  // Marks the end; the check thread touches nothing of the transaction after.
  void Close();
  std::optional<Error> Receive();
  // The receiver leaves: pending and later sends fail; waits for Close.
  void Abandon();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> slot_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Runs the check of tx, sending on ch, and closes ch.
void RunCheck(Tx& tx, CheckChannel& ch);

// Check threads started and not yet at their end.
int ChecksRunning();

}  // namespace internal

// The receiving end of a running check. Move-only. Destroying it before the
// end stops the check at its next message and waits for it to finish.
class CheckErrors {
 public:
  // thread runs the check that sends on ch.
  CheckErrors(std::shared_ptr<internal::CheckChannel> ch, std::thread thread)
      : ch_(std::move(ch)), thread_(std::move(thread)) {}
  CheckErrors(CheckErrors&&) = default;
  CheckErrors& operator=(CheckErrors&&) = delete;
  CheckErrors(const CheckErrors&) = delete;
  ~CheckErrors();

  // The next problem, or nullopt once the check has finished.
  std::optional<Error> Receive();
  // Every remaining problem, in order, until the check finishes.
  std::vector<Error> All();

 private:
  void join();

  std::shared_ptr<internal::CheckChannel> ch_;
  std::thread thread_;
};

}  // namespace state::birch
