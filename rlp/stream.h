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

#include <algorithm>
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
  // Raw into out, reusing its storage when the value is taken from memory.
  Error RawInto(std::vector<uint8_t>& out);

  // UintN's in-memory fast path, for at most `bytes` bytes (1 to 8): the
  // value when it is in a form UintN accepts and the fast path may take it;
  // otherwise false, nothing consumed.
  [[gnu::always_inline]] bool FastUint(unsigned bytes, uint64_t* v) {
    const uint8_t* p = FastPeek(1);
    if (p == nullptr) return false;
    uint8_t b = p[0];
    if (b < 0x80) {
      if (b == 0) return false;  // ErrCanonInt, and the byte stays ahead
      *v = b;
      FastSkip(1);
      return true;
    }
    size_t n = b - 0x80u;
    if (n > bytes) return false;  // too long, a long form or a list
    if (n == 0) {
      *v = 0;
      FastSkip(1);
      return true;
    }
    // No leading zero, and a one-byte number of at least 128.
    if (FastPeek(1 + n) == nullptr || p[1] < (n == 1 ? 0x80 : 1)) return false;
    uint64_t x = 0;
    for (size_t i = 1; i <= n; ++i) x = (x << 8) | p[i];
    *v = x;
    FastSkip(1 + n);
    return true;
  }

  // ---- The in-memory fast path ----
  //
  // On a BytesReader the decoders take well-formed values straight from its
  // buffer: fast_ is that reader (else none_, an empty reader never read),
  // and values may be taken from its read position up to lim_. lim_ never
  // lies beyond what the innermost list, the limit and the buffer allow, and
  // is 0 (nothing) while a header is held ahead, so a value the fast path
  // takes would have been read the same way by the general path; anything
  // else (an error, an odd form, a value that does not fit) is left to the
  // general path untouched. Bytes taken are charged to the innermost list
  // and the limit lazily: pending_ counts them until Sync, which every
  // reader of the counts calls first.

  // Charges the bytes taken by the fast path to the innermost list and the limit.
  [[gnu::always_inline]] void Sync() {
    if (pending_ == 0) return;
    if (!stack_.empty()) stack_.back().pos += pending_;
    if (limited_) remaining_ -= pending_;
    pending_ = 0;
  }
  // Syncs and sets lim_ to what the fast path may take from here.
  void Refresh() {
    Sync();
    if (kind_ != kUnset || fast_ == &none_) {
      lim_ = 0;
      return;
    }
    uint64_t room = fast_->Len();
    if (limited_) room = std::min<uint64_t>(room, remaining_);
    if (!stack_.empty()) room = std::min(room, stack_.back().size - stack_.back().pos);
    lim_ = fast_->pos_ + room;
  }

  // The next n bytes in place when the fast path may take them, else nullptr.
  [[gnu::always_inline]] const uint8_t* FastPeek(size_t n) const {
    size_t pos = fast_->pos_;
    if (pos + n > lim_) return nullptr;
    return fast_->data_.data() + pos;
  }
  // Takes n bytes seen by FastPeek or PeekString.
  [[gnu::always_inline]] void FastSkip(size_t n) {
    fast_->pos_ += n;
    pending_ += n;
  }

  // Parses the header of a list or a long string at p (room bytes may be
  // taken, at least 1): its length in *h and the payload size in *size.
  // False for a size form the general path refuses, or one running past room.
  [[gnu::always_inline]] static bool LongHead(const uint8_t* p, size_t room, unsigned base,
                                              size_t* h, uint64_t* size) {
    unsigned n = p[0] - base;  // 1 to 8 size bytes
    if (n >= room || p[1] == 0) return false;
    uint64_t v = 0;
    for (unsigned i = 1; i <= n; ++i) v = (v << 8) | p[i];
    if (v < 56 || v > room - 1 - n) return false;
    *h = 1 + n;
    *size = v;
    return true;
  }

  // The next value when it is a single byte or a string that the fast path
  // may take whole: returns its total length with the content in *content
  // and *n (a single byte is its own content: total == n), consuming
  // nothing; 0 otherwise. The caller applies the content rules.
  [[gnu::always_inline]] size_t PeekString(const uint8_t** content, size_t* n) const {
    size_t pos = fast_->pos_;
    if (pos >= lim_) return 0;
    const uint8_t* p = fast_->data_.data() + pos;
    size_t room = lim_ - pos;
    uint8_t b = p[0];
    if (b < 0x80) {
      *content = p;
      *n = 1;
      return 1;
    }
    if (b < 0xB8) {
      size_t len = b - 0x80u;
      if (len >= room) return 0;
      *content = p + 1;
      *n = len;
      return 1 + len;
    }
    size_t h;
    uint64_t len;
    if (b >= 0xC0 || !LongHead(p, room, 0xB7, &h, &len)) return 0;
    *content = p + h;
    *n = len;
    return h + len;
  }

  // The next value's header and size when it is a whole value the fast path
  // may take (any kind); 0 otherwise. Consumes nothing.
  [[gnu::always_inline]] size_t PeekValue(const uint8_t** at, size_t* h, uint64_t* size,
                                          intptr_t* kind) const {
    size_t pos = fast_->pos_;
    if (pos >= lim_) return 0;
    const uint8_t* p = fast_->data_.data() + pos;
    size_t room = lim_ - pos;
    uint8_t b = p[0];
    *at = p;
    if (b < 0x80) {
      *kind = static_cast<intptr_t>(rlp::Kind::Byte);
      *h = 1;
      *size = 0;
      return 1;
    }
    bool list = b >= 0xC0;
    *kind = static_cast<intptr_t>(list ? rlp::Kind::List : rlp::Kind::String);
    unsigned base = list ? 0xC0 : 0x80;
    if (b < base + 56) {
      *h = 1;
      *size = b - base;
      if (*size >= room) return 0;
      return 1 + *size;
    }
    if (!LongHead(p, room, base + 55, h, size)) return 0;
    return *h + *size;
  }

  // Enters the next value from memory when it is a list the fast path may
  // take whole; false (nothing consumed) otherwise.
  [[gnu::always_inline]] bool FastList(uint64_t* size) {
    const uint8_t* p;
    size_t h;
    intptr_t kind;
    if (PeekValue(&p, &h, size, &kind) == 0 || kind != static_cast<intptr_t>(rlp::Kind::List)) {
      return false;
    }
    FastSkip(h);
    Sync();  // the header belongs to the enclosing list
    stack_.push_back(ListPos{0, *size});
    lim_ = fast_->pos_ + *size;
    return true;
  }
  // Reads the header ahead from memory (Peek's first step); false when the
  // general path has to.
  bool FastHead();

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
  BytesReader none_;
  BytesReader* fast_ = &none_;
  size_t lim_ = 0;
  uint64_t pending_ = 0;
};

// A new stream reset onto src with the given input limit (0 = none).
inline std::unique_ptr<Stream> NewStream(Reader& src, uint64_t input_limit) {
  return std::make_unique<Stream>(src, input_limit);
}

}  // namespace state::rlp
