// The inotify service: one thread per start reads the kernel's events and
// offers them to the subscribers of their directory.
#include "accounts/keystore/dir_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/logger.h"
#include "metrics/thread.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

// The directory itself must be one: a watch on a file would never report
// entries.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Room for many events per read; one event needs at most
// sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr size_t kReadBuffer = 16 * 1024;

}  // namespace

InotifyService::~InotifyService() {
  std::unique_lock lock(mu_);
  if (fd_ >= 0) stop(lock);
}

Error InotifyService::Watch(const std::string& dir, Channel* ev) {
  std::unique_lock lock(mu_);
  if (fd_ < 0) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return Errorf("inotify_init1: {}", std::strerror(errno));
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      int err = errno;
      ::close(fd);
      return Errorf("eventfd: {}", std::strerror(err));
    }
    fd_ = fd;
    wake_ = wake;
    const uint64_t generation = ++generation_;
    thread_ =
        metrics::StartJoinableThread([this, generation, fd, wake] { serve(generation, fd, wake); });
  }
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
  if (wd < 0) return Errorf("watch {}: {}", dir, std::strerror(errno));
  byWatch_[wd].push_back(ev);
  watchOf_[ev] = wd;
  return {};
}

void InotifyService::Unwatch(Channel* ev) {
  std::lock_guard lock(mu_);
  auto it = watchOf_.find(ev);
  if (it == watchOf_.end()) return;
  const int wd = it->second;
  watchOf_.erase(it);
  if (wd < 0) return;
  auto subs = byWatch_.find(wd);
  if (subs == byWatch_.end()) return;
  std::erase(subs->second, ev);
  if (subs->second.empty()) {
    byWatch_.erase(subs);
    // The watch of a directory is shared by all its subscribers: it goes
    // with the last one.
    if (fd_ >= 0) ::inotify_rm_watch(fd_, wd);
  }
}

void InotifyService::Shutdown() {
  std::unique_lock lock(mu_);
  if (fd_ < 0 || !watchOf_.empty()) return;
  stop(lock);
}

bool InotifyService::Running() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

void InotifyService::stop(std::unique_lock<std::mutex>& lock) {
  const int fd = fd_;
  const int wake = wake_;
  std::thread thread = std::move(thread_);
  fd_ = -1;
  wake_ = -1;
  byWatch_.clear();
  lock.unlock();
  const uint64_t one = 1;
  while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread.join();
  ::close(fd);
  ::close(wake);
}

void InotifyService::serve(uint64_t generation, int fd, int wake) {
  alignas(struct inotify_event) char buf[kReadBuffer];
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      log::Warn("Keystore folder notifications stopped", "err", std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      log::Warn("Keystore folder notifications stopped", "err", std::strerror(errno));
      return;
    }
    std::lock_guard lock(mu_);
    if (generation == generation_ && fd_ == fd) deliver(buf, static_cast<size_t>(n));
  }
}

void InotifyService::deliver(const char* buf, size_t n) {
  size_t off = 0;
  while (off + sizeof(struct inotify_event) <= n) {
    const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
    off += sizeof(struct inotify_event) + e->len;
    FsEvent event{std::string(e->name, ::strnlen(e->name, e->len)), e->mask};
    if ((e->mask & IN_Q_OVERFLOW) != 0) {
      // Events were lost, no matter whose: everybody looks again.
      for (const auto& [ch, wd] : watchOf_) ch->TrySend(event);
      continue;
    }
    auto subs = byWatch_.find(e->wd);
    if (subs == byWatch_.end()) continue;
    for (Channel* ch : subs->second) ch->TrySend(event);
    if ((e->mask & IN_IGNORED) != 0) {
      // The kernel dropped the watch (its directory went away).
      for (Channel* ch : subs->second) watchOf_[ch] = -1;
      byWatch_.erase(subs);
    }
  }
}

InotifyService& SystemNotifier() {
  static InotifyService* service = new InotifyService();
  return *service;
}

}  // namespace state::accounts::keystore
