// The store's file as a buffer in memory, for handles that have no file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "birch/file.h"

namespace state::birch {
namespace {

class MemoryFile final : public File {
 public:
  Error TryLock(bool) override { return {}; }
  Error Unlock() override { return {}; }
  std::pair<uint64_t, Error> Size() override { return {length_, Error()}; }

  std::pair<size_t, Error> ReadAt(std::span<uint8_t> out, uint64_t offset) override {
    if (offset >= length_) return {0, Error()};
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), length_ - offset));
    if (n != 0) std::memcpy(out.data(), buffer() + offset, n);
    return {n, Error()};
  }

  Error WriteAt(ByteView bytes, uint64_t offset) override {
    if (Error err = Reach(offset, bytes.size(), "write")) return err;
    if (!bytes.empty()) std::memcpy(buffer() + offset, bytes.data(), bytes.size());
    length_ = std::max<uint64_t>(length_, offset + bytes.size());
    return {};
  }

  Error Sync(bool) override { return {}; }

  Error Truncate(uint64_t size) override {
    if (size < length_) {
      std::memset(buffer() + size, 0, static_cast<size_t>(length_ - size));
    } else if (Error err = Reach(size, 0, "resize")) {
      return err;
    }
    length_ = size;
    return {};
  }

  std::pair<const uint8_t*, Error> Map(uint64_t size, int) override {
    if (size > capacity_) Move(size);
    length_ = std::max(length_, size);
    ++views_;
    return {buffer(), Error()};
  }

  Error Unmap(const uint8_t*, uint64_t) override {
    --views_;
    return {};
  }

  Error Close() override {
    buffers_.clear();
    capacity_ = length_ = 0;
    return {};
  }

 private:
  uint8_t* buffer() { return buffers_.empty() ? nullptr : buffers_.back().get(); }

  // Makes [offset, offset + len) part of the buffer, which may move only
  // while nothing is mapped: a mapped view must keep following the writes.
  Error Reach(uint64_t offset, uint64_t len, const char* what) {
    if (offset <= capacity_ && len <= capacity_ - offset) return {};
    if (views_ > 0) {
      return common::errors::Errorf("{} of {} bytes at {} beyond the {}-byte buffer", what, len,
                                    offset, capacity_);
    }
    Move(offset + len);
    return {};
  }

  // A new zeroed buffer of size bytes holding the contents; the old one
  // stays for views that still point into it.
  void Move(uint64_t size) {
    std::unique_ptr<uint8_t[]> next(new uint8_t[size]());
    if (length_ != 0) std::memcpy(next.get(), buffer(), static_cast<size_t>(length_));
    buffers_.push_back(std::move(next));
    capacity_ = size;
  }

  std::vector<std::unique_ptr<uint8_t[]>> buffers_;  // newest last
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
  int views_ = 0;
};

class MemoryOpener final : public FileOpener {
 public:
  std::pair<std::unique_ptr<File>, Error> Open(const std::string&, bool, uint32_t) override {
    return {std::make_unique<MemoryFile>(), Error()};
  }
};

}  // namespace

FileOpener& MemoryFiles() {
  static MemoryOpener opener;
  return opener;
}

}  // namespace state::birch
