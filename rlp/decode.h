// The RLP value decoder: Decode, DecodeBytes and Stream::Decode.
//
// The decoder of a type is chosen at compile time (rlp/typeinfo.h) and reads
// through a Stream, enforcing the canonical rules. Failures of a malformed
// value are DecodeError values naming the target type and the path to the
// failing field; EOL and the end-of-input errors pass unwrapped, so a reader
// of consecutive values can tell the plain end of input from a damaged value.
// On failure the target holds whatever was decoded before the failing value.
//
// Decoding into existing storage reuses it: list elements already present are
// decoded over in place, byte lists keep their capacity.
//
// Thread-safety: decoders hold no state; each Decode/DecodeBytes call uses a
// stream of its own from the pool. A target is decoded by one thread at a time.
#pragma once

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/error.h"
#include "rlp/errors.h"
#include "rlp/pool.h"
#include "rlp/stream.h"
#include "rlp/typeinfo.h"

namespace state::rlp {

// The process-wide pool of streams (never destroyed).
Pool<Stream>& StreamPool();

namespace detail {

// Access to the stream's internals for the decoders below.
struct StreamAccess {
  static Error Peek(Stream& s, rlp::Kind* kind, uint64_t* size);
  static void Rearm(Stream& s) { s.kind_ = Stream::kUnset; }
  static Error BytesInto(Stream& s, std::vector<uint8_t>& out) { return s.BytesInto(out); }
  static Error ReadFull(Stream& s, std::span<uint8_t> out) { return s.ReadFull(out); }
  // List, refused beyond kMaxDecodeDepth open lists.
  static std::pair<uint64_t, Error> List(Stream& s) {
    if (s.stack_.size() >= kMaxDecodeDepth) return {0, ErrTooDeep};
    return s.List();
  }
  static Error ByteArraySlow(Stream& s, std::span<uint8_t> out, TypeNameFn typ);
  static Error ByteArray(Stream& s, std::span<uint8_t> out, TypeNameFn typ) {
    const uint8_t* c;
    size_t n;
    bool single;
    // A string of exactly the array's length (the single-byte form only for
    // one-byte arrays) is the common case; the rest goes the long way.
    const uint8_t* p = s.kind_ == Stream::kUnset && s.mem_ ? s.mem_->Unread().data() : nullptr;
    if (p != nullptr && s.mem_->Len() > 0 && p[0] == 0x80 + out.size() && out.size() > 1 &&
        s.TakeShort(&c, &n, &single)) {
      std::memcpy(out.data(), c, n);
      return Error();
    }
    return ByteArraySlow(s, out, typ);
  }
  static bool TakeShort(Stream& s, const uint8_t** c, size_t* n, bool* single) {
    return s.TakeShort(c, n, single);
  }
  static bool Uint(Stream& s, uint64_t* v, unsigned bits) {
    const uint8_t* c;
    size_t n;
    bool single;
    const uint8_t* p = s.kind_ == Stream::kUnset && s.mem_ ? s.mem_->Unread().data() : nullptr;
    // Canonical short forms only: a nonzero single byte, or 1 to bits/8
    // bytes without a leading zero and not a lone byte below 0x80.
    if (p == nullptr || s.mem_->Len() == 0 || p[0] == 0) return false;
    if (p[0] >= 0x80) {
      size_t len = p[0] - 0x80u;
      if (len == 0 || len > bits / 8 || s.mem_->Len() < len + 1 || p[1] == 0 ||
          (len == 1 && p[1] < 0x80)) {
        return false;
      }
    }
    if (!s.TakeShort(&c, &n, &single)) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) x = (x << 8) | c[i];
    *v = x;
    return true;
  }
};

// The content of a big integer: on the stack up to 64 bytes, else on the heap
// (big integers have no length bound beyond the input's own).
struct BigIntContent {
  uint8_t small[64];
  std::vector<uint8_t> big;
  size_t n = 0;
  const uint8_t* data() const { return n <= sizeof small ? small : big.data(); }
};
Error ReadBigIntContent(Stream& s, BigIntContent& c, TypeNameFn typ);
// Sets v from the content; a leading zero byte is ErrCanonInt (v unchanged).
Error SetBigInt(BigInt& v, const BigIntContent& c, TypeNameFn typ);
Error DecodeString(Stream& s, std::string& v);
Error DecodeItem(Stream& s, Item& v);
Error DecodeItemList(Stream& s, Item::List& v);
Error NilPtrHead(Stream& s, rlp::Kind nil_kind, TypeNameFn typ, bool* is_nil);
Error TooFewElements(TypeNameFn typ);

template <class T, Tags kTags = Tags{}>
Error DecodeValue(Stream& s, T& v);

// Reads elements until the end of the current list into v, decoding over
// elements already present and dropping those past the last one read.
template <class E>
Error DecodeSliceElems(Stream& s, std::vector<E>& v) {
  for (size_t i = 0;; ++i) {
    if (i == v.size()) {
      if (v.size() == v.capacity()) v.reserve(std::max<size_t>(4, v.capacity() + v.capacity() / 2));
      v.emplace_back();
    }
    Error err = DecodeValue<E>(s, v[i]);
    if (err == EOL) {
      v.erase(v.begin() + static_cast<ptrdiff_t>(i), v.end());
      return Error();
    }
    if (err) return AddErrorContext(err, fmt::format("[{}]", i));
  }
}

template <class E>
Error DecodeListSlice(Stream& s, std::vector<E>& v) {
  auto [size, err] = StreamAccess::List(s);
  if (err) return WrapStreamError(err, &TypeName<std::vector<E>>);
  if (size == 0) {
    v.clear();
    return s.ListEnd();
  }
  if (Error e = DecodeSliceElems(s, v)) return e;
  return s.ListEnd();
}

template <class E, size_t N>
Error DecodeListArray(Stream& s, std::array<E, N>& v) {
  using A = std::array<E, N>;
  if (Error err = StreamAccess::List(s).second) return WrapStreamError(err, &TypeName<A>);
  size_t i = 0;
  for (; i < N; ++i) {
    Error err = DecodeValue<E>(s, v[i]);
    if (err == EOL) break;
    if (err) return AddErrorContext(err, fmt::format("[{}]", i));
  }
  if (i < N) return MakeDecodeError("input list has too few elements", &TypeName<A>);
  return WrapStreamError(s.ListEnd(), &TypeName<A>);
}

template <class T, size_t I>
Error DecodeField(Stream& s, T& v) {
  constexpr Tags tags = FieldTags<T, I>();
  using M = FieldType<T, I>;
  if constexpr (tags.ignored) {
    return Error();
  } else {
    constexpr const auto& desc = std::get<I>(kRecord<T>.fields);
    M& f = v.*(desc.member);
    Error err;
    if constexpr (tags.tail && DecodeRow<M>() == Row::kList) {
      err = DecodeSliceElems(s, f);
    } else {
      err = DecodeValue<M, tags>(s, f);
    }
    if (err == EOL) return TooFewElements(&TypeName<T>);
    if (err) return AddErrorContext(err, fmt::format(".{}", desc.name));
    return Error();
  }
}

template <class T, size_t... I>
Error DecodeFields(Stream& s, T& v, std::index_sequence<I...>) {
  Error err;
  (void)((err = DecodeField<T, I>(s, v), !err) && ...);
  return err;
}

template <class P>
Error DecodePtr(Stream& s, P& v) {
  using E = typename PointerOf<P>::Elem;
  if (v) return DecodeValue<E>(s, *v);
  // A new pointee is stored only when it decodes.
  if constexpr (std::same_as<P, std::unique_ptr<E>>) {
    auto fresh = std::make_unique<E>();
    Error err = DecodeValue<E>(s, *fresh);
    if (!err) v = std::move(fresh);
    return err;
  } else {
    E fresh{};
    Error err = DecodeValue<E>(s, fresh);
    if (!err) v = std::move(fresh);
    return err;
  }
}

template <class T, Tags kTags>
Error DecodeValue(Stream& s, T& v) {
  constexpr Row row = DecodeRow<T>();
  if constexpr (row == Row::kRaw) {
    auto [raw, err] = s.Raw();
    if (err) return err;
    static_cast<std::vector<uint8_t>&>(v) = std::move(raw);
    return Error();
  } else if constexpr (row == Row::kBigIntPtr) {
    using E = typename PointerOf<T>::Elem;
    BigIntContent c;
    if (Error err = ReadBigIntContent(s, c, &TypeName<T>)) return err;
    if (!v) {
      if constexpr (std::same_as<T, std::unique_ptr<E>>) {
        v = std::make_unique<BigInt>();
      } else {
        v.emplace();
      }
    }
    return SetBigInt(*v, c, &TypeName<T>);
  } else if constexpr (row == Row::kBigInt) {
    BigIntContent c;
    if (Error err = ReadBigIntContent(s, c, &TypeName<T>)) return err;
    return SetBigInt(v, c, &TypeName<T>);
  } else if constexpr (row == Row::kPtr) {
    if constexpr (kTags.nil_ok) {
      bool is_nil = false;
      if (Error err = NilPtrHead(s, kTags.nil_kind, &TypeName<T>, &is_nil)) {
        v = T();
        return err;
      }
      if (is_nil) {
        v = T();
        return Error();
      }
    }
    return DecodePtr(s, v);
  } else if constexpr (row == Row::kSelf) {
    return v.DecodeRLP(s);
  } else if constexpr (row == Row::kUint) {
    uint64_t fast;
    if (StreamAccess::Uint(s, &fast, sizeof(T) * 8)) {
      v = static_cast<T>(fast);
      return Error();
    }
    auto [u, err] = s.UintN(sizeof(T) * 8);
    if (err) return WrapStreamError(err, &TypeName<T>);
    v = static_cast<T>(u);
    return Error();
  } else if constexpr (row == Row::kBool) {
    auto [b, err] = s.Bool();
    if (err) return WrapStreamError(err, &TypeName<T>);
    v = b;
    return Error();
  } else if constexpr (row == Row::kString) {
    return WrapStreamError(DecodeString(s, v), &TypeName<T>);
  } else if constexpr (row == Row::kBytes) {
    return WrapStreamError(StreamAccess::BytesInto(s, v), &TypeName<T>);
  } else if constexpr (row == Row::kByteArray) {
    return StreamAccess::ByteArray(s, std::span<uint8_t>(v.data(), FixedLength<T>()), &TypeName<T>);
  } else if constexpr (row == Row::kList) {
    if constexpr (VectorOf<T>::value) {
      if constexpr (kTags.tail) {
        return DecodeSliceElems(s, v);
      } else {
        return DecodeListSlice(s, v);
      }
    } else {
      return DecodeListArray(s, v);
    }
  } else if constexpr (row == Row::kItem) {
    return DecodeItem(s, v);
  } else if constexpr (row == Row::kRecord) {
    if (Error err = StreamAccess::List(s).second) return WrapStreamError(err, &TypeName<T>);
    if (Error err = DecodeFields(s, v, std::make_index_sequence<kFieldCount<T>>{})) return err;
    return WrapStreamError(s.ListEnd(), &TypeName<T>);
  } else {
    static_assert(kAlwaysFalse<T>,
                  "rlp: type is not RLP-serializable (signed integers, floating-point numbers, "
                  "maps and other types without an RLP form)");
    return Error();
  }
}

}  // namespace detail

