/*
 * Fills fixed buffers whose unread bytes lie between r_ and w_, straight from a descriptor or by
 * inflating what an FdReader holds. Callers repeat Fill, Buffered and Consume; an error is kept in
 * err_ and returned by Fill only once the bytes before it are consumed.
 */
#include "cmd/state/stateless/readers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rlp/io.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

// Needs free space in the buffer: a read of length 0 returns 0, which would pass for the end of
// the input. Fill and Peek make room first.
void FdReader::ReadMore() {
  while (!err_) {
    ssize_t n = ::read(fd_, buf_.get() + w_, kBufSize - w_);
    if (n > 0) {
      w_ += static_cast<size_t>(n);
      return;
    }
    if (n == 0) {
      err_ = rlp::ErrEOF;
    } else if (errno != EINTR) {
      err_ = Errorf("read: {}", std::strerror(errno));
    }
  }
}

Error FdReader::Fill() {
  if (r_ < w_) return Error();
  r_ = w_ = 0;
  ReadMore();
  return r_ < w_ ? Error() : err_;
}

std::pair<std::span<const uint8_t>, Error> FdReader::Peek(size_t n) {
  if (w_ - r_ < n) {
    // With r_ at 65534 and w_ at 65536, Peek(3) moves the 2 unread bytes to the front and reads on
    // behind them. Spans taken earlier no longer hold the same bytes.
    std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
    while (w_ < n && !err_) ReadMore();
  }
  return {Buffered(), w_ - r_ >= n ? Error() : err_};
}

GzipReader::GzipReader(FdReader& src) : src_(src), out_(new uint8_t[kBufSize]) {}

GzipReader::~GzipReader() {
  if (inited_) inflateEnd(&z_);
}

Error GzipReader::CheckHeader() {
  // The three bytes that identify a deflate member: magic and method 8.
  auto [head, err] = src_.Peek(3);
  // No byte at all is a clean end; one or two are a truncated header.
  if (head.size() < 3) {
    if (!common::errors::Is(err, rlp::ErrEOF)) return err;
    return head.empty() ? err : Error(rlp::ErrUnexpectedEOF);
  }
  if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8) return ErrGzipHeader;
  return Error();
}

std::pair<std::unique_ptr<GzipReader>, Error> GzipReader::New(FdReader& src) {
  std::unique_ptr<GzipReader> g(new GzipReader(src));
  if (Error err = g->CheckHeader()) return {nullptr, err};
  // Window bits 15, plus 16 to make zlib parse the gzip header and check the trailer, which is why
  // CheckHeader only peeks.
  if (inflateInit2(&g->z_, 15 + 16) != Z_OK) {
    return {nullptr, common::errors::Wrap(Error(), "gzip: cannot start zlib")};
  }
  g->inited_ = true;
  return {std::move(g), Error()};
}

Error GzipReader::Fill() {
  if (r_ < w_) return Error();
  r_ = w_ = 0;
  // A round can take input without giving output, as for an empty member, so it repeats until
  // there are bytes or an error.
  while (w_ == 0 && !err_) {
    if (memberDone_) {
      // Another member, or the end of the input.
      if (Error err = CheckHeader()) {
        err_ = err;
        break;
      }
      inflateReset(&z_);
      memberDone_ = false;
    }
    if (Error err = src_.Fill()) {
      err_ = common::errors::Is(err, rlp::ErrEOF) ? Error(rlp::ErrUnexpectedEOF) : err;
      break;
    }
    std::span<const uint8_t> in = src_.Buffered();
    z_.next_in = const_cast<uint8_t*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = out_.get();
    z_.avail_out = kBufSize;
    int rc = inflate(&z_, Z_NO_FLUSH);
    // Consumes only what inflate took: the rest may be the next member's header.
    src_.Consume(in.size() - z_.avail_in);
    w_ = kBufSize - z_.avail_out;
    if (rc == Z_STREAM_END) {
      memberDone_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      err_ = Errorf("gzip: {}", z_.msg != nullptr ? z_.msg : "corrupt input");
    }
  }
  return r_ < w_ ? Error() : err_;
}

}  // namespace state::cmd::state::stateless
