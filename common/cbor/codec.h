// The CBOR items this system reads and writes (RFC 7049, definite lengths
// only): unsigned and negative integers, byte strings, text strings, null and
// the heads of maps (a map's pairs follow its head as items of their own).
//
// Encoding writes the shortest form: an argument (integer value or length) of
// 0..23 in the initial byte; up to 0xff, 0xffff, 0xffffffff with 1, 2 and 4
// following bytes (additional information 24, 25, 26); above with 8 (27),
// big-endian. A negative v is major type 1 with the argument -1 - v. Null is
// the byte 0xf6; an empty byte string is 0x40.
//
// The encoder hands each item, head and content, to its sink in one Write
// before it returns, so nothing waits in a buffer between calls and the sink
// sees items whole. The decoder reads exactly the bytes of one item from its
// source and never more; it accepts any definite head form, and refuses
// indefinite lengths, tags, floats and other simple values where an item of
// another kind is expected. A string's length is never allocated ahead of its
// bytes: long strings are read in chunks as they arrive. After a decoding
// error the source's position is unspecified.
//
// Thread-compatible: one user at a time per encoder or decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cbor/source.h"

namespace state::common::cbor {

class Encoder {
 public:
  explicit Encoder(Sink& out) : out_(&out) {}
  // Moves the encoder onto another sink.
  void Reset(Sink& out) { out_ = &out; }

  // Each returns the sink's error, if any.
  Error EncodeUint(uint64_t v);
  Error EncodeInt(int64_t v);
  Error EncodeBytes(std::span<const uint8_t> b);
  // Null when b is absent.
  Error EncodeBytesOrNull(const std::optional<std::vector<uint8_t>>& b);
  Error EncodeText(std::string_view s);
  Error EncodeNull();
  // The head of a map of n pairs (major type 5); the caller then encodes n
  // keys, each followed by its value.
  Error EncodeMapHead(uint64_t n);

 private:
  Error WriteItem(uint8_t major, std::span<const uint8_t> content);

  Sink* out_;
  std::vector<uint8_t> scratch_;  // items too large for the stack
};

class Decoder {
 public:
  explicit Decoder(Source& in) : in_(&in) {}
  void Reset(Source& in) { in_ = &in; }

  // The next item as an unsigned integer. Fails on another item kind
  // (negative integers included), on a reserved or indefinite length, and
  // with ErrUnexpectedEnd on a cut item.
  std::pair<uint64_t, Error> DecodeUint();
  // The same, failing for a value above 2^32 - 1.
  std::pair<uint32_t, Error> DecodeUint32();
  // The next item as a signed integer; fails as DecodeUint does, and when the
  // value lies outside the 64-bit signed range.
  std::pair<int64_t, Error> DecodeInt();
  // The next item as a byte string: null gives nullopt, 0x40 an empty one.
  std::pair<std::optional<std::vector<uint8_t>>, Error> DecodeBytes();
  // The same into out, whose memory is reused; false (out emptied) for null.
  std::pair<bool, Error> DecodeBytesInto(std::vector<uint8_t>& out);
  // The next item as a text string; null gives the empty text. The bytes are
  // taken as they stand (no UTF-8 check).
  std::pair<std::string, Error> DecodeText();
  // The next item, which must be null.
  Error DecodeNull();
  // The head of a definite-length map: its count of pairs, which the caller
  // then reads. Fails on another item kind and on an indefinite length. The
  // count is the input's claim: bound any memory by what arrives, not by it.
  std::pair<uint64_t, Error> DecodeMapHead();

 private:
  // The major type, argument and additional information of the next head.
  Error ReadHead(uint8_t& major, uint64_t& arg, uint8_t& info);
  template <class C>
  Error ReadContent(uint64_t n, C& out);

  Source* in_;
};

// The shortest head of major type `major` with argument arg, written into
// out; returns the byte count (1 to 9).
size_t PutHead(uint8_t major, uint64_t arg, uint8_t out[9]);

}  // namespace state::common::cbor
