// Writers of byte strings in RLP form, for encoders that stream into a
// buffer or a running hash instead of building nested encodings.
//
// A leaf value is written in one of two forms, chosen by its type:
//
//   RlpSerializableBytes  a raw value v, written as RLP(RLP(v)): the string
//                         encoding of the string encoding (storage values,
//                         leaf values of witnesses and streams)
//   RlpEncodedBytes       bytes e that already are an encoding, written as
//                         RLP(e) (account encodings)
//
// Both view their bytes; the bytes must outlive the object. Two inputs are
// written without any prefix: the empty string writes nothing, a single byte
// below 0x80 writes only itself. A single byte b of 0x80 or more is written
// as 0x81 b, or 0x82 0x81 b in the double form.
//
// Every writer returns the number of bytes it wrote and the writer's error.
// Lengths of 2^24 bytes or more are outside the prefixes (see prefix.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "common/errors/error.h"
#include "rlp/io.h"
#include "trie/rlphacks/prefix.h"

namespace state::trie::rlphacks {

using common::errors::Error;

// A leaf value that can write itself as an item of a leaf's list.
class RlpSerializable {
 public:
  // Number of bytes ToDoubleRLP writes.
  virtual size_t DoubleRLPLen() const = 0;
  // The value's bytes as stored in a value node.
  virtual std::span<const uint8_t> RawBytes() const = 0;
  // Writes the value's item; prefix is scratch of at least 8 bytes.
  virtual Error ToDoubleRLP(rlp::Writer& w, uint8_t* prefix) const = 0;

 protected:
  ~RlpSerializable() = default;
};

// A view of a byte string as a leaf value; the two forms below differ only
// in how they write it.
class BytesValue : public RlpSerializable {
 public:
  explicit BytesValue(std::span<const uint8_t> b) : b_(b) {}
  std::span<const uint8_t> RawBytes() const final { return b_; }

 protected:
  ~BytesValue() = default;
  std::span<const uint8_t> b_;
};

class RlpSerializableBytes final : public BytesValue {
 public:
  using BytesValue::BytesValue;
  // 0 for an empty value, 1 for one byte below 0x80, else the length plus
  // both prefixes.
  size_t DoubleRLPLen() const override { return Len(b_); }
  Error ToDoubleRLP(rlp::Writer& w, uint8_t* prefix) const override;
  static size_t Len(std::span<const uint8_t> b);
};

class RlpEncodedBytes final : public BytesValue {
 public:
  using BytesValue::BytesValue;
  // The length plus the string prefix (none for an empty value or one byte
  // below 0x80).
  size_t DoubleRLPLen() const override { return Len(b_); }
  Error ToDoubleRLP(rlp::Writer& w, uint8_t* prefix) const override;
  static size_t Len(std::span<const uint8_t> b);
};

// True for the inputs written without a prefix: empty, or one byte below 0x80.
inline bool WrittenBare(std::span<const uint8_t> b) {
  return b.empty() || (b.size() == 1 && b[0] < 0x80);
}

// Writes the prefix that gen makes for source's length (into the scratch
// prefix, at least 8 bytes), unless WrittenBare(source), then source.
Error encodeBytesAsRlpToWriter(std::span<const uint8_t> source, rlp::Writer& w, PrefixGenerator gen,
                               uint8_t* prefix);

// Writes raw as one RLP string: a single byte below 0x80 as itself, anything
// else (the empty string too, as 0x80) behind its string prefix.
std::pair<size_t, Error> EncodeByteArrayAsRlp(std::span<const uint8_t> raw, rlp::Writer& w,
                                              uint8_t* prefix);

}  // namespace state::trie::rlphacks
