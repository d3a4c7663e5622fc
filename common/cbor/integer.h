// CBOR integer items (RFC 7049 major types 0 and 1): an encoder that writes
// the shortest form and a decoder that reads any definite form.
//
// Encoding: 0..23 in the initial byte; up to 0xff, 0xffff, 0xffffffff with 1,
// 2 and 4 following bytes (initial 0x18, 0x19, 0x1a); above with 8 (0x1b),
// big-endian. A negative v is major type 1 with the argument -1 - v.
//
// The encoder hands each item to its sink in one Write before it returns, so
// nothing is buffered between calls. The decoder reads exactly the bytes of
// one item head from its source and never more; after a decoding error the
// source's position is unspecified.
//
// Thread-compatible: one user at a time per encoder or decoder.
#pragma once

#include <cstdint>
#include <utility>

#include "common/cbor/io.h"

namespace state::common::cbor {

class Encoder {
 public:
  explicit Encoder(Sink& out) : out_(&out) {}
  // Moves the encoder onto another sink.
  void Reset(Sink& out) { out_ = &out; }

  // The sink's error, if any.
  Error EncodeUint(uint64_t v);
  Error EncodeInt(int64_t v);

 private:
  Sink* out_;
};

class Decoder {
 public:
  explicit Decoder(Source& in) : in_(&in) {}
  void Reset(Source& in) { in_ = &in; }

  // The next item as an unsigned integer. Fails on another item kind
  // (negative integers included), on a reserved or indefinite length, and
  // with ErrUnexpectedEnd on a cut item.
  std::pair<uint64_t, Error> DecodeUint();
  // The next item as a signed integer; fails as DecodeUint does, and when the
  // value lies outside the 64-bit signed range.
  std::pair<int64_t, Error> DecodeInt();

 private:
  // The major type and argument of the next item head.
  Error ReadHead(uint8_t& major, uint64_t& arg);

  Source* in_;
};

// The shortest head of major type `major` with argument arg, written into
// out; returns the byte count (1 to 9).
size_t PutHead(uint8_t major, uint64_t arg, uint8_t out[9]);

}  // namespace state::common::cbor
