// Copying a transaction's state as a complete database file image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "birch/tx.h"

namespace state::birch {
namespace {

using common::errors::Errorf;

// Streams a snapshot through a Writer: two meta pages built from the transaction's own meta_, then
// the pages up to its high-water mark, from the store's memory or from a second descriptor on the
// database file. Copy drops the byte count of WriteTo, and CopyFile gives it a Writer that fills a
// target file. WriteTo and CopyFile refuse a closed transaction before they touch a file.
Error SysError(const std::string& what, int err) {
  return Errorf("{}: {}", what, std::strerror(err));
}

inline constexpr FixedError ErrUnexpectedEOF{"unexpected EOF"};
inline constexpr FixedError ErrCopyOntoItself{"copy file: the target is the database file itself"};

// Closes fd on every way out.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
  Error Close() {
    int rc = ::close(fd);
    // Cleared even when close failed, so that the destructor doesn't close the same number again.
    fd = -1;
    return rc == 0 ? Error() : SysError("close", errno);
  }
};

constexpr size_t kCopyChunk = 1 << 20;

}  // namespace

// The count covers only what w accepted, so on an error it tells how far the copy got.
std::pair<int64_t, Error> Tx::WriteTo(const Writer& w) {
  if (Closed()) return {0, ErrTxClosed};
  const size_t ps = settings_->PageSize();
  const bool in_memory = host_->FilePath().empty();

  FileCloser file{-1};
  if (!in_memory) {
    std::string path = host_->FilePath();
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | WriteFlag);
    if (file.fd < 0) return {0, SysError("open " + path, errno)};
  }

  int64_t written = 0;
  Bytes page(ps, 0);
  SetPageFlags(page.data(), kMetaPageFlag);
  Meta m = meta_;

  SetPageID(page.data(), 0);
  m.checksum = m.Sum64();
  m.Encode(page.data() + kPageHeaderSize);
  if (Error err = w(page)) return {written, Errorf("meta 0 copy: {}", err)};
  written += static_cast<int64_t>(ps);

  SetPageID(page.data(), 1);
  // Both metas describe the same pages, but page 1 is one transaction older: with txid 7, page 0
  // carries 7 and page 1 carries 6. The checksum is taken again after the change.
  m.txid -= 1;
  m.checksum = m.Sum64();
  m.Encode(page.data() + kPageHeaderSize);
  if (Error err = w(page)) return {written, Errorf("meta 1 copy: {}", err)};
  written += static_cast<int64_t>(ps);

  uint64_t offset = 2 * ps;
  // With pgid 10 and pages of 4096 bytes, 8 * 4096 = 32768 bytes remain after the metas. The test
  // keeps the unsigned subtraction from wrapping.
  uint64_t left = meta_.pgid > 2 ? (meta_.pgid - 2) * ps : 0;
  if (in_memory) {
    // The same bytes a file would hold, straight from the store's buffer: a
    // memory handle's path is only a label.
    while (left > 0) {
      uint64_t n = std::min<uint64_t>(left, kCopyChunk);
      if (Error err = w(host_->MemoryBytes(offset, n))) return {written, err};
      written += static_cast<int64_t>(n);
      offset += n;
      left -= n;
    }
    return {written, Error()};
  }

  if (::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return {written, Errorf("seek: {}", SysError("lseek", errno))};
  }
  // Page-aligned, in whole pages, so that WriteFlag may ask for O_DIRECT.
  size_t cap = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, std::max<uint64_t>(left, ps)));
  std::unique_ptr<uint8_t, decltype(&std::free)> buf(
      static_cast<uint8_t*>(std::aligned_alloc(ps, cap)), &std::free);
  if (!buf) return {written, Errorf("copy buffer of {} bytes: out of memory", cap)};
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kCopyChunk));
    ssize_t n = ::read(file.fd, buf.get(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {written, SysError("read " + host_->FilePath(), errno)};
    }
    // The file ended before the high-water mark that the meta promises, so the copy would be
    // incomplete.
    if (n == 0) return {written, ErrUnexpectedEOF};
    if (Error err = w(ByteView(buf.get(), static_cast<size_t>(n)))) return {written, err};
    written += n;
    left -= static_cast<uint64_t>(n);
  }
  // Closed by hand here because the destructor would drop the error.
  return {written, file.Close()};
}

Error Tx::Copy(const Writer& w) { return WriteTo(w).second; }

Error Tx::CopyFile(const std::string& path, uint32_t mode) {
  if (Closed()) return ErrTxClosed;
  // Truncation waits until the target is known not to be the database's own
  // file (by any name): copying onto it would destroy what it copies.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open " + path, errno);
  FileCloser out{fd};
  // An in-memory database has an empty path and no file to compare with.
  if (std::string self = host_->FilePath(); !self.empty()) {
    struct stat target {
    }, db{};
    if (::fstat(fd, &target) != 0) return SysError("stat " + path, errno);
    // Device and inode together identify a file, so a hard link or symlink to the database is
    // recognised too.
    if (::stat(self.c_str(), &db) == 0 && db.st_dev == target.st_dev &&
        db.st_ino == target.st_ino) {
      return ErrCopyOntoItself;
    }
  }
  if (::ftruncate(fd, 0) != 0) return SysError("truncate " + path, errno);
  auto write_all = [fd, &path](ByteView b) -> Error {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::write(fd, b.data() + done, b.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return SysError("write " + path, errno);
      }
      // write may take fewer bytes than asked, so the loop goes on from where it stopped.
      done += static_cast<size_t>(n);
    }
    return {};
  };
  // On failure the destructor of out closes the target, and what was written so far stays in it.
  if (Error err = WriteTo(write_all).second) return err;
  return out.Close();
}

}  // namespace state::birch
