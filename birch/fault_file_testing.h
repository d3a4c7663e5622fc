// A file opener for tests that hands every call on to the files of another
// opener, except the calls a test takes over: a hook sees the real file and
// the call's arguments and decides what happens (fail, cut short, record,
// model a disk). Hooks may be set and cleared at any moment of a handle's
// life; an unset hook passes the call through. Test-only, one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "birch/file.h"

namespace state::birch::testing {

struct FileHooks {
  std::function<Error(File& real, bool shared)> tryLock;
  std::function<std::pair<size_t, Error>(File& real, std::span<uint8_t> out, uint64_t offset)>
      readAt;
  std::function<Error(File& real, ByteView bytes, uint64_t offset)> writeAt;
  std::function<Error(File& real, bool metadata)> sync;
  std::function<Error(File& real, uint64_t size)> truncate;
  std::function<std::pair<const uint8_t*, Error>(File& real, uint64_t size, int flags)> map;
};

class FaultFiles final : public FileOpener {
 public:
  explicit FaultFiles(FileOpener& real = PosixFiles()) : real_(real) {}

  // The hooks of every file this opener has opened or will open.
  FileHooks hooks;

  std::pair<std::unique_ptr<File>, Error> Open(const std::string& path, bool read_only,
                                               uint32_t mode) override {
    auto [file, err] = real_.Open(path, read_only, mode);
    if (err) return {nullptr, err};
    return {std::make_unique<FaultFile>(std::move(file), hooks), Error()};
  }

 private:
  class FaultFile final : public File {
   public:
    FaultFile(std::unique_ptr<File> real, const FileHooks& hooks)
        : real_(std::move(real)), hooks_(hooks) {}
    Error TryLock(bool shared) override {
      return hooks_.tryLock ? hooks_.tryLock(*real_, shared) : real_->TryLock(shared);
    }
    Error Unlock() override { return real_->Unlock(); }
    std::pair<uint64_t, Error> Size() override { return real_->Size(); }
    std::pair<size_t, Error> ReadAt(std::span<uint8_t> out, uint64_t offset) override {
      return hooks_.readAt ? hooks_.readAt(*real_, out, offset) : real_->ReadAt(out, offset);
    }
    Error WriteAt(ByteView bytes, uint64_t offset) override {
      return hooks_.writeAt ? hooks_.writeAt(*real_, bytes, offset) : real_->WriteAt(bytes, offset);
    }
    Error Sync(bool metadata) override {
      return hooks_.sync ? hooks_.sync(*real_, metadata) : real_->Sync(metadata);
    }
    Error Truncate(uint64_t size) override {
      return hooks_.truncate ? hooks_.truncate(*real_, size) : real_->Truncate(size);
    }
    std::pair<const uint8_t*, Error> Map(uint64_t size, int flags) override {
      return hooks_.map ? hooks_.map(*real_, size, flags) : real_->Map(size, flags);
    }
    Error Unmap(const uint8_t* data, uint64_t size) override { return real_->Unmap(data, size); }
    Error Close() override { return real_->Close(); }

   private:
    std::unique_ptr<File> real_;
    const FileHooks& hooks_;
  };

  FileOpener& real_;
};

}  // namespace state::birch::testing
