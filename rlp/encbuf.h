// The encoding buffer and the reader over a finished encoding.
//
// Every output byte except list headers goes, in output order, into one
// growing byte list (str_). A list's header depends on its payload length,
// known only when the list ends, so List() records where the header belongs
// and ListEnd() how long the payload turned out; headers are put in place
// only when the result is copied out, and no payload byte ever moves to make
// room for one. Lists are referred to by index, so the records stay valid as
// more lists are opened.
//
// An EncBuffer is also a Writer: it is what a self-encoding type's EncodeRLP
// receives, and Encode called on it appends straight into it.
//
// Thread-safety: one user at a time; buffers are recycled through
// EncBufferPool() with their storage.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rlp/io.h"
#include "rlp/pool.h"
#include "rlp/raw.h"

namespace state::rlp {

class EncBuffer final : public Writer {
 public:
  // Empties the buffer, keeping its storage.
  void Reset() {
    str_.clear();
    lheads_.clear();
    lhsize_ = 0;
  }

  // Appends b unchanged (no header): pre-encoded bytes.
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    str_.insert(str_.end(), b.begin(), b.end());
    return {b.size(), Error()};
  }
  EncBuffer* AsEncBuffer() override { return this; }

  // Whether the pool should keep this buffer: one that grew for an unusually
  // large value gives its memory back instead.
  bool Recyclable() const { return str_.capacity() <= kMaxPooledBytes; }
  static constexpr size_t kMaxPooledBytes = 1 << 20;

  // Total length of the encoding so far.
  size_t Size() const { return str_.size() + lhsize_; }

  // A byte string: a single byte below 0x80 alone, else header and bytes.
  void EncodeString(std::span<const uint8_t> b) {
    if (b.size() == 1 && b[0] <= 0x7F) {
      str_.push_back(b[0]);
      return;
    }
    EncodeStringHeader(b.size());
    str_.insert(str_.end(), b.begin(), b.end());
  }
  void EncodeStringHeader(uint64_t size) {
    if (size < 56) {
      str_.push_back(static_cast<uint8_t>(0x80 + size));
      return;
    }
    unsigned n = PutHead(sizebuf_, 0x80, 0xB7, size);
    str_.insert(str_.end(), sizebuf_, sizebuf_ + n);
  }
  // An unsigned integer: 0x80 for zero, the byte alone below 128.
  void WriteUint(uint64_t i) {
    if (i == 0) {
      str_.push_back(0x80);
    } else if (i < 128) {
      str_.push_back(static_cast<uint8_t>(i));
    } else {
      unsigned n = PutInt(sizebuf_ + 1, i);
      sizebuf_[0] = static_cast<uint8_t>(0x80 + n);
      str_.insert(str_.end(), sizebuf_, sizebuf_ + n + 1);
    }
  }
  void WriteByte(uint8_t b) { str_.push_back(b); }

  // Opens a list; returns its index for ListEnd.
  size_t List() {
    lheads_.push_back(ListHead{str_.size(), lhsize_});
    return lheads_.size() - 1;
  }
  // Closes the list opened as `index`. REQUIRES: lists close in reverse order of opening.
  void ListEnd(size_t index) {
    ListHead& lh = lheads_[index];
    lh.size = Size() - lh.offset - lh.size;
    lhsize_ += HeadSize(lh.size);
  }

  // The encoding as a new byte list of exactly Size() bytes.
  std::vector<uint8_t> ToBytes() const;
  // Writes the encoding to w: the string runs between headers and each header
  // in separate writes. Returns the first write error.
  Error ToWriter(Writer& w);

 private:
  friend class EncReader;

  struct ListHead {
    size_t offset;  // position in str_ before which the header belongs
    size_t size;    // open: lhsize_ at opening; closed: payload length
    unsigned Encode(uint8_t* buf) const { return PutHead(buf, 0xC0, 0xF7, size); }
  };

  std::vector<uint8_t> str_;
  std::vector<ListHead> lheads_;
  size_t lhsize_ = 0;
  uint8_t sizebuf_[9] = {};
};

// The process-wide pool of encoding buffers (never destroyed).
Pool<EncBuffer>& EncBufferPool();

// Delivers a finished encoding in pieces without a contiguous copy. The
// buffer goes back to the pool when the reader first reaches the end; a
// reader dropped before that frees it instead.
class EncReader final : public Reader {
 public:
  explicit EncReader(std::unique_ptr<EncBuffer> buf) : buf_(std::move(buf)) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> b) override;

 private:
  // The next undelivered piece, empty when the encoding is exhausted.
  std::span<const uint8_t> Next();

  std::unique_ptr<EncBuffer> buf_;
  size_t lhpos_ = 0;
  size_t strpos_ = 0;
  std::span<const uint8_t> piece_;
};

}  // namespace state::rlp