// Decodes the next value of the stream into *target. REQUIRES: a pointer
// target (anything else does not compile); null gives ErrDecodeIntoNil.
template <class T>
Error Stream::Decode(T* target) {
  if (target == nullptr) return ErrDecodeIntoNil;
  Error err = detail::DecodeValue<T>(*this, *target);
  if (err) {
    auto* de = dynamic_cast<const DecodeError*>(err.Info());
    if (de != nullptr && !de->Context().empty()) {
      return detail::AddErrorContext(err, fmt::format("({})", TypeName<T>()));
    }
  }
  return err;
}

// Decodes one value from src into *target, without looking at what follows.
// A BytesReader source is length-limited by its unread bytes.
template <class T>
Error Decode(Reader& src, T* target) {
  Pooled<Stream> s(StreamPool());
  s->Reset(src, 0);
  return s->Decode(target);
}

// Decodes exactly one value filling all of b into *target: ErrEOF for empty
// input, ErrMoreThanOneValue (after decoding) when bytes are left.
template <class T>
Error DecodeBytes(std::span<const uint8_t> b, T* target) {
  BytesReader r(b);
  Pooled<Stream> s(StreamPool());
  s->Reset(r, b.size());
  if (Error err = s->Decode(target)) return err;
  if (r.Len() > 0) return ErrMoreThanOneValue;
  return Error();
}

}  // namespace state::rlp
