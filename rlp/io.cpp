// The buffered reader: single-byte reads over any Reader.
#include "rlp/io.h"

namespace state::rlp {

void BufferedReader::Reset(Reader& src) {
  src_ = &src;
  if (!buf_) buf_ = std::make_unique<uint8_t[]>(kSize);
  r_ = w_ = 0;
  err_ = Error();
}

void BufferedReader::Fill() {
  r_ = w_ = 0;
  auto [n, err] = src_->Read(std::span<uint8_t>(buf_.get(), kSize));
  w_ = std::min(n, kSize);
  err_ = err;
}

std::pair<size_t, Error> BufferedReader::Read(std::span<uint8_t> b) {
  if (b.empty()) return {0, Error()};
  if (r_ == w_) {
    if (err_) {
      Error e = err_;
      err_ = Error();
      return {0, e};
    }
    // A large read bypasses the buffer: there is nothing to gain from a copy.
    if (b.size() >= kSize) return src_->Read(b);
    Fill();
    if (r_ == w_) {
      Error e = err_;
      err_ = Error();
      return {0, e};
    }
  }
  size_t n = std::min(b.size(), w_ - r_);
  std::memcpy(b.data(), buf_.get() + r_, n);
  r_ += n;
  return {n, Error()};
}

std::pair<uint8_t, Error> BufferedReader::ReadByte() {
  if (r_ == w_) {
    if (err_) {
      Error e = err_;
      err_ = Error();
      return {0, e};
    }
    Fill();
    if (r_ == w_) {
      Error e = err_ ? err_ : Error(ErrEOF);
      err_ = Error();
      return {0, e};
    }
  }
  return {buf_[r_++], Error()};
}

}  // namespace state::rlp
