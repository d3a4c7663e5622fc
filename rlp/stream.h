// Stream: reads RLP values piece by piece from a byte source.
//
// It tells the kind and size of the value ahead (Kind), enters and leaves
// lists (List, ListEnd) and hands out strings, integers, booleans and whole
// raw values, while it counts the position inside every open list and, when
// the input length is known, the input left: every size a header claims is
// checked against both before any payload is read.
//
//   - At top level, running out of input between values is ErrEOF, sticky;
//     inside a list, or in the middle of a value, it is ErrUnexpectedEOF.
//   - At the end of the innermost list every read returns EOL, sticky until
//     ListEnd.
//   - The input length is known when Reset is given a limit, or when the
//     source is a BytesReader (its unread length); a header claiming more is
//     ErrValueTooLarge before anything is read.
//   - On a source of unknown length, long payloads are read in bounded chunks
//     and the buffer grows only as bytes arrive, so a corrupt header cannot
//     make Bytes or Raw allocate much more than the input actually holds.
//   - After an error the position in the input is undefined: stop, or Reset.
//
// Decode(&value) decodes the next value into a typed target; its definition
// is in rlp/decode.h (include that, or rlp/rlp.h, to call it).
//
// Thread-safety: a Stream is used by one thread at a time. The source must
// outlive every call up to the next Reset.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "rlp/errors.h"
#include "rlp/io.h"
#include "rlp/raw.h"

namespace state::rlp {

namespace detail {
struct StreamAccess;
}

class Stream {
 public:
  Stream() = default;
  // NewStream: a stream reset onto src with the given input limit (0 = none).
  Stream(Reader& src, uint64_t input_limit) { Reset(src, input_limit); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Points the stream at a new source, dropping open lists and the value ahead.
  // A limit above 0 bounds the input; otherwise a BytesReader's unread length
  // does; otherwise the length is unknown.
  void Reset(Reader& src, uint64_t input_limit);

  // The kind and payload size of the value ahead, reading its header if that
  // has not been done. Consumes no payload; repeated calls answer the same.
  std::tuple<rlp::Kind, uint64_t, Error> Kind();

  // The content of the next value, which must be a single byte or a string.
  std::pair<std::vector<uint8_t>, Error> Bytes();
  // A copy of the next whole value, header included (no canonical-byte check).
  std::pair<std::vector<uint8_t>, Error> Raw();
  std::pair<uint64_t, Error> Uint();
  std::pair<bool, Error> Bool();
  // Enters the next value, which must be a list; returns its payload size.
  std::pair<uint64_t, Error> List();
  // Leaves the innermost list, which must have been read to its end.
  Error ListEnd();

  // Decodes the next value into *target (defined in rlp/decode.h).
  template <class T>
  Error Decode(T* target);
  Error Decode(std::nullptr_t) { return ErrDecodeIntoNil; }

  // The next value as an unsigned integer of the given width in bits (8 to 64).
  std::pair<uint64_t, Error> UintN(unsigned bits);

 private:
  friend struct detail::StreamAccess;

  static constexpr intptr_t kUnset = -1;
  // Payloads up to this size are read at once even when the input length is
  // unknown; longer ones grow in steps of at least this much.
  static constexpr size_t kChunk = 64 * 1024;

  struct ListPos {
    uint64_t pos;
    uint64_t size;
  };

  // Kind without copying the result out: fills kind_/size_ and returns the
  // error of the value ahead (a reference to EOL's holder at the end of a list).
  const Error& Peek();
  Error ReadKind();
  Error ReadUint(unsigned n, uint64_t* out);
  Error WillRead(uint64_t n);
  Error ReadByte(uint8_t* out);
  Error ReadFull(std::span<uint8_t> buf);
  // Fills buf from the source without charging it (WillRead was done).
  Error FillFromSource(std::span<uint8_t> buf);
  // Reads an n-byte payload into out[offset, offset + n), growing out as the
  // bytes arrive when the input length is unknown.
  Error ReadPayload(std::vector<uint8_t>& out, size_t offset, uint64_t n);
  // The content of the next string or byte into out (reusing its storage).
  Error BytesInto(std::vector<uint8_t>& out);

  // In-memory fast path: when the next value is a single byte or a short
  // string (header below 0xB8) that fits the innermost list and the limit,
  // consumes it and returns its content; otherwise consumes nothing and
  // returns false, and the general path takes over. The caller applies the
  // content rules (a single byte below 0x80 in string form).
  bool TakeShort(const uint8_t** content, size_t* n, bool* single) {
    if (kind_ != kUnset || mem_ == nullptr) return false;
    std::span<const uint8_t> in = mem_->Unread();
    if (in.empty() || in[0] >= 0xB8) return false;
    uint8_t b = in[0];
    size_t total = b < 0x80 ? 1 : 1 + (b - 0x80u);
    if (in.size() < total || (limited_ && remaining_ < total)) return false;
    if (!stack_.empty()) {
      ListPos& tos = stack_.back();
      if (tos.size - tos.pos < total) return false;
      tos.pos += total;
    }
    if (limited_) remaining_ -= total;
    mem_->Skip(total);
    *single = b < 0x80;
    *content = *single ? in.data() : in.data() + 1;
    *n = total - (*single ? 0 : 1);
    return true;
  }

  std::pair<uint8_t, Error> SourceByte() { return mem_ ? mem_->ReadByte() : r_->ReadByte(); }
  std::pair<size_t, Error> SourceRead(std::span<uint8_t> b) {
    return mem_ ? mem_->Read(b) : r_->Read(b);
  }

  ByteReader* r_ = nullptr;
  BytesReader* mem_ = nullptr;  // r_ when it is an in-memory source (direct calls)
  std::unique_ptr<BufferedReader> buffered_;
  uint64_t remaining_ = 0;
  bool limited_ = false;
  uint8_t uintbuf_[8] = {};
  intptr_t kind_ = kUnset;
  uint64_t size_ = 0;
  uint8_t byteval_ = 0;
  Error kinderr_;
  std::vector<ListPos> stack_;
};

// A new stream reset onto src with the given input limit (0 = none).
inline std::unique_ptr<Stream> NewStream(Reader& src, uint64_t input_limit) {
  return std::make_unique<Stream>(src, input_limit);
}

}  // namespace state::rlp
