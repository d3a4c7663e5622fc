// Byte sources of the export-file provider: a file, and the gzip
// decompression of a file (zlib; members one after another are read as one
// stream). Both hand the RLP stream single bytes from their own buffer, so
// no further buffering sits between them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "common/errors/error.h"
#include "rlp/io.h"

namespace state::cmd::state::stateless {

using common::errors::Error;

inline constexpr common::errors::FixedError ErrGzipHeader{"gzip: invalid header"};

// A buffered source over a file descriptor the caller owns.
class FdReader final : public rlp::ByteReader {
 public:
  static constexpr size_t kBufSize = 64 * 1024;
  explicit FdReader(int fd) : fd_(fd), buf_(new uint8_t[kBufSize]) {}

  std::pair<size_t, Error> Read(std::span<uint8_t> b) override;
  std::pair<uint8_t, Error> ReadByte() override;

  // Fills the buffer when it is empty; the source's error once it is used up.
  Error Fill();
  std::span<const uint8_t> Buffered() const { return {buf_.get() + r_, w_ - r_}; }
  // At least n (<= kBufSize) unread bytes without consuming them; fewer only
  // with the source's error.
  std::pair<std::span<const uint8_t>, Error> Peek(size_t n);
  void Consume(size_t n) { r_ += n; }

 private:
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
class GzipReader final : public rlp::ByteReader {
 public:
  static constexpr size_t kBufSize = 64 * 1024;
  // Reads the first member's header bytes: its errors (ErrEOF for an empty
  // input) are returned here, as opening a gzip file would.
  static std::pair<std::unique_ptr<GzipReader>, Error> New(FdReader& src);
  ~GzipReader() override;

  std::pair<size_t, Error> Read(std::span<uint8_t> b) override;
  std::pair<uint8_t, Error> ReadByte() override;

 private:
  explicit GzipReader(FdReader& src);
  // Inflates more output into the empty buffer.
  void Fill();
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
