/*
 * Stores generated words in files and maps them back into memory. memoryMapAndGenerate makes the
 * folders, fills a writable mapping of a temporary file through the generator, renames the file
 * into place and hands over to memoryMap, which opens the result read-only and checks the magic.
 * Both map through memoryMapFile, which takes over the descriptor. Failures travel in the err
 * field of the returned mappedFile, so a caller tests err before using words. The descriptor and
 * the mapping belong to move-only holders, so an early return releases them.
 */
#include "consensus/ethash/dump.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include <fmt/format.h>

#include "consensus/ethash/algorithm.h"

namespace state::consensus::ethash {
namespace {

using common::errors::Error;
using common::errors::Errorf;

std::string errnoText(int err) { return std::strerror(err); }

// Empty on little-endian hosts, so dumps are named by byte order and a dump
// is never read on a host of the other order.
constexpr const char* endianSuffix() {
  return std::endian::native == std::endian::little ? "" : ".be";
}

// Each missing folder of the path, parents first, with permissions 0755.
Error makeFolders(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path; without this return the stat below would fail on
  // it.
  if (dir.empty()) return {};
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      return Errorf("mkdir {}: {}", at.string(), errnoText(errno));
    }
  }
  struct stat st;
  // mkdir reports EEXIST for a plain file too, so the loop alone would accept a path whose last
  // part is a file.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Errorf("mkdir {}: not a directory", dir.string());
  }
  return {};
}

// A non-negative 63-bit pseudo-random number for temporary names.
uint64_t random63() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen() >> 1;
}

}  // namespace

dumpFile& dumpFile::operator=(dumpFile&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void dumpFile::reset() {
  // Descriptor 0 is valid, so -1 marks an empty holder; a second reset, or the destructor after a
  // move, closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

mappedRegion& mappedRegion::operator=(mappedRegion&& o) noexcept {
  if (this != &o) {
    reset();
    addr_ = o.addr_;
    length_ = o.length_;
    o.addr_ = nullptr;
    o.length_ = 0;
  }
  return *this;
}

void mappedRegion::reset() {
  if (addr_ != nullptr) ::munmap(addr_, length_);
  addr_ = nullptr;
  length_ = 0;
}

mappedFile memoryMapFile(dumpFile file, bool writable) {
  mappedFile m;
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) {
    m.err = Errorf("stat: {}", errnoText(errno));
    return m;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  m.dump = std::move(file);
  if (length == 0) return m;  // nothing to map; the caller sees no words
  const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  // MAP_SHARED carries the generator's writes to the file; a private mapping would keep them in
  // this process.
  void* addr = ::mmap(nullptr, length, prot, MAP_SHARED, m.dump.fd(), 0);
  if (addr == MAP_FAILED) {
    m.dump.reset();
    m.err = Errorf("mmap: {}", errnoText(errno));
    return m;
  }
  m.mmap = mappedRegion(addr, length);
  m.words = std::span<uint32_t>(static_cast<uint32_t*>(addr), length / 4);
  return m;
}

mappedFile memoryMap(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    mappedFile m;
    m.err = Errorf("open {}: {}", path, errnoText(errno));
    return m;
  }
  mappedFile m = memoryMapFile(dumpFile(fd), false);
  if (m.err) return m;
  uint32_t magic[2] = {0, 0};
  if (m.words.size() >= 2) {
    std::memcpy(magic, m.words.data(), sizeof(magic));
    if constexpr (std::endian::native == std::endian::big) {
      magic[0] = __builtin_bswap32(magic[0]);
      magic[1] = __builtin_bswap32(magic[1]);
    }
  }
  if (m.words.size() < 2 || magic[0] != dumpMagic[0] || magic[1] != dumpMagic[1]) {
    mappedFile bad;
    bad.err = ErrInvalidDumpMagic;
    return bad;  // m's mapping and file go with it
  }
  // Only the view moves past the magic; the region still starts at the file's first byte, as
  // munmap needs. A 72-byte file has 18 words and shows 16.
  m.words = m.words.subspan(2);
  return m;
}

mappedFile memoryMapAndGenerate(const std::string& path, uint64_t size,
                                const std::function<void(std::span<uint32_t>)>& generator) {
  {
    mappedFile failed;
    failed.err = makeFolders(std::filesystem::path(path).parent_path());
    if (failed.err) return failed;
  }
  // The temporary name lies in the target's own folder, so the rename stays within one file system
  // and replaces an old dump in one step.
  const std::string temp = path + "." + std::to_string(random63());
  {
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      mappedFile failed;
      failed.err = Errorf("open {}: {}", temp, errnoText(errno));
      return failed;
    }
    dumpFile file(fd);
    if (::ftruncate(file.fd(), static_cast<off_t>(size + 8)) != 0) {
      mappedFile failed;
      failed.err = Errorf("truncate {}: {}", temp, errnoText(errno));
      return failed;
    }
    mappedFile m = memoryMapFile(std::move(file), true);
    if (m.err) return m;
    uint32_t magic[2] = {dumpMagic[0], dumpMagic[1]};
    if constexpr (std::endian::native == std::endian::big) {
      magic[0] = __builtin_bswap32(magic[0]);
      magic[1] = __builtin_bswap32(magic[1]);
    }
    std::memcpy(m.words.data(), magic, sizeof(magic));
    // The file has size + 8 bytes: for size 64 that is 72, two words of magic and 64 / 4 = 16 for
    // the generator.
    generator(m.words.subspan(2, size / 4));
  }  // unmapped and closed here
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    mappedFile failed;
    failed.err = Errorf("rename {} {}: {}", temp, path, errnoText(errno));
    return failed;
  }
  return memoryMap(path);
}

std::string dumpName(const char* kind, const common::Hash& seed) {
  std::string name = fmt::format("{}-R{}-", kind, algorithmRevision);
  // Two digits per byte keep leading zeros, so the seed part is 16 characters long whatever its
  // value.
  for (int i = 0; i < 8; ++i) fmt::format_to(std::back_inserter(name), "{:02x}", seed.data()[i]);
  name += endianSuffix();
  return name;
}

}  // namespace state::consensus::ethash
