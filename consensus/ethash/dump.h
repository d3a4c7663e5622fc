// Dump files of caches and datasets, memory-mapped so that a restart reuses an
// epoch's data instead of generating it again.
//
// dump :=
//    magic: 0xbaddcafe 0xfee1dead   (two little-endian 32-bit words:
//                                     bytes fe ca dd ba ad de e1 fe)
//    words: the cache or dataset, little-endian 32-bit words
//
// Names inside the dump folder are "cache-R23-<seed>" and "full-R23-<seed>",
// <seed> being the first 8 bytes of the epoch's seed hash in lower-case hex
// (docs/ethash-dumps.md). A dump is written under a temporary name and renamed
// once complete, so a reader never maps a half-written file under the final
// name.
//
// Thread-safety: the functions may be called from any thread; the RAII holders
// are used by one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/errors/error.h"
#include "common/types.h"

namespace state::consensus::ethash {

inline constexpr uint32_t dumpMagic[2] = {0xbaddcafe, 0xfee1dead};

inline constexpr common::errors::FixedError ErrInvalidDumpMagic{"invalid dump magic"};

// An open file descriptor, closed when the holder goes.
class dumpFile {
 public:
  dumpFile() = default;
  explicit dumpFile(int fd) : fd_(fd) {}
  dumpFile(dumpFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  dumpFile& operator=(dumpFile&& o) noexcept;
  dumpFile(const dumpFile&) = delete;
  dumpFile& operator=(const dumpFile&) = delete;
  ~dumpFile() { reset(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// A mapped region of a file, unmapped when the holder goes.
class mappedRegion {
 public:
  mappedRegion() = default;
  mappedRegion(void* addr, size_t length) : addr_(addr), length_(length) {}
  mappedRegion(mappedRegion&& o) noexcept : addr_(o.addr_), length_(o.length_) {
    o.addr_ = nullptr;
    o.length_ = 0;
  }
  mappedRegion& operator=(mappedRegion&& o) noexcept;
  mappedRegion(const mappedRegion&) = delete;
  mappedRegion& operator=(const mappedRegion&) = delete;
  ~mappedRegion() { reset(); }

  void* data() const { return addr_; }
  size_t size() const { return length_; }
  explicit operator bool() const { return addr_ != nullptr; }
  void reset();

 private:
  void* addr_ = nullptr;
  size_t length_ = 0;
};

// A mapping of a whole file and the words it holds. Words stay valid while
// `mmap` is held; `mmap` is declared after `dump` so it is unmapped first.
struct mappedFile {
  dumpFile dump;
  mappedRegion mmap;
  std::span<uint32_t> words;
  common::errors::Error err;
};

// Maps an open file whole, read-only or writable; the words are the file's
// bytes as 32-bit words (a trailing partial word is left out). An empty file
// maps to no words.
mappedFile memoryMapFile(dumpFile file, bool writable);

// Opens and maps a dump read-only and checks its magic: the words are those
// after the magic. A file too short for the magic, or another magic, gives
// ErrInvalidDumpMagic with nothing held.
mappedFile memoryMap(const std::string& path);

// Writes a new dump of `size` bytes at path: the folder (0755, with parents),
// a temporary file beside it (0666) sized size + 8, the magic, generator(words)
// filling the words, then a rename to path and memoryMap(path). The first
// failing step's error is returned (a temporary file may stay behind).
mappedFile memoryMapAndGenerate(const std::string& path, uint64_t size,
                                const std::function<void(std::span<uint32_t>)>& generator);

// The file name of a dump ("cache" or "full" as kind) of the epoch with this
// seed hash.
std::string dumpName(const char* kind, const common::Hash& seed);

}  // namespace state::consensus::ethash
