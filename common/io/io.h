// Streams of bytes: what files, sockets and in-memory buffers have in common.
//
// Reader and Writer are partial-transfer streams: a call moves up to n bytes
// and reports how many. The adapters here are over a borrowed byte string, a
// vector the caller owns, and a file descriptor the caller keeps open.
// Decoders that need whole items wrap a Reader in a source of their own
// (common/cbor/source.h).
//
// Thread-compatible: one user at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::common::io {

using errors::Error;
using errors::FixedError;

// The end of a Reader's stream; never comes with bytes.
inline constexpr FixedError ErrEOF{"EOF"};

class Reader {
 public:
  // Reads up to out.size() bytes into out. Returns the count and no error,
  // (0, ErrEOF) at the end of the stream, or (0, the stream's failure). A
  // count of 0 without an error is allowed and means nothing arrived this
  // time; a caller that loops gives up after many of those in a row.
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

// Appends to a vector owned by the caller, which must outlive the writer.
class VectorWriter final : public Writer {
 public:
  explicit VectorWriter(std::vector<uint8_t>& out) : out_(&out) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override;

 private:
  std::vector<uint8_t>* out_;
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

  // Consumes up to n bytes and returns them, without a virtual call: fewer
  // only when fewer remain. The view lives as long as the input.
  std::span<const uint8_t> Take(size_t n) {
    if (n > Remaining()) n = Remaining();
    std::span<const uint8_t> out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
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

}  // namespace state::common::io
