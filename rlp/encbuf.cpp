// Copying a finished encoding out, with its list headers put in place.
#include "rlp/encbuf.h"

#include <cstring>

namespace state::rlp {

// The pool is never deleted, so destructors that run at program exit can still use it.
Pool<EncBuffer>& EncBufferPool() {
  static auto* pool = new Pool<EncBuffer>();
  return *pool;
}

// str_ holds the content without list headers, and each head says at which offset of str_ it
// belongs. For [1, [2]], str_ is 01 02 with heads at 0 and 1, which gives c3 01 c1 02. The offsets
// must not decrease.
std::vector<uint8_t> EncBuffer::ToBytes() const {
  std::vector<uint8_t> out;
  out.reserve(Size());
  size_t strpos = 0;
  uint8_t head[9];
  for (const ListHead& lh : lheads_) {
    out.insert(out.end(), str_.begin() + strpos, str_.begin() + lh.offset);
    strpos = lh.offset;
    unsigned n = lh.Encode(head);
    out.insert(out.end(), head, head + n);
  }
  out.insert(out.end(), str_.begin() + strpos, str_.end());
  return out;
}

Error EncBuffer::ToWriter(Writer& w) {
  size_t strpos = 0;
  for (const ListHead& lh : lheads_) {
    // Lists that open at the same place have no content between their headers, so the empty write
    // is skipped.
    if (lh.offset > strpos) {
      auto [n, err] = w.Write(std::span<const uint8_t>(str_.data() + strpos, lh.offset - strpos));
      strpos += n;
      if (err) return err;
    }
    unsigned hn = lh.Encode(sizebuf_);
    if (auto [n, err] = w.Write(std::span<const uint8_t>(sizebuf_, hn)); err) return err;
  }
  if (strpos < str_.size()) {
    auto [n, err] = w.Write(std::span<const uint8_t>(str_.data() + strpos, str_.size() - strpos));
    if (err) return err;
  }
  return Error();
}

// The returned span points into the buffer; a header lives in sizebuf_ and is overwritten by the
// next one, so it must be used up first.
std::span<const uint8_t> EncReader::Next() {
  if (!buf_) return {};
  if (!piece_.empty()) return piece_;
  EncBuffer& b = *buf_;
  if (lhpos_ < b.lheads_.size()) {
    const EncBuffer::ListHead& lh = b.lheads_[lhpos_];
    if (strpos_ < lh.offset) {
      std::span<const uint8_t> run(b.str_.data() + strpos_, lh.offset - strpos_);
      strpos_ = lh.offset;
      return run;
    }
    unsigned n = lh.Encode(b.sizebuf_);
    ++lhpos_;
    return std::span<const uint8_t>(b.sizebuf_, n);
  }
  if (strpos_ < b.str_.size()) {
    std::span<const uint8_t> run(b.str_.data() + strpos_, b.str_.size() - strpos_);
    strpos_ = b.str_.size();
    return run;
  }
  return {};
}

// The last bytes can arrive together with ErrEOF, so a caller must use the count before looking at
// the error.
std::pair<size_t, Error> EncReader::Read(std::span<uint8_t> b) {
  size_t nn = 0;
  for (;;) {
    piece_ = Next();
    if (piece_.empty()) {
      if (buf_) EncBufferPool().Put(std::move(buf_));
      return {nn, ErrEOF};
    }
    size_t n = std::min(piece_.size(), b.size() - nn);
    if (n > 0) std::memcpy(b.data() + nn, piece_.data(), n);
    nn += n;
    // b is full: the rest of the piece is kept, and Next hands it out first on the following Read.
    if (n < piece_.size()) {
      piece_ = piece_.subspan(n);
      return {nn, Error()};
    }
    // Without this, Next would return the same piece again.
    piece_ = {};
  }
}

}  // namespace state::rlp
