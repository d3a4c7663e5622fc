#include "cmd/state/stateless/readers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace state::cmd::state::stateless {

using common::errors::Errorf;

Error FdReader::Fill() {
  if (r_ < w_) return Error();
  if (err_) return err_;
  r_ = w_ = 0;
  while (true) {
    ssize_t n = ::read(fd_, buf_.get(), kBufSize);
    if (n > 0) {
      w_ = static_cast<size_t>(n);
      return Error();
    }
    if (n == 0) {
      err_ = rlp::ErrEOF;
    } else if (errno == EINTR) {
      continue;
    } else {
      err_ = Errorf("read: {}", std::strerror(errno));
    }
    return err_;
  }
}

std::pair<std::span<const uint8_t>, Error> FdReader::Peek(size_t n) {
  if (w_ - r_ >= n) return {Buffered(), Error()};
  std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
  w_ -= r_;
  r_ = 0;
  while (w_ < n && !err_) {
    ssize_t got = ::read(fd_, buf_.get() + w_, kBufSize - w_);
    if (got > 0) {
      w_ += static_cast<size_t>(got);
    } else if (got == 0) {
      err_ = rlp::ErrEOF;
    } else if (errno != EINTR) {
      err_ = Errorf("read: {}", std::strerror(errno));
    }
  }
  return {Buffered(), w_ - r_ >= n ? Error() : err_};
}

std::pair<size_t, Error> FdReader::Read(std::span<uint8_t> b) {
  if (b.empty()) return {0, Error()};
  // A large request bypasses the buffer once it is empty.
  if (r_ == w_ && b.size() >= kBufSize && !err_) {
    while (true) {
      ssize_t n = ::read(fd_, b.data(), b.size());
      if (n > 0) return {static_cast<size_t>(n), Error()};
      if (n == 0) return {0, err_ = rlp::ErrEOF};
      if (errno != EINTR) return {0, err_ = Errorf("read: {}", std::strerror(errno))};
    }
  }
  if (Error err = Fill()) return {0, err};
  size_t n = std::min(b.size(), w_ - r_);
  std::memcpy(b.data(), buf_.get() + r_, n);
  r_ += n;
  return {n, Error()};
}

std::pair<uint8_t, Error> FdReader::ReadByte() {
  if (r_ == w_) {
    if (Error err = Fill()) return {0, err};
  }
  return {buf_[r_++], Error()};
}

GzipReader::GzipReader(FdReader& src) : src_(src), out_(new uint8_t[kBufSize]) {}

GzipReader::~GzipReader() {
  if (inited_) inflateEnd(&z_);
}

Error GzipReader::CheckHeader() {
  // The three bytes that identify a deflate member: magic and method 8.
  auto [head, err] = src_.Peek(3);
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
  if (inflateInit2(&g->z_, 15 + 16) != Z_OK) return {nullptr, common::errors::Wrap(Error(), "gzip: cannot start zlib")};
  g->inited_ = true;
  return {std::move(g), Error()};
}

void GzipReader::Fill() {
  r_ = w_ = 0;
  while (w_ == 0 && !err_) {
    if (memberDone_) {
      // Another member, or the end of the input.
      if (Error err = CheckHeader()) {
        err_ = err;
        return;
      }
      inflateReset(&z_);
      memberDone_ = false;
    }
    if (src_.Buffered().empty()) {
      if (Error err = src_.Fill()) {
        err_ = common::errors::Is(err, rlp::ErrEOF) ? Error(rlp::ErrUnexpectedEOF) : err;
        return;
      }
    }
    std::span<const uint8_t> in = src_.Buffered();
    z_.next_in = const_cast<uint8_t*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = out_.get();
    z_.avail_out = kBufSize;
    int rc = inflate(&z_, Z_NO_FLUSH);
    src_.Consume(in.size() - z_.avail_in);
    w_ = kBufSize - z_.avail_out;
    if (rc == Z_STREAM_END) {
      memberDone_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      err_ = Errorf("gzip: {}", z_.msg != nullptr ? z_.msg : "corrupt input");
    }
  }
}

std::pair<size_t, Error> GzipReader::Read(std::span<uint8_t> b) {
  if (b.empty()) return {0, Error()};
  if (r_ == w_) {
    Fill();
    if (r_ == w_) return {0, err_};
  }
  size_t n = std::min(b.size(), w_ - r_);
  std::memcpy(b.data(), out_.get() + r_, n);
  r_ += n;
  return {n, Error()};
}

std::pair<uint8_t, Error> GzipReader::ReadByte() {
  if (r_ == w_) {
    Fill();
    if (r_ == w_) return {0, err_};
  }
  return {out_[r_++], Error()};
}

}  // namespace state::cmd::state::stateless
