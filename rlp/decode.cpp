// Decoders of the non-template rows and the stream pool.
#include "rlp/decode.h"

#include <gmp.h>

namespace state::rlp {

Pool<Stream>& StreamPool() {
  static auto* pool = new Pool<Stream>();
  return *pool;
}

namespace detail {

Error StreamAccess::Peek(Stream& s, rlp::Kind* kind, uint64_t* size) {
  const Error& err = s.Peek();
  if (s.kind_ == Stream::kUnset) {
    *kind = Kind::Byte;
    *size = 0;
  } else {
    *kind = static_cast<rlp::Kind>(s.kind_);
    *size = s.size_;
  }
  return err;
}

Error StreamAccess::ByteArraySlow(Stream& s, std::span<uint8_t> out, TypeNameFn typ) {
  if (const Error& err = s.Peek()) return err;
  size_t n = out.size();
  switch (static_cast<rlp::Kind>(s.kind_)) {
    case Kind::Byte:
      if (n == 0) return MakeDecodeError("input string too long", typ);
      if (n > 1) return MakeDecodeError("input string too short", typ);
      out[0] = s.byteval_;
      s.kind_ = Stream::kUnset;
      return Error();
    case Kind::String: {
      if (s.size_ > n) return MakeDecodeError("input string too long", typ);
      if (s.size_ < n) return MakeDecodeError("input string too short", typ);
      if (Error err = s.ReadFull(out)) return err;
      if (n == 1 && out[0] < 0x80) return WrapStreamError(ErrCanonSize, typ);
      return Error();
    }
    default:
      return WrapStreamError(ErrExpectedString, typ);
  }
}

Error ReadBigIntContent(Stream& s, BigIntContent& c, TypeNameFn typ) {
  const uint8_t* content;
  bool single;
  if (StreamAccess::TakeShort(s, &content, &c.n, &single)) {
    std::memcpy(c.small, content, c.n);  // a short string: at most 55 bytes
    if (!single && c.n == 1 && c.small[0] < 0x80) return WrapStreamError(ErrCanonSize, typ);
    return Error();
  }
  rlp::Kind kind;
  uint64_t size;
  if (Error err = StreamAccess::Peek(s, &kind, &size)) return WrapStreamError(err, typ);
  if (kind == Kind::Byte) {
    c.n = 1;
    return StreamAccess::ByteArray(s, std::span<uint8_t>(c.small, 1), typ);
  }
  if (kind == Kind::String && size <= sizeof c.small) {
    // Short numbers skip the heap; the canonical checks match Bytes.
    c.n = static_cast<size_t>(size);
    if (Error err = StreamAccess::ReadFull(s, std::span<uint8_t>(c.small, c.n)))
      return WrapStreamError(err, typ);
    if (c.n == 1 && c.small[0] < 0x80) return WrapStreamError(ErrCanonSize, typ);
    return Error();
  }
  if (Error err = StreamAccess::BytesInto(s, c.big)) return WrapStreamError(err, typ);
  c.n = c.big.size();
  if (c.n <= sizeof c.small) {
    std::memcpy(c.small, c.big.data(), c.n);
  }
  return Error();
}

Error SetBigInt(BigInt& v, const BigIntContent& c, TypeNameFn typ) {
  const uint8_t* p = c.data();
  if (c.n > 0 && p[0] == 0) return WrapStreamError(ErrCanonInt, typ);
  mpz_import(v.mpz().get_mpz_t(), c.n, 1, 1, 1, 0, p);
  return Error();
}

Error DecodeString(Stream& s, std::string& v) {
  // Read through a byte list, then move the bytes over: one copy, no
  // reinterpretation of the string's storage.
  std::vector<uint8_t> b;
  if (Error err = StreamAccess::BytesInto(s, b)) return err;
  v.assign(b.begin(), b.end());
  return Error();
}

Error DecodeItemList(Stream& s, Item::List& v) {
  auto [size, err] = StreamAccess::List(s);
  if (err) return WrapStreamError(err, &TypeName<Item::List>);
  for (size_t i = 0;; ++i) {
    Item e;
    Error ee = DecodeItem(s, e);
    if (ee == EOL) break;
    if (ee) return AddErrorContext(ee, fmt::format("[{}]", i));
    v.push_back(std::move(e));
  }
  return s.ListEnd();
}

Error DecodeItem(Stream& s, Item& v) {
  rlp::Kind kind;
  uint64_t size;
  if (Error err = StreamAccess::Peek(s, &kind, &size)) return err;
  if (kind == Kind::List) {
    Item::List l;
    if (Error err = DecodeItemList(s, l)) return err;
    v.SetList(std::move(l));
    return Error();
  }
  std::vector<uint8_t> b;
  if (Error err = StreamAccess::BytesInto(s, b)) return err;
  v.SetBytes(std::move(b));
  return Error();
}

Error NilPtrHead(Stream& s, rlp::Kind nil_kind, TypeNameFn typ, bool* is_nil) {
  rlp::Kind kind;
  uint64_t size;
  if (Error err = StreamAccess::Peek(s, &kind, &size)) return WrapStreamError(err, typ);
  if (kind != Kind::Byte && size == 0) {
    if (kind != nil_kind) {
      return MakeDecodeError(
          fmt::format("wrong kind of empty value (got {}, want {})", kind, nil_kind), typ);
    }
    // Move past the empty value, whose header Kind already read.
    StreamAccess::Rearm(s);
    *is_nil = true;
  }
  return Error();
}

Error TooFewElements(TypeNameFn typ) { return MakeDecodeError("too few elements", typ); }

}  // namespace detail
}  // namespace state::rlp
