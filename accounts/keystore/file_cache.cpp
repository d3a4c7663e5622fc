// Directory comparison of the account cache.
#include "accounts/keystore/file_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/format.h"
#include "log/logger.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

struct entry {
  std::string name;
  mode_t mode;
  FileTime mtime;
};

// Deleter for the unique_ptr in listDir, so the directory stream is closed on each of its return
// paths, the error ones included.
struct closeDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

Error SysError(std::string_view op, std::string_view path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Every entry of dir but "." and "..", with its kind and time as the entry
// itself has them (links are not followed).
std::pair<std::vector<entry>, Error> listDir(const std::string& dir) {
  std::unique_ptr<DIR, closeDir> d(::opendir(dir.c_str()));
  if (d == nullptr) return {{}, SysError("open", dir, errno)};
  const int fd = ::dirfd(d.get());
  std::vector<entry> out;
  for (;;) {
    // readdir returns null both at the end of the directory and on failure, and leaves errno alone
    // at the end. Clearing it before each call is what lets the check below tell the two apart.
    errno = 0;
    const struct dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return {{}, SysError("read", dir, errno)};
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Looked up relative to the open directory, so the entry is found in the directory being
    // listed even if its path is renamed meanwhile. A symbolic link reports its own mode here,
    // which is how nonKeyFile comes to reject it.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return {{}, SysError("stat", joinDir(dir, name), errno)};
    }
    out.push_back(entry{std::string(name), st.st_mode,
                        FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                                 static_cast<int64_t>(st.st_mtim.tv_nsec)}});
  }
  return {std::move(out), Error()};
}

}  // namespace

bool nonKeyFile(std::string_view name, mode_t mode) {
  // The empty check comes first because back() and front() are undefined on an empty view.
  if (!name.empty() && (name.back() == '~' || name.front() == '.')) return true;
  return !S_ISREG(mode);
}

std::string joinDir(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // The root already ends in the separator; adding another would give "//a".
  if (dir != "/") out.push_back('/');
  out.append(name);
  return out;
}

std::pair<scanChanges, Error> fileCache::scan(const std::string& keyDir,
                                              const common::mclock::Clock& clock) {
  // The listing runs before mu is taken, so slow disk reads do not hold up users of the cache. The
  // wait for the lock therefore counts towards the logged "set" time, not "list".
  const common::mclock::AbsTime t0 = clock.Now();
  auto [entries, err] = listDir(keyDir);
  if (err) return {scanChanges(), err};
  const common::mclock::AbsTime t1 = clock.Now();

  std::unique_lock lock(mu);
  pathSet now;
  pathSet modified;
  now.reserve(entries.size());
  // Rebuilt from the minimum on each scan rather than carried over from lastMod, so it moves back
  // when the newest file is removed.
  FileTime newLastMod;
  for (entry& e : entries) {
    std::string path = joinDir(keyDir, e.name);
    if (nonKeyFile(e.name, e.mode)) {
      log::Trace("Ignoring file on account scan", "path", path);
      continue;
    }
    // Compared with the previous scan's lastMod, which stays fixed through the loop. Comparing
    // with newLastMod would make the result depend on the order in which the directory lists its
    // entries. The set takes a copy, since path is moved away below.
    if (e.mtime > lastMod) modified.insert(path);
    if (e.mtime > newLastMod) newLastMod = e.mtime;
    now.insert(std::move(path));
  }
  const common::mclock::AbsTime t2 = clock.Now();

  scanChanges changes;
  for (const std::string& path : all) {
    if (!now.contains(path)) changes.deletes.insert(path);
  }
  for (const std::string& path : now) {
    if (!all.contains(path)) changes.creates.insert(path);
  }
  // A new file with a late time is in modified too; leaving out the creates keeps the three sets
  // disjoint. On a first scan lastMod is the minimum, so every key file is in modified and all of
  // them end up as creates.
  for (const std::string& path : modified) {
    if (!changes.creates.contains(path)) changes.updates.insert(path);
  }
  const common::mclock::AbsTime t3 = clock.Now();

  // Replaced only after the comparisons, which still need the old listing.
  all = std::move(now);
  lastMod = newLastMod;
  log::Debug("FS scan times", "list", common::PrettyDuration(t1.Sub(t0)), "set",
             common::PrettyDuration(t2.Sub(t1)), "diff", common::PrettyDuration(t3.Sub(t2)));
  return {std::move(changes), Error()};
}

}  // namespace state::accounts::keystore
