// Byte sources and sinks of the RLP coder.
//
// The stream reads through a ByteReader (a Reader with single-byte reads); a
// plain Reader is wrapped in a 4096-byte BufferedReader so that header parsing
// never makes a call on the underlying source per byte. BytesReader is the
// in-memory source: it knows how many of its bytes are unread, which the
// stream uses as its input limit. The encoder writes to a Writer.
//
// End of input is the fixed error ErrEOF ("EOF"); a source that ends in the
// middle of a value is reported as ErrUnexpectedEOF ("unexpected EOF").
//
// Thread-safety: none of these objects is safe for concurrent use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::rlp {

using common::errors::Error;
using common::errors::FixedError;

inline constexpr FixedError ErrEOF{"EOF"};
inline constexpr FixedError ErrUnexpectedEOF{"unexpected EOF"};

class ByteReader;
class BytesReader;
class EncBuffer;

// A source of bytes. Read fills a prefix of b and returns its length; at the
// end of the input it returns ErrEOF (possibly together with a last count > 0).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::pair<size_t, Error> Read(std::span<uint8_t> b) = 0;
  // What the stream asks when it is pointed at a source (cheaper than a cast).
  virtual ByteReader* AsByteReader() { return nullptr; }
  virtual BytesReader* AsBytesReader() { return nullptr; }
};

// A source that also offers single-byte reads (ErrEOF at the end).
class ByteReader : public Reader {
 public:
  virtual std::pair<uint8_t, Error> ReadByte() = 0;
  ByteReader* AsByteReader() final { return this; }
};

// A sink of bytes. Write consumes all of b or returns an error with the count
// it did consume.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::pair<size_t, Error> Write(std::span<const uint8_t> b) = 0;
  // The encoder's own buffer answers with itself, so that a nested Encode
  // call from EncodeRLP writes straight into it.
  virtual EncBuffer* AsEncBuffer() { return nullptr; }
};

// An in-memory source over borrowed bytes. REQUIRES: the bytes outlive the reader.
class BytesReader final : public ByteReader {
 public:
  BytesReader() = default;
  explicit BytesReader(std::span<const uint8_t> data) : data_(data) {}
  explicit BytesReader(std::string_view text)
      : data_(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}

  // Number of bytes not yet read.
  size_t Len() const { return data_.size() - pos_; }
  // The unread bytes, in place.
  std::span<const uint8_t> Unread() const { return data_.subspan(pos_); }
  // Moves past n unread bytes. REQUIRES: n <= Len().
  void Skip(size_t n) { pos_ += n; }

  std::pair<size_t, Error> Read(std::span<uint8_t> b) override {
    if (b.empty()) return {0, Error()};
    if (pos_ == data_.size()) return {0, ErrEOF};
    size_t n = std::min(b.size(), data_.size() - pos_);
    std::memcpy(b.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, Error()};
  }
  std::pair<uint8_t, Error> ReadByte() override {
    if (pos_ == data_.size()) return {0, ErrEOF};
    return {data_[pos_++], Error()};
  }
  BytesReader* AsBytesReader() override { return this; }

 private:
  // The stream's in-memory fast path reads and moves the position in place.
  friend class Stream;

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// A 4096-byte read-ahead buffer over a Reader without single-byte reads. An
// error of the source is kept and reported once the buffered bytes are used up.
class BufferedReader final : public ByteReader {
 public:
  static constexpr size_t kSize = 4096;

  BufferedReader() = default;
  explicit BufferedReader(Reader& src) { Reset(src); }

  // Points the buffer at a new source, dropping what was buffered; keeps the storage.
  void Reset(Reader& src);

  std::pair<size_t, Error> Read(std::span<uint8_t> b) override;
  std::pair<uint8_t, Error> ReadByte() override;

 private:
  // Refills an empty buffer with one read of the source.
  void Fill();

  Reader* src_ = nullptr;
  std::unique_ptr<uint8_t[]> buf_;
  size_t r_ = 0;
  size_t w_ = 0;
  Error err_;
};

}  // namespace state::rlp
