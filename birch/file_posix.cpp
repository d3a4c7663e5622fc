// The store's file over the operating system's calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "birch/file.h"

namespace state::birch {
namespace {

// Carries out the store's file operations as system calls on one descriptor and reports failures
// with the operation and path, while a lock held elsewhere gets its own ErrLockHeld. PosixOpener
// hands a new descriptor to a PosixFile before it looks for a folder, so its later error returns
// close the descriptor too. The PosixFile is the sole owner: Close releases the descriptor and
// reports the result, and the destructor closes it silently if Close was not called. Reads and
// writes carry their own offset, so no file position is shared between calls.
class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Error TryLock(bool shared) override {
    for (;;) {
      // LOCK_NB makes a conflicting lock answer at once with EWOULDBLOCK. That answer is kept
      // apart from the other failures because a caller may retry on ErrLockHeld, while an error
      // such as ENOLCK is final.
      if (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return {};
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return ErrLockHeld;
      return FileError("flock", path_, errno);
    }
  }

  Error Unlock() override {
    if (::flock(fd_, LOCK_UN) != 0) return FileError("flock", path_, errno);
    return {};
  }

  std::pair<uint64_t, Error> Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {0, FileError("stat", path_, errno)};
    return {static_cast<uint64_t>(st.st_size), Error()};
  }

  std::pair<size_t, Error> ReadAt(std::span<uint8_t> out, uint64_t offset) override {
    size_t done = 0;
    while (done < out.size()) {
      // pread may deliver less than asked: if 4096 bytes are wanted and 1000 arrive, the next call
      // asks for 3096 bytes at offset + 1000. An answer of 0 means the end of the file and leaves
      // done short without an error.
      ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, FileError("read", path_, errno)};
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return {done, Error()};
  }

  Error WriteAt(ByteView bytes, uint64_t offset) override {
    size_t done = 0;
    while (done < bytes.size()) {
      // A write may take only part of the bytes, so the rest follows at the advanced offset. A
      // call that ends with EINTR has written nothing and is simply repeated.
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                           static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return FileError("write", path_, errno);
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  Error Sync(bool metadata) override {
    if (metadata) return ::fsync(fd_) == 0 ? Error() : FileError("fsync", path_, errno);
    return ::fdatasync(fd_) == 0 ? Error() : FileError("fdatasync", path_, errno);
  }

  Error Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return FileError("truncate", path_, errno);
    return {};
  }

  std::pair<const uint8_t*, Error> Map(uint64_t size, int flags) override {
    // With MAP_SHARED, data written through WriteAt shows in the view; with PROT_READ, a store
    // through the pointer faults instead of changing the file.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | flags, fd_, 0);
    if (p == MAP_FAILED) return {nullptr, FileError("mmap", path_, errno)};
    if (::madvise(p, size, MADV_RANDOM) != 0) {
      // The error is built first because munmap may overwrite errno. The mapping has to go, since
      // the caller gets a null pointer and could not unmap it.
      Error err = FileError("madvise", path_, errno);
      ::munmap(p, size);
      return {nullptr, err};
    }
    return {static_cast<const uint8_t*>(p), Error()};
  }

  Error Unmap(const uint8_t* data, uint64_t size) override {
    if (::munmap(const_cast<uint8_t*>(data), size) != 0) return FileError("munmap", path_, errno);
    return {};
  }

  Error Close() override {
    int rc = ::close(fd_);
    // Cleared even when close failed, so that the destructor does not close the same number again;
    // by then it could belong to another file.
    fd_ = -1;
    if (rc != 0) return FileError("close", path_, errno);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class PosixOpener final : public FileOpener {
 public:
  std::pair<std::unique_ptr<File>, Error> Open(const std::string& path, bool read_only,
                                               uint32_t mode) override {
    // Read-only never creates: a missing path fails with the system's own
    // not-found error instead of leaving an empty file behind.
    int flags = read_only ? O_RDONLY : O_RDWR | O_CREAT;
    // A flock belongs to the open file description, so a descriptor inherited through exec would
    // keep the lock held after Close here; O_CLOEXEC prevents that. mode matters only when the
    // file is created, and the process umask applies to it.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return {nullptr, FileError("open", path, errno)};
    auto file = std::make_unique<PosixFile>(fd, path);
    // A read-only open of a folder succeeds; fail it as the read-write open does.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {nullptr, FileError("stat", path, errno)};
    if (S_ISDIR(st.st_mode)) return {nullptr, FileError("open", path, EISDIR)};
    return {std::move(file), Error()};
  }
};

}  // namespace

Error FileError(const char* operation, const std::string& path, int errnum) {
  return common::errors::Errorf("{} {}: {}", operation, path, std::strerror(errnum));
}

FileOpener& PosixFiles() {
  static PosixOpener opener;
  return opener;
}

}  // namespace state::birch
