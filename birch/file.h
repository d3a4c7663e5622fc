// The file behind a store and the opener it comes from: the only way the
// store reaches the operating system. A handle opens its file through
// Options::Files (the system's files when unset, fresh memory files with
// MemOnly); tests pass an opener that fails or cuts short the calls they
// choose (birch/fault_file_testing.h).
//
// Errors name their operation and path as the system reports them
// ("mmap /data/chain.db: Cannot allocate memory"), built once, where the call
// failed; the store adds only what it was doing ("mmap allocate error: ...").
//
// Thread-safety: a file is called under the store's locks (the writer lock
// for writes, syncs, resizes and maps; Open and Close for the rest), never by
// two threads at once; an opener may be shared by any number of handles.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "birch/errors.h"
#include "birch/page.h"

namespace state::birch {

// TryLock's answer while another handle holds the lock in a conflicting mode.
inline constexpr FixedError ErrLockHeld{"the file lock is held by another handle"};

// "<operation> <path>: <the system's text for errnum>".
Error FileError(const char* operation, const std::string& path, int errnum);

class File {
 public:
  virtual ~File() = default;

  // The advisory lock of the whole file, shared or exclusive, without
  // waiting: ErrLockHeld while it is held elsewhere. Two handles on one file
  // exclude each other even inside one process.
  virtual Error TryLock(bool shared) = 0;
  virtual Error Unlock() = 0;
  // The length in bytes.
  virtual std::pair<uint64_t, Error> Size() = 0;
  // Reads up to out.size() bytes at offset: fewer only at the end of the
  // file, and the bytes of out past the count are not touched.
  virtual std::pair<size_t, Error> ReadAt(std::span<uint8_t> out, uint64_t offset) = 0;
  // Writes all of bytes at offset; on an error part of them may have landed.
  virtual Error WriteAt(ByteView bytes, uint64_t offset) = 0;
  // Makes written data durable; with metadata also the length (after a
  // Truncate).
  virtual Error Sync(bool metadata) = 0;
  virtual Error Truncate(uint64_t size) = 0;
  // A read-only view of the first size bytes that shows later writes,
  // advised for random access; flags are added to the shared-mapping flag.
  // The view stays readable until Unmap, and an earlier view is not
  // disturbed by a new one. On an error nothing is mapped.
  virtual std::pair<const uint8_t*, Error> Map(uint64_t size, int flags) = 0;
  // REQUIRES: data and size are a view Map returned and not yet unmapped.
  virtual Error Unmap(const uint8_t* data, uint64_t size) = 0;
  // Releases the file and its lock; nothing may be called afterwards.
  // REQUIRES: every view unmapped.
  virtual Error Close() = 0;
};

class FileOpener {
 public:
  // Opens path for reading, or for reading and writing and creating it with
  // the permission bits mode when missing. A folder is refused as the
  // read-write open refuses it ("open <path>: Is a directory").
  virtual std::pair<std::unique_ptr<File>, Error> Open(const std::string& path, bool read_only,
                                                       uint32_t mode) = 0;

 protected:
  ~FileOpener() = default;
};

// The operating system's files (open, flock, fstat, pread, pwrite,
// fdatasync/fsync, ftruncate, mmap with madvise, munmap, close).
FileOpener& PosixFiles();

// A new empty file in memory for every Open, whatever the path: nothing
// outlives the file. The file is the buffer its last view shows: mapping
// past the end lengthens the file to the view, in a new buffer (earlier ones
// stay readable until Close, but no longer follow writes), and while a view
// is mapped a write past its end fails. Locks, syncs and unmaps do nothing.
FileOpener& MemoryFiles();

}  // namespace state::birch
