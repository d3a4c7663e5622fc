// The stream reader: header parsing, position accounting and value reads.
#include "rlp/stream.h"

#include <algorithm>
#include <cstring>

namespace state::rlp {

namespace {
// Peek returns its error by reference, so the end-of-list result needs an Error object that
// outlives the call.
const Error kEOLError = EOL;
}

// A non-zero input_limit wins even over a memory source: a limit of 10 over 4 bytes sets
// remaining_ to 10. With a limit of 0, a memory source is bounded by its unread length and other
// sources have no bound.
void Stream::Reset(Reader& src, uint64_t input_limit) {
  BytesReader* mem = src.AsBytesReader();
  if (input_limit > 0) {
    remaining_ = input_limit;
    limited_ = true;
  } else if (mem != nullptr) {
    remaining_ = mem->Len();
    limited_ = true;
  } else {
    limited_ = false;
  }
  mem_ = mem;
  if (mem != nullptr) {
    r_ = mem;  // read through mem_ directly
  } else if (ByteReader* br = src.AsByteReader()) {
    r_ = br;
  } else {
    // The buffer is reused by later resets. It reads ahead, so src may be consumed past the last
    // value the stream returned.
    if (!buffered_) buffered_ = std::make_unique<BufferedReader>();
    buffered_->Reset(src);
    r_ = buffered_.get();
  }
  stack_.clear();
  size_ = 0;
  kind_ = kUnset;
  if (kinderr_) kinderr_ = Error();
  byteval_ = 0;
  fast_ = mem != nullptr ? mem : &none_;
  pending_ = 0;
  Refresh();
}

// Takes the header from memory and sets the fields that ReadKind would set. False means that
// nothing was taken and Peek must go through ReadKind.
bool Stream::FastHead() {
  const uint8_t* p;
  size_t h;
  uint64_t size;
  intptr_t kind;
  if (PeekValue(&p, &h, &size, &kind) == 0) return false;
  FastSkip(h);
  Sync();
  kind_ = kind;
  size_ = size;
  byteval_ = kind == static_cast<intptr_t>(rlp::Kind::Byte) ? p[0] : 0;
  lim_ = 0;
  return true;
}

// Reads the next header once and caches the outcome in kind_, size_ and kinderr_. Until a read
// sets kind_ back to kUnset, further calls return the same result, errors included.
const Error& Stream::Peek() {
  if (kind_ == kUnset) {
    Refresh();
    if (kinderr_) kinderr_ = Error();
    // kind_ stays unset here, so further calls report the end again until ListEnd pops the level.
    if (!stack_.empty() && stack_.back().pos == stack_.back().size) {
      size_ = 0;
      return kEOLError;
    }
    if (FastHead()) return kinderr_;
    lim_ = 0;
    kinderr_ = ReadKind();
    if (!kinderr_) {
      if (!stack_.empty()) {
        const ListPos& tos = stack_.back();
        // The header bytes are already counted in tos.pos, so size_ is held against the room left
        // for the payload. Subtracting rather than adding keeps a huge size_ from overflowing.
        if (size_ > tos.size - tos.pos) kinderr_ = ErrElemTooLarge;
      } else if (limited_ && size_ > remaining_) {
        kinderr_ = ErrValueTooLarge;
      }
    }
  }
  return kinderr_;
}

std::tuple<rlp::Kind, uint64_t, Error> Stream::Kind() {
  const Error& err = Peek();
  if (kind_ == kUnset) return {rlp::Kind::Byte, 0, err};  // at the end of a list
  return {static_cast<rlp::Kind>(kind_), size_, err};
}

Error Stream::ReadKind() {
  uint8_t b = 0;
  Error err = ReadByte(&b);
  if (err) {
    // At the top level a missing first byte is a plain end of input, whether the source or the
    // limit ran out. Inside a list the error is kept, because the list promised more bytes.
    if (stack_.empty() && (err == ErrUnexpectedEOF || err == ErrValueTooLarge)) err = ErrEOF;
    kind_ = static_cast<intptr_t>(rlp::Kind::Byte);
    size_ = 0;
    return err;
  }
  byteval_ = 0;
  uint64_t size = 0;
  intptr_t kind;
  if (b < 0x80) {
    byteval_ = b;
    kind = static_cast<intptr_t>(rlp::Kind::Byte);
  } else if (b < 0xB8) {
    kind = static_cast<intptr_t>(rlp::Kind::String);
    size = b - 0x80u;
  } else if (b < 0xC0) {
    kind = static_cast<intptr_t>(rlp::Kind::String);
    err = ReadUint(b - 0xB7u, &size);
    // Sizes below 56 belong in the one-byte header, so 0xB8 0x05 is refused.
    if (!err && size < 56) err = ErrCanonSize;
  } else if (b < 0xF8) {
    kind = static_cast<intptr_t>(rlp::Kind::List);
    size = b - 0xC0u;
  } else {
    kind = static_cast<intptr_t>(rlp::Kind::List);
    err = ReadUint(b - 0xF7u, &size);
    if (!err && size < 56) err = ErrCanonSize;
  }
  // Stored only after the reads above, because WillRead resets kind_ to kUnset.
  kind_ = kind;
  size_ = size;
  return err;
}

Error Stream::ReadUint(unsigned n, uint64_t* out) {
  switch (n) {
    case 0:
      // An empty string has no bytes to read, so WillRead never runs and the header is marked as
      // used here.
      kind_ = kUnset;
      *out = 0;
      return Error();
    case 1: {
      uint8_t b = 0;
      Error err = ReadByte(&b);
      *out = b;
      return err;
    }
    default: {
      // Right-aligns the n bytes (at most 8) behind zeros. For the header 0xB9 0x01 0x00, n is 2,
      // the buffer ends in 01 00 and the loop below yields 256.
      std::memset(uintbuf_, 0, 8 - n);
      Error err = ReadFull(std::span<uint8_t>(uintbuf_ + 8 - n, n));
      if (err) return err;
      if (uintbuf_[8 - n] == 0) return ErrCanonSize;
      uint64_t v = 0;
      for (uint8_t c : uintbuf_) v = (v << 8) | c;
      *out = v;
      return Error();
    }
  }
}

// Charges n bytes before they are read, to the innermost list and to the input limit; outer lists
// are charged in ListEnd. The cached kind is dropped even when the charge fails.
Error Stream::WillRead(uint64_t n) {
  Sync();
  kind_ = kUnset;
  if (!stack_.empty()) {
    ListPos& tos = stack_.back();
    if (n > tos.size - tos.pos) return ErrElemTooLarge;
    tos.pos += n;
  }
  if (limited_) {
    if (n > remaining_) return ErrValueTooLarge;
    remaining_ -= n;
  }
  return Error();
}

Error Stream::ReadByte(uint8_t* out) {
  if (Error err = WillRead(1)) return err;
  auto [b, err] = SourceByte();
  if (err == ErrEOF) return ErrUnexpectedEOF;
  *out = b;
  return err;
}

Error Stream::FillFromSource(std::span<uint8_t> buf) {
  size_t n = 0;
  Error err;
  while (n < buf.size() && !err) {
    auto [c, e] = SourceRead(buf.subspan(n));
    n += c;
    err = e;
  }
  if (err == ErrEOF) return ErrUnexpectedEOF;
  return err;
}

Error Stream::ReadFull(std::span<uint8_t> buf) {
  if (Error err = WillRead(buf.size())) return err;
  return FillFromSource(buf);
}

Error Stream::ReadPayload(std::vector<uint8_t>& out, size_t offset, uint64_t n) {
  // Present in memory, or short: one buffer at its final size. (An explicit
  // limit may exceed what a memory source holds, so its length is checked.)
  if (n <= kChunk || (mem_ != nullptr && n <= mem_->Len())) {
    out.resize(offset + n);
    return ReadFull(std::span<uint8_t>(out.data() + offset, n));
  }
  // The whole payload is charged once here, so the loop calls FillFromSource; ReadFull would
  // charge it again.
  if (Error err = WillRead(n)) return err;
  // Unknown length: grow by at least a chunk and at most doubling, so memory
  // follows the bytes that actually arrive.
  uint64_t filled = 0;
  while (filled < n) {
    // A payload of 5 * kChunk arrives in steps of 1, 1, 2 and 1 chunks.
    uint64_t step = std::min<uint64_t>(n - filled, std::max<uint64_t>(kChunk, filled));
    size_t at = offset + filled;
    out.resize(at + step);
    if (Error err = FillFromSource(std::span<uint8_t>(out.data() + at, step))) return err;
    filled += step;
  }
  return Error();
}

Error Stream::BytesInto(std::vector<uint8_t>& out) {
  const uint8_t* c;
  size_t n;
  // A one-byte string that should stand for itself is left to the path below: 0x81 0x05 has total
  // 2 and n 1, and ends in ErrCanonSize. A plain 0x05 has total equal to n and is taken here.
  if (size_t total = PeekString(&c, &n); total != 0 && !(total != n && n == 1 && c[0] < 0x80)) {
    out.assign(c, c + n);
    FastSkip(total);
    return Error();
  }
  if (const Error& err = Peek()) return err;
  switch (static_cast<rlp::Kind>(kind_)) {
    case rlp::Kind::Byte:
      kind_ = kUnset;
      out.assign(1, byteval_);
      Refresh();
      return Error();
    case rlp::Kind::String: {
      uint64_t size = size_;
      out.clear();
      if (Error err = ReadPayload(out, 0, size)) return err;
      if (size == 1 && out[0] < 0x80) return ErrCanonSize;
      Refresh();
      return Error();
    }
    default:
      return ErrExpectedString;
  }
}

std::pair<std::vector<uint8_t>, Error> Stream::Bytes() {
  std::vector<uint8_t> out;
  Error err = BytesInto(out);
  if (err) return {std::vector<uint8_t>(), err};
  return {std::move(out), Error()};
}

Error Stream::RawInto(std::vector<uint8_t>& out) {
  const uint8_t* p;
  size_t h;
  uint64_t size;
  intptr_t kind;
  if (size_t total = PeekValue(&p, &h, &size, &kind); total != 0) {
    // The header was canonical, so the value as it stands is its copy.
    out.assign(p, p + total);
    FastSkip(total);
    return Error();
  }
  auto [raw, err] = Raw();
  if (err) return err;
  out = std::move(raw);
  return Error();
}

std::pair<std::vector<uint8_t>, Error> Stream::Raw() {
  {
    const uint8_t* p;
    size_t h;
    uint64_t size;
    intptr_t kind;
    if (size_t total = PeekValue(&p, &h, &size, &kind); total != 0) {
      FastSkip(total);
      return {std::vector<uint8_t>(p, p + total), Error()};
    }
  }
  if (const Error& err = Peek()) return {std::vector<uint8_t>(), err};
  if (kind_ == static_cast<intptr_t>(rlp::Kind::Byte)) {
    kind_ = kUnset;
    Refresh();
    return {std::vector<uint8_t>{byteval_}, Error()};
  }
  bool is_list = kind_ == static_cast<intptr_t>(rlp::Kind::List);
  uint64_t size = size_;
  unsigned h = HeadSize(size);
  // Leaves h bytes in front for the header, which is rebuilt once the payload is in. Peek has
  // refused non-minimal sizes, so HeadSize matches the header that was read.
  std::vector<uint8_t> out(h);
  if (Error err = ReadPayload(out, h, size)) return {std::vector<uint8_t>(), err};
  uint8_t head[9];
  PutHead(head, is_list ? 0xC0 : 0x80, is_list ? 0xF7 : 0xB7, size);
  std::memcpy(out.data(), head, h);
  Refresh();
  return {std::move(out), Error()};
}

std::pair<uint64_t, Error> Stream::UintN(unsigned bits) {
  uint64_t fast;
  if (FastUint(bits / 8, &fast)) return {fast, Error()};
  if (const Error& err = Peek()) return {0, err};
  switch (static_cast<rlp::Kind>(kind_)) {
    case rlp::Kind::Byte:
      // The integer zero is the empty string 0x80, so a 0x00 byte is refused.
      if (byteval_ == 0) return {0, ErrCanonInt};
      kind_ = kUnset;
      Refresh();
      return {byteval_, Error()};
    case rlp::Kind::String: {
      uint64_t size = size_;
      if (size > bits / 8) return {0, ErrUintOverflow};
      uint64_t v = 0;
      Error err = ReadUint(static_cast<unsigned>(size), &v);
      // ReadUint reports a leading zero as a size error, which for an integer becomes ErrCanonInt,
      // as with 0x82 0x00 0x01. The check on v below refuses 0x81 0x05, since 5 stands for itself.
      if (err == ErrCanonSize) return {0, ErrCanonInt};
      if (err) return {0, err};
      if (size > 0 && v < 128) return {0, ErrCanonSize};
      Refresh();
      return {v, Error()};
    }
    default:
      return {0, ErrExpectedString};
  }
}

std::pair<uint64_t, Error> Stream::Uint() { return UintN(64); }

std::pair<bool, Error> Stream::Bool() {
  auto [v, err] = UintN(8);
  if (err) return {false, err};
  // 0x80 gives false and 0x01 true; a larger value such as 0x02 has already been consumed when it
  // is refused.
  if (v > 1) return {false, common::errors::Errorf("rlp: invalid boolean value: {}", v)};
  return {v == 1, Error()};
}

std::pair<uint64_t, Error> Stream::List() {
  uint64_t size;
  if (FastList(&size)) return {size, Error()};
  if (const Error& err = Peek()) return {0, err};
  if (kind_ != static_cast<intptr_t>(rlp::Kind::List)) return {0, ErrExpectedList};
  size = size_;
  stack_.push_back(ListPos{0, size});
  kind_ = kUnset;
  size_ = 0;
  Refresh();
  return {size, Error()};
}

Error Stream::ListEnd() {
  Sync();
  if (stack_.empty()) return ErrNotInList;
  ListPos tos = stack_.back();
  if (tos.pos != tos.size) return ErrNotAtEOL;
  stack_.pop_back();
  // The outer list has counted only the inner header so far. In C4 C2 01 02 03 its position is 1
  // after C2, becomes 3 here, and reaches its size of 4 after 03.
  if (!stack_.empty()) stack_.back().pos += tos.size;
  kind_ = kUnset;
  size_ = 0;
  Refresh();
  return Error();
}

}  // namespace state::rlp
