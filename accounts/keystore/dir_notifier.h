// The file-system notification service: change events of watched
// directories delivered to channels.
//
// One service serves the whole process (SystemNotifier, on Linux inotify):
// one thread reads the kernel's events and offers each, without waiting, to
// every channel registered for its directory; an event that does not fit a
// channel is dropped, so a slow subscriber never holds the service up. The
// first registration starts the thread; Shutdown stops it once nothing is
// registered, and the next registration starts it again.
//
// Tests hand their own DirNotifier to the account cache to deliver events by
// hand.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/chan/chan.h"
#include "common/errors/error.h"

namespace state::accounts::keystore {

using common::errors::Error;

// One change in a watched directory. Subscribers may ignore what it says: it
// only tells them to look again.
struct FsEvent {
  std::string Name;   // the entry concerned; empty for the directory itself
  uint32_t Mask = 0;  // the inotify bits (IN_CREATE, IN_Q_OVERFLOW, ...)
};

// Thread-safety: every operation may be called from any thread.
class DirNotifier {
 public:
  virtual ~DirNotifier() = default;
  // Watches dir itself (not its subdirectories) for entries created,
  // removed, written or renamed, and delivers to ev without waiting. ev must
  // live until Unwatch(ev) has returned and be registered at most once.
  // Errors: the service's start or the watch's ("watch <dir>: ..."), after
  // which nothing is registered.
  virtual Error Watch(const std::string& dir, common::chan::Chan<FsEvent>* ev) = 0;
  // Ends ev's registration; nothing is delivered to ev once this returns.
  // An unknown ev is ignored.
  virtual void Unwatch(common::chan::Chan<FsEvent>* ev) = 0;
  // Stops the service when nothing is registered; a registration made
  // meanwhile by another caller keeps it running.
  virtual void Shutdown() = 0;
};

// Change events from Linux inotify. SystemNotifier is the process's one
// instance; tests may make their own.
class InotifyService final : public DirNotifier {
 public:
  InotifyService() = default;
  // Stops the thread. REQUIRES: nothing is registered.
  ~InotifyService() override;
  InotifyService(const InotifyService&) = delete;
  InotifyService& operator=(const InotifyService&) = delete;

  Error Watch(const std::string& dir, common::chan::Chan<FsEvent>* ev) override;
  void Unwatch(common::chan::Chan<FsEvent>* ev) override;
  void Shutdown() override;

  // Whether the service thread runs.
  bool Running() const;

 private:
  using Channel = common::chan::Chan<FsEvent>;

  // Reads the events of one start of the service until woken.
  void serve(uint64_t generation, int fd, int wake);
  // Offers the events in buf[0, n) to their subscribers. Under mu_.
  void deliver(const char* buf, size_t n);
  // Stops the running thread and waits for it. REQUIRES: lock holds mu_;
  // it is released for the wait and not taken again.
  void stop(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  // The current start: the inotify and wake descriptors and the thread;
  // fd_ < 0 while stopped. Each start has a new generation, so a thread of
  // an earlier one never delivers the events of a later one.
  int fd_ = -1;
  int wake_ = -1;
  uint64_t generation_ = 0;
  std::thread thread_;
  // Subscribers by watch descriptor, and the descriptor of each subscriber
  // (-1 once the kernel has dropped the watch, as it does for a removed
  // directory: its number may then be given to another watch).
  std::map<int, std::vector<Channel*>> byWatch_;
  std::map<Channel*, int> watchOf_;
};

// The process's instance; never destroyed.
InotifyService& SystemNotifier();

}  // namespace state::accounts::keystore
