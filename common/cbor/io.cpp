// In-memory, file and stream adapters.
#include "common/cbor/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace state::common::cbor {

Error VectorSink::Write(std::span<const uint8_t> bytes) {
  // bytes must not view the vector being appended to, since growing it may free the memory they
  // lie in.
  out_->insert(out_->end(), bytes.begin(), bytes.end());
  return Error();
}

std::pair<size_t, Error> VectorWriter::Write(std::span<const uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
  return {bytes.size(), Error()};
}

Error SpanSource::ReadFull(std::span<uint8_t> out) {
  // Refusing before pos_ moves keeps it within the input, so the subtraction in Remaining() cannot
  // wrap round.
  if (out.size() > Remaining()) return ErrUnexpectedEnd;
  if (!out.empty()) std::memcpy(out.data(), in_.data() + pos_, out.size());
  pos_ += out.size();
  return Error();
}

std::pair<size_t, Error> FileReader::Read(std::span<uint8_t> out) {
  // A read of zero bytes returns 0, which the test below would take for the end of the file.
  if (out.empty()) return {0, Error()};
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, ErrEOF};
    if (errno != EINTR) return {0, errors::Errorf("read: {}", std::strerror(errno))};
  }
}

std::pair<size_t, Error> FileWriter::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      // A short write is not an error: the next turn continues from done, and a later failure
      // reports how much went out before it.
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno != EINTR) return {done, errors::Errorf("write: {}", std::strerror(errno))};
  }
  return {done, Error()};
}

namespace {

// A reader that keeps returning nothing without an error would otherwise
// hold a decoder in its loop for ever.
constexpr int kMaxEmptyReads = 100;
inline constexpr FixedError ErrNoProgress{"cbor: reader returned no data many times in a row"};

// Both callers ask only while bytes are still missing, so the end of the stream here means a
// request cut short.
Error EndOrError(const Error& err) {
  return errors::Is(err, ErrEOF) ? Error(ErrUnexpectedEnd) : err;
}

}  // namespace

Error ExactSource::ReadFromStream(std::span<uint8_t> out) {
  size_t got = 0;
  int empty = 0;
  while (got < out.size()) {
    auto [n, err] = in_->Read(out.subspan(got));
    got += n;
    if (err) return EndOrError(err);
    if (n != 0) {
      // Only empty reads in a row count towards the limit; a slow reader that delivers something
      // now and then is never refused.
      empty = 0;
    } else if (++empty == kMaxEmptyReads) {
      return ErrNoProgress;
    }
  }
  return Error();
}

// The buffer starts uninitialised, which is fine because only bytes between pos_ and end_ are
// copied out, and a read has filled those.
BufferedSource::BufferedSource(Reader& in)
    : in_(&in), buf_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

void BufferedSource::Reset(Reader& in) {
  in_ = &in;
  pos_ = end_ = 0;
}

Error BufferedSource::ReadFull(std::span<uint8_t> out) {
  size_t got = 0;
  int empty = 0;
  while (got < out.size()) {
    // The stream is read only once the buffer is drained, so buffered bytes go out first and the
    // order holds for direct reads too. With 10 bytes buffered and 100000 wanted, 10 are copied
    // and the other 99990 are requested directly.
    if (pos_ == end_) {
      // A large request goes straight to the caller's memory.
      const bool direct = out.size() - got >= kBufferSize;
      auto [n, err] = direct ? in_->Read(out.subspan(got))
                             : in_->Read(std::span<uint8_t>(buf_.get(), kBufferSize));
      if (direct) {
        got += n;
      } else {
        // Set before the error is looked at, so a failed read with a count of 0 leaves the buffer
        // empty.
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
    const size_t n = std::min(out.size() - got, end_ - pos_);
    std::memcpy(out.data() + got, buf_.get() + pos_, n);
    pos_ += n;
    got += n;
  }
  return Error();
}

}  // namespace state::common::cbor
