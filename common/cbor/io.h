// The byte streams CBOR encoders and decoders work over.
//
// Sink and Source are what the codec itself calls: a Sink takes a whole item
// in one Write, a Source hands out exactly the bytes asked for. Reader and
// Writer are the partial-transfer streams of files and sockets (a call moves
// up to n bytes and reports how many); the sources below adapt a Reader:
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

namespace state::common::cbor {

using errors::Error;
using errors::FixedError;

inline constexpr FixedError ErrUnexpectedEnd{"cbor: unexpected end of input"};
// The end of a Reader's stream; never comes with bytes.
inline constexpr FixedError ErrEOF{"EOF"};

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

class Reader {
 public:
  // Reads up to out.size() bytes into out. Returns the count and no error,
  // (0, ErrEOF) at the end of the stream, or (0, the stream's failure). A
  // count of 0 without an error is allowed and means nothing arrived this
  // time; the sources below give up after 100 of those in a row.
  virtual std::pair<size_t, Error> Read(std::span<uint8_t> out) = 0;

 protected:
  ~Reader() = default;
};

class Writer {
 public:
  // Writes bytes and returns how many were written; fewer than all only with
  // an error.
  virtual std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) = 0;

 protected:
  ~Writer() = default;
};

// Appends to a vector owned by the caller, which must outlive the sink.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(&out) {}
  Error Write(std::span<const uint8_t> bytes) override;

 private:
  std::vector<uint8_t>* out_;
};

// The same as a Writer.
class VectorWriter final : public Writer {
 public:
  explicit VectorWriter(std::vector<uint8_t>& out) : out_(&out) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override;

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

// A Reader over a borrowed byte string, which must outlive it.
class SpanReader final : public Reader {
 public:
  explicit SpanReader(std::span<const uint8_t> in) : in_(in) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    if (out.empty()) return {0, Error()};
    if (Remaining() == 0) return {0, ErrEOF};
    const size_t n = out.size() < Remaining() ? out.size() : Remaining();
    std::memcpy(out.data(), in_.data() + pos_, n);
    pos_ += n;
    return {n, Error()};
  }
  size_t Remaining() const { return in_.size() - pos_; }

  // What ExactSource does over this reader, without a virtual call per read:
  // all of out, or what is left and ErrUnexpectedEnd.
  Error ReadExact(std::span<uint8_t> out) {
    const size_t n = out.size() <= Remaining() ? out.size() : Remaining();
    if (n != 0) std::memcpy(out.data(), in_.data() + pos_, n);
    pos_ += n;
    return n == out.size() ? Error() : Error(ErrUnexpectedEnd);
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// A Reader and Writer over a file descriptor that the caller owns and keeps
// open. Interrupted calls are retried; failures carry the system's text.
class FileReader final : public Reader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override;

 private:
  int fd_;
};

class FileWriter final : public Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override;

 private:
  int fd_;
};

// Reads exactly what is asked for from a Reader, looping over short reads:
// never a byte more. The end of the stream inside a request is
// ErrUnexpectedEnd; the reader's other errors come back unchanged.
class ExactSource final : public Source {
 public:
  explicit ExactSource(Reader& in) { Reset(in); }
  void Reset(Reader& in) {
    in_ = &in;
    span_ = dynamic_cast<SpanReader*>(&in);
  }
  Error ReadFull(std::span<uint8_t> out) override {
    return span_ ? span_->ReadExact(out) : ReadFromStream(out);
  }

 private:
  Error ReadFromStream(std::span<uint8_t> out);

  Reader* in_;
  SpanReader* span_;  // in-memory input, read without virtual calls
};

// Reads from a Reader through a buffer of kBufferSize bytes, so that many
// small items cost one read of the stream. Reset moves it onto another
// reader and drops the buffered bytes of the previous one.
class BufferedSource final : public Source {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  explicit BufferedSource(Reader& in);
  void Reset(Reader& in);
  Error ReadFull(std::span<uint8_t> out) override;
  // Bytes read from the stream and not handed out yet.
  size_t Buffered() const { return end_ - pos_; }

 private:
  Reader* in_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace state::common::cbor
