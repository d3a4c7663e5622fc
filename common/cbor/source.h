// What CBOR encoders and decoders write to and read from.
//
// Sink and Source are what the codec itself calls: a Sink takes a whole item
// in one Write, a Source hands out exactly the bytes asked for. The sources
// below adapt a partial-transfer io::Reader (common/io/io.h) of a file, a
// socket or a buffer:
//   - ExactSource reads only the bytes asked for, looping over short reads,
//     so a decoder over it consumes one item per call and leaves the rest of
//     the input (raw bytes interleaved with items, for instance) in the reader.
//   - BufferedSource reads up to 64 KiB ahead; Reset drops what it holds.
//
// Thread-compatible: one user at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/io/io.h"

namespace state::common::cbor {

using errors::Error;
using errors::FixedError;

inline constexpr FixedError ErrUnexpectedEnd{"cbor: unexpected end of input"};

class Sink {
 public:
  // Takes all of bytes, or fails and the sink's contents are unspecified.
  virtual Error Write(std::span<const uint8_t> bytes) = 0;

 protected:
  ~Sink() = default;
};

class Source {
 public:
  // Fills all of out from the next bytes of the input and consumes exactly
  // those; ErrUnexpectedEnd when fewer remain (an in-memory source then
  // consumes nothing, a stream source what it got), or the stream's error.
  virtual Error ReadFull(std::span<uint8_t> out) = 0;

 protected:
  ~Source() = default;
};

// Appends to a vector owned by the caller, which must outlive the sink.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(&out) {}
  Error Write(std::span<const uint8_t> bytes) override;

 private:
  std::vector<uint8_t>* out_;
};

// Reads a borrowed byte string, which must outlive the source.
class SpanSource final : public Source {
 public:
  explicit SpanSource(std::span<const uint8_t> in) : in_(in) {}
  Error ReadFull(std::span<uint8_t> out) override;
  // Bytes not consumed yet.
  size_t Remaining() const { return in_.size() - pos_; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// Reads exactly what is asked for from a Reader, looping over short reads:
// never a byte more. The end of the stream inside a request is
// ErrUnexpectedEnd; the reader's other errors come back unchanged.
class ExactSource final : public Source {
 public:
  explicit ExactSource(io::Reader& in) { Reset(in); }
  void Reset(io::Reader& in) {
    in_ = &in;
    span_ = dynamic_cast<io::SpanReader*>(&in);
  }
  Error ReadFull(std::span<uint8_t> out) override {
    return span_ ? ReadFromSpan(out) : ReadFromStream(out);
  }

 private:
  // All of out, or what is left and ErrUnexpectedEnd.
  Error ReadFromSpan(std::span<uint8_t> out) {
    const std::span<const uint8_t> got = span_->Take(out.size());
    if (!got.empty()) std::memcpy(out.data(), got.data(), got.size());
    return got.size() == out.size() ? Error() : Error(ErrUnexpectedEnd);
  }
  Error ReadFromStream(std::span<uint8_t> out);

  io::Reader* in_;
  io::SpanReader* span_;  // in-memory input, read without virtual calls
};

// Reads from a Reader through a buffer of kBufferSize bytes, so that many
// small items cost one read of the stream. Reset moves it onto another
// reader and drops the buffered bytes of the previous one.
class BufferedSource final : public Source {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  explicit BufferedSource(io::Reader& in);
  void Reset(io::Reader& in);
  Error ReadFull(std::span<uint8_t> out) override;
  // Bytes read from the stream and not handed out yet.
  size_t Buffered() const { return end_ - pos_; }

 private:
  io::Reader* in_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace state::common::cbor
