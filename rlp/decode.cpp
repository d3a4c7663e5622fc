// Decoders of the non-template rows and the stream pool.
#include "rlp/decode.h"

#include <gmp.h>

#include <atomic>
#include <bit>

namespace state::rlp {

// Never deleted, so streams can still be returned while static objects are being destroyed.
Pool<Stream>& StreamPool() {
  static auto* pool = new Pool<Stream>();
  return *pool;
}

namespace detail {

namespace {
// The idle stream kept aside from the pool (never destroyed, like the pool).
constinit std::atomic<Stream*> spare_stream{nullptr};
}  // namespace

// Exchanging in nullptr gives the spare to one thread only; others fall back to the pool. The
// caller owns the raw pointer until it goes to GiveStream.
Stream* TakeStream() {
  if (Stream* s = spare_stream.exchange(nullptr, std::memory_order_acquire)) return s;
  return StreamPool().Get().release();
}

// Takes ownership of s and parks it in the spare slot; a stream already there moves to the pool.
// The release half publishes the state of s to the acquire in TakeStream, and the acquire half
// does the same for the displaced stream.
void GiveStream(Stream* s) {
  if (Stream* old = spare_stream.exchange(s, std::memory_order_acq_rel)) {
    StreamPool().Put(std::unique_ptr<Stream>(old));
  }
}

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
    // A single byte below 0x80 is its own encoding and already sits in byteval_, so nothing is
    // read; resetting kind_ marks it as consumed.
    case Kind::Byte:
      if (n == 0) return MakeDecodeError("input string too long", typ);
      if (n > 1) return MakeDecodeError("input string too short", typ);
      out[0] = s.byteval_;
      s.kind_ = Stream::kUnset;
      s.Refresh();
      return Error();
    case Kind::String: {
      if (s.size_ > n) return MakeDecodeError("input string too long", typ);
      if (s.size_ < n) return MakeDecodeError("input string too short", typ);
      if (Error err = s.ReadFull(out)) return err;
      // Such a byte must be encoded as itself: 0x81 0x05 is rejected in favour of 0x05. By then
      // out has been overwritten.
      if (n == 1 && out[0] < 0x80) return WrapStreamError(ErrCanonSize, typ);
      s.Refresh();
      return Error();
    }
    default:
      return WrapStreamError(ErrExpectedString, typ);
  }
}

// Reads a number's big-endian bytes and their count, leaving the test for leading zeros to
// SetBigInt. Content that fits c.small ends up there on every successful route; longer content is
// in c.big alone.
Error ReadBigIntContent(Stream& s, BigIntContent& c, TypeNameFn typ) {
  rlp::Kind kind;
  uint64_t size;
  if (Error err = StreamAccess::Peek(s, &kind, &size)) return WrapStreamError(err, typ);
  if (kind == Kind::Byte) {
    c.n = 1;
    return StreamAccess::ByteArraySlow(s, std::span<uint8_t>(c.small, 1), typ);
  }
  if (kind == Kind::String && size <= sizeof c.small) {
    // Short numbers skip the heap; the canonical checks match Bytes.
    c.n = static_cast<size_t>(size);
    if (Error err = StreamAccess::ReadFull(s, std::span<uint8_t>(c.small, c.n)))
      return WrapStreamError(err, typ);
    if (c.n == 1 && c.small[0] < 0x80) return WrapStreamError(ErrCanonSize, typ);
    StreamAccess::Refresh(s);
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
  // Zero is the empty string, so a leading zero byte is never canonical. The check comes before v
  // is touched.
  if (c.n > 0 && p[0] == 0) return WrapStreamError(ErrCanonInt, typ);
  SetBigIntBytes(v, p, c.n);
  return Error();
}

void SetBigIntBytes(BigInt& v, const uint8_t* p, size_t n) {
  mpz_ptr z = v.mpz().get_mpz_t();
  if constexpr (GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0 &&
                std::endian::native == std::endian::little) {
    // Whole 64-bit limbs from the end, least significant first: far cheaper
    // than the general import for the 1 to 4 limbs of chain numbers.
    size_t limbs = (n + 7) / 8;
    // Also keeps limbs - 1 below from wrapping around.
    if (limbs == 0) {
      mpz_set_ui(z, 0);
      return;
    }
    // Discards the old value; z is valid again only after mpz_limbs_finish.
    mp_limb_t* d = mpz_limbs_write(z, static_cast<mp_size_t>(limbs));
    const uint8_t* end = p + n;
    // With n = 9 there are two limbs: this loop fills d[0] from the last 8 bytes, and the top limb
    // takes the one byte left. With n = 8 the loop does nothing and the top limb takes all 8.
    for (size_t i = 0; i + 1 < limbs; ++i) {
      uint64_t w;
      std::memcpy(&w, end - 8 * (i + 1), 8);
      d[i] = __builtin_bswap64(w);
    }
    uint64_t top = 0;
    for (const uint8_t* q = p; q < end - 8 * (limbs - 1); ++q) top = (top << 8) | *q;
    d[limbs - 1] = top;
    mpz_limbs_finish(z, static_cast<mp_size_t>(limbs));
  } else {
    mpz_import(z, n, 1, 1, 1, 0, p);
  }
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
    // EOL ends the list and is no failure, so it is tested before an error gets its index.
    if (ee == EOL) break;
    if (ee) return AddErrorContext(ee, fmt::format("[{}]", i));
    v.push_back(std::move(e));
  }
  return s.ListEnd();
}

// Recurses through DecodeItemList for nested lists. Errors return unwrapped, because
// DecodeItemList compares them with EOL. v is set only after the whole item has been read.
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
  // A single byte is a value whatever size is reported, so it never counts as empty. An empty
  // string is 0x80 and an empty list 0xC0, and only the one matching nil_kind means nil. is_nil is
  // written only on success, so the caller must start it at false.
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
