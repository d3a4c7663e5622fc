// The in-memory sink and source, and the sources over a Reader.
#include "common/cbor/source.h"

#include <algorithm>
#include <cstring>

namespace state::common::cbor {

// Earlier contents of the vector stay in front, so several items can be written one after another.
Error VectorSink::Write(std::span<const uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
  return Error();
}

Error SpanSource::ReadFull(std::span<uint8_t> out) {
  // Checked before anything is copied, so a request for 3 bytes with 2 left fails and leaves pos_
  // where it was.
  if (out.size() > Remaining()) return ErrUnexpectedEnd;
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), in_.data() + pos_, out.size());
  pos_ += out.size();
  return Error();
}

namespace {

// A reader that keeps returning nothing without an error would otherwise
// hold a decoder in its loop for ever.
constexpr int kMaxEmptyReads = 100;
inline constexpr FixedError ErrNoProgress{"cbor: reader returned no data many times in a row"};

Error EndOrError(const Error& err) {
  return errors::Is(err, io::ErrEOF) ? Error(ErrUnexpectedEnd) : err;
}

}  // namespace

// Each pass asks only for the part of out still unfilled, so the reader is never asked for bytes
// beyond the request. An empty out makes no read at all.
Error ExactSource::ReadFromStream(std::span<uint8_t> out) {
  size_t got = 0;
  int empty = 0;
  while (got < out.size()) {
    auto [n, err] = in_->Read(out.subspan(got));
    got += n;
    if (err) return EndOrError(err);
    if (n != 0) {
      // Only empty reads in a row count towards the limit; one byte of progress starts the count
      // again.
      empty = 0;
    } else if (++empty == kMaxEmptyReads) {
      return ErrNoProgress;
    }
  }
  return Error();
}

BufferedSource::BufferedSource(io::Reader& in)
    : in_(&in), buf_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

void BufferedSource::Reset(io::Reader& in) {
  in_ = &in;
  // Equal positions mark the buffer as empty, so the next ReadFull with bytes to fetch reads from
  // the new reader. The allocation itself is kept.
  pos_ = end_ = 0;
}

Error BufferedSource::ReadFull(std::span<uint8_t> out) {
  size_t got = 0;
  int empty = 0;
  while (got < out.size()) {
    if (pos_ == end_) {
      // A large request goes straight to the caller's memory.
      const bool direct = out.size() - got >= kBufferSize;
      auto [n, err] = direct ? in_->Read(out.subspan(got))
                             : in_->Read(std::span<uint8_t>(buf_.get(), kBufferSize));
      if (direct) {
        got += n;
      } else {
        pos_ = 0;
        end_ = n;
      }
      if (err) return EndOrError(err);
      if (n != 0) {
        empty = 0;
      } else if (++empty == kMaxEmptyReads) {
        return ErrNoProgress;
      }
      continue;
    }
    // With 10 bytes asked for and 4 buffered, this copies 4, the next pass refills the buffer, and
    // a later one copies the other 6 if they arrived.
    const size_t n = std::min(out.size() - got, end_ - pos_);
    std::memcpy(out.data() + got, buf_.get() + pos_, n);
    pos_ += n;
    got += n;
  }
  return Error();
}

}  // namespace state::common::cbor
