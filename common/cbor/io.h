// The byte sink and the exact byte source that CBOR encoders and decoders work
// over, with the in-memory forms the database code uses.
//
// A Source hands out exactly the bytes asked for and never reads ahead, so a
// decoder over it consumes one item per call and leaves the rest of the input
// (raw bytes interleaved with items, for instance) where it was.
//
// Thread-compatible: one user at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/error.h"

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
  // those; ErrUnexpectedEnd (consuming nothing) when fewer remain.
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

}  // namespace state::common::cbor
