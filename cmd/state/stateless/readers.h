// Byte sources of the export-file provider: a file, and the gzip
// decompression of a file (zlib; members one after another are read as one
// stream). Both hand out their bytes in place, a chunk at a time, so that a
// block lying inside one chunk is decoded where it lies.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "common/errors/error.h"

namespace state::cmd::state::stateless {

using common::errors::Error;

inline constexpr common::errors::FixedError ErrGzipHeader{"gzip: invalid header"};

class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // Makes Buffered() non-empty. The end of the input is rlp::ErrEOF; errors
  // are sticky.
  virtual Error Fill() = 0;
  // The unread bytes at hand; valid until the next Fill.
  virtual std::span<const uint8_t> Buffered() const = 0;
  // REQUIRES: n <= Buffered().size().
  virtual void Consume(size_t n) = 0;
};

// Reads a file descriptor the caller owns, 64 KiB at a time.
class FdReader final : public ChunkReader {
 public:
  static constexpr size_t kBufSize = 64 * 1024;
  explicit FdReader(int fd) : fd_(fd), buf_(new uint8_t[kBufSize]) {}

  Error Fill() override;
  std::span<const uint8_t> Buffered() const override { return {buf_.get() + r_, w_ - r_}; }
  void Consume(size_t n) override { r_ += n; }
  // At least n (<= kBufSize) unread bytes without consuming them; fewer only
  // with the source's error.
  std::pair<std::span<const uint8_t>, Error> Peek(size_t n);

 private:
  // One read into the free end of the buffer.
  void ReadMore();

  int fd_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t r_ = 0, w_ = 0;
  Error err_;
};

// Decompresses gzip members from a source in turn. The end of the input
// right after a member is the end of the stream (ErrEOF); the input ending
// inside one is rlp::ErrUnexpectedEOF; a member that does not start with the
// gzip magic and method is ErrGzipHeader; corrupt data and a bad checksum
// are "gzip: " and zlib's text. Errors are sticky.
class GzipReader final : public ChunkReader {
 public:
  static constexpr size_t kBufSize = 64 * 1024;
  // Checks the first member's header bytes: their errors (ErrEOF for an
  // empty input) come back here, when the file is opened.
  static std::pair<std::unique_ptr<GzipReader>, Error> New(FdReader& src);
  ~GzipReader() override;

  Error Fill() override;
  std::span<const uint8_t> Buffered() const override { return {out_.get() + r_, w_ - r_}; }
  void Consume(size_t n) override { r_ += n; }

 private:
  explicit GzipReader(FdReader& src);
  // Checks that a member starts at the input position.
  Error CheckHeader();

  FdReader& src_;
  z_stream z_{};
  bool inited_ = false;
  bool memberDone_ = false;
  std::unique_ptr<uint8_t[]> out_;
  size_t r_ = 0, w_ = 0;
  Error err_;
};

}  // namespace state::cmd::state::stateless
