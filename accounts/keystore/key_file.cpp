// Key file names and the temporary-file-and-rename write.
#include "accounts/keystore/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "internal/debug/expand_home.h"

namespace state::accounts::keystore {

namespace {

using common::errors::Errorf;

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// Exclusive creation gives up after this many names that were taken.
constexpr int kTempAttempts = 10000;

Error SysError(std::string_view op, std::string_view path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// The directory part of path as a cleaned path ("." when there is none).
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return internal::debug::CleanPath(path.substr(0, slash + 1));
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes dir and every missing ancestor with mode; an existing directory is
// fine, anything else in the way is an error.
Error MakeDirs(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : SysError("mkdir", dir, ENOTDIR);
  }
  std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (Error err = MakeDirs(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return SysError("mkdir", dir, errno);
  return {};
}

// Nine decimal digits; the names only need to differ, exclusive creation
// decides.
std::string RandomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:09d}", gen() % 1000000000u);
}

Error WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(common::errors::New(std::strerror(errno)));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string toISO8601(const ZonedTime& t) {
  using namespace std::chrono;
  const sys_time<nanoseconds> local = t.At + t.Offset;
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{local - day};
  std::string zone = "Z";
  if (t.Zone != "UTC") zone = fmt::format("{:03d}00", t.Offset.count() / 3600);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:09d}{}", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count(),
                     zone);
}

std::string keyFileName(const common::Address& addr,
                        std::chrono::sys_time<std::chrono::nanoseconds> now) {
  return fmt::format("UTC--{}--{:x}", toISO8601(ZonedTime{now}), addr);
}

std::string keyFileName(const common::Address& addr) {
  return keyFileName(addr, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now()));
}

std::pair<std::string, Error> writeTemporaryKeyFile(const std::string& file,
                                                    std::string_view content) {
  const std::string dir = DirOf(file);
  if (Error err = MakeDirs(dir, kDirMode)) return {std::string(), err};

  const std::string prefix = internal::debug::CleanPath(dir + "/." + BaseOf(file) + ".tmp");
  std::string name;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    name = prefix + RandomSuffix();
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && (errno != EEXIST || attempt + 1 == kTempAttempts)) {
      return {std::string(), SysError("open", name, errno)};
    }
  }
  auto fail = [&](std::string_view op, Error err) {
    ::close(fd);
    ::unlink(name.c_str());
    return std::pair<std::string, Error>{std::string(), Errorf("{} {}: {}", op, name, err)};
  };
  // The umask may have taken bits away from the mode asked for.
  if (::fchmod(fd, kFileMode) != 0) return fail("chmod", common::errors::New(std::strerror(errno)));
  if (Error err = WriteAll(fd, content)) return fail("write", err);
  // The file is the key's only copy once it replaces its target, so it must
  // be on disk first.
  if (::fsync(fd) != 0) return fail("sync", common::errors::New(std::strerror(errno)));
  ::close(fd);
  return {name, {}};
}

Error replaceKeyFile(const std::string& tmp, const std::string& file) {
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    return Errorf("rename {} {}: {}", tmp, file, std::strerror(errno));
  }
  const std::string dir = DirOf(file);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", dir, errno);
  Error err;
  if (::fsync(fd) != 0) err = SysError("sync", dir, errno);
  ::close(fd);
  return err;
}

}  // namespace state::accounts::keystore
