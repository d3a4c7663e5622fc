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

// A stream for one whole-value decode, given back when the scope ends: the
// one kept aside in front of StreamPool when it is idle (taken and given
// back with one atomic exchange each, no lock), else one from the pool.
Stream* TakeStream();
void GiveStream(Stream* s);
class ScopedStream {
 public:
  ScopedStream() : s_(TakeStream()) {}
  ~ScopedStream() { GiveStream(s_); }
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;
  Stream* operator->() const { return s_; }

 private:
  Stream* s_;
};

// Access to the stream's internals for the decoders below.
struct StreamAccess {
  static Error Peek(Stream& s, rlp::Kind* kind, uint64_t* size);
  // Moves past the empty value whose header Peek read.
  static void Rearm(Stream& s) {
    s.kind_ = Stream::kUnset;
    s.Refresh();
  }
  // Lets the fast path go on after a value read by the general path.
  static void Refresh(Stream& s) { s.Refresh(); }
  static Error BytesInto(Stream& s, std::vector<uint8_t>& out) { return s.BytesInto(out); }
  static Error RawInto(Stream& s, std::vector<uint8_t>& out) { return s.RawInto(out); }
  static Error ReadFull(Stream& s, std::span<uint8_t> out) { return s.ReadFull(out); }
  // List, refused beyond kMaxDecodeDepth open lists.
  static std::pair<uint64_t, Error> List(Stream& s) {
    if (s.stack_.size() >= kMaxDecodeDepth) return {0, ErrTooDeep};
    return s.List();
  }
  // List from memory (within the depth bound); false when List has to run.
  [[gnu::always_inline]] static bool FastList(Stream& s, uint64_t* size) {
    return s.stack_.size() < kMaxDecodeDepth && s.FastList(size);
  }
  static Error ByteArraySlow(Stream& s, std::span<uint8_t> out, TypeNameFn typ);

  [[gnu::always_inline]] static const uint8_t* FastPeek(const Stream& s, size_t n) {
    return s.FastPeek(n);
  }
  [[gnu::always_inline]] static void FastSkip(Stream& s, size_t n) { s.FastSkip(n); }
  [[gnu::always_inline]] static size_t PeekString(const Stream& s, const uint8_t** content,
                                                  size_t* n) {
    return s.PeekString(content, n);
  }
  [[gnu::always_inline]] static bool FastUint(Stream& s, unsigned bytes, uint64_t* v) {
    return s.FastUint(bytes, v);
  }
  // Whether the innermost list has been read to its end with no header held
  // ahead, where every scalar row's decoder answers EOL and changes nothing.
  static bool AtListEnd(Stream& s) {
    if (s.kind_ != Stream::kUnset || s.stack_.empty()) return false;
    s.Sync();
    return s.stack_.back().pos == s.stack_.back().size;
  }
};

// Sets v to the unsigned big-endian number in p[0, n).
void SetBigIntBytes(BigInt& v, const uint8_t* p, size_t n);

// The rows whose values the stream can hand over straight from memory.
template <class T>
constexpr bool HasFastPath() {
  constexpr Row row = DecodeRow<T>();
  return row == Row::kUint || row == Row::kBool || row == Row::kByteArray || row == Row::kBytes ||
         row == Row::kString || row == Row::kBigInt || row == Row::kBigIntPtr;
}

// The in-memory fast path of a scalar row: when the next value can be taken
// from memory and decodes into v without error, stores it and returns true;
// otherwise returns false with nothing consumed and v untouched, and the
// general decoder (which reports the error, if any) takes over.
template <class T>
[[gnu::always_inline]] inline bool TryFast(Stream& s, T& v) {
  constexpr Row row = DecodeRow<T>();
  if constexpr (row == Row::kUint) {
    uint64_t x;
    if (!StreamAccess::FastUint(s, sizeof(T), &x)) return false;
    v = static_cast<T>(x);
    return true;
  } else if constexpr (row == Row::kBool) {
    const uint8_t* p = StreamAccess::FastPeek(s, 1);
    if (p == nullptr || (p[0] != 0x01 && p[0] != 0x80)) return false;
    v = p[0] == 0x01;
    StreamAccess::FastSkip(s, 1);
    return true;
  } else if constexpr (row == Row::kByteArray) {
    constexpr size_t kN = FixedLength<T>();
    if constexpr (kN >= 2 && kN < 56) {
      // The common case, a short string of exactly the array's length.
      const uint8_t* p = StreamAccess::FastPeek(s, 1 + kN);
      if (p == nullptr || p[0] != 0x80 + kN) return false;
      std::memcpy(v.data(), p + 1, kN);
      StreamAccess::FastSkip(s, 1 + kN);
      return true;
    } else {
      const uint8_t* c;
      size_t n;
      size_t total = StreamAccess::PeekString(s, &c, &n);
      // One-byte arrays take the single-byte form, and no other form of a byte below 0x80.
      if (total == 0 || n != kN || (kN == 1 && total != 1 && c[0] < 0x80)) return false;
      if constexpr (kN > 0) std::memcpy(v.data(), c, kN);
      StreamAccess::FastSkip(s, total);
      return true;
    }
  } else {
    const uint8_t* c;
    size_t n;
    size_t total = StreamAccess::PeekString(s, &c, &n);
    // A byte below 0x80 stands for itself, never as a one-byte string.
    if (total == 0 || (total != n && n == 1 && c[0] < 0x80)) return false;
    if constexpr (row == Row::kBytes) {
      v.assign(c, c + n);
    } else if constexpr (row == Row::kString) {
      v.assign(reinterpret_cast<const char*>(c), n);
    } else if constexpr (row == Row::kBigInt || row == Row::kBigIntPtr) {
      if (n > 0 && c[0] == 0) return false;  // a leading zero
      if constexpr (row == Row::kBigInt) {
        SetBigIntBytes(v, c, n);
      } else {
        using E = typename PointerOf<T>::Elem;
        if (!v) {
          if constexpr (std::same_as<T, std::unique_ptr<E>>) {
            v = std::make_unique<BigInt>();
          } else {
            v.emplace();
          }
        }
        SetBigIntBytes(*v, c, n);
      }
    } else {
      static_assert(kAlwaysFalse<T>, "no fast path for this row");
    }
    StreamAccess::FastSkip(s, total);
    return true;
  }
}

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

// The decoder of a row without the fast path (DecodeValue tries that first).
template <class T, Tags kTags = Tags{}>
Error DecodeGeneral(Stream& s, T& v);

template <class T, Tags kTags = Tags{}>
[[gnu::always_inline]] inline Error DecodeValue(Stream& s, T& v) {
  if constexpr (HasFastPath<T>()) {
    if (TryFast(s, v)) return Error();
  }
  return DecodeGeneral<T, kTags>(s, v);
}

// List through the fast path when it can, else through the stream's List.
[[gnu::always_inline]] inline std::pair<uint64_t, Error> EnterList(Stream& s) {
  uint64_t size;
  if (StreamAccess::FastList(s, &size)) return {size, Error()};
  return StreamAccess::List(s);
}

// Reads elements until the end of the current list into v, decoding over
// elements already present and dropping those past the last one read.
template <class E>
Error DecodeSliceElems(Stream& s, std::vector<E>& v) {
  for (size_t i = 0;; ++i) {
    if (i == v.size()) {
      if (v.size() == v.capacity()) v.reserve(std::max<size_t>(4, v.capacity() + v.capacity() / 2));
      v.emplace_back();
    }
    if constexpr (HasFastPath<E>()) {
      if (TryFast(s, v[i])) continue;
      if (StreamAccess::AtListEnd(s)) {
        v.erase(v.begin() + static_cast<ptrdiff_t>(i), v.end());
        return Error();
      }
    }
    Error err = DecodeGeneral<E>(s, v[i]);
    if (err == EOL) {
      v.erase(v.begin() + static_cast<ptrdiff_t>(i), v.end());
      return Error();
    }
    if (err) return AddErrorContext(err, fmt::format("[{}]", i));
  }
}

template <class E>
Error DecodeListSlice(Stream& s, std::vector<E>& v) {
  auto [size, err] = EnterList(s);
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
  if (Error err = EnterList(s).second) return WrapStreamError(err, &TypeName<A>);
  size_t i = 0;
  for (; i < N; ++i) {
    if constexpr (HasFastPath<E>()) {
      if (TryFast(s, v[i])) continue;
    }
    Error err = DecodeGeneral<E>(s, v[i]);
    if (err == EOL) break;
    if (err) return AddErrorContext(err, fmt::format("[{}]", i));
  }
  if (i < N) return MakeDecodeError("input list has too few elements", &TypeName<A>);
  return WrapStreamError(s.ListEnd(), &TypeName<A>);
}

// Decodes field I of v: true on success, else false with the error in *err.
template <class T, size_t I>
[[gnu::always_inline]] inline bool DecodeField(Stream& s, T& v, Error* err) {
  constexpr Tags tags = FieldTags<T, I>();
  using M = FieldType<T, I>;
  if constexpr (tags.ignored) {
    return true;
  } else {
    constexpr const auto& desc = std::get<I>(kRecord<T>.fields);
    M& f = v.*(desc.member);
    Error e;
    if constexpr (tags.tail && DecodeRow<M>() == Row::kList) {
      e = DecodeSliceElems(s, f);
    } else {
      if constexpr (HasFastPath<M>()) {
        if (TryFast(s, f)) return true;
      }
      e = DecodeGeneral<M, tags>(s, f);
    }
    if (!e) return true;
    *err =
        e == EOL ? TooFewElements(&TypeName<T>) : AddErrorContext(e, fmt::format(".{}", desc.name));
    return false;
  }
}

template <class T, size_t... I>
Error DecodeFields(Stream& s, T& v, std::index_sequence<I...>) {
  Error err;
  (void)(DecodeField<T, I>(s, v, &err) && ...);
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
Error DecodeGeneral(Stream& s, T& v) {
  constexpr Row row = DecodeRow<T>();
  if constexpr (row == Row::kRaw) {
    return StreamAccess::RawInto(s, v);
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
    return StreamAccess::ByteArraySlow(s, std::span<uint8_t>(v.data(), FixedLength<T>()),
                                       &TypeName<T>);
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
    if (Error err = EnterList(s).second) return WrapStreamError(err, &TypeName<T>);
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
  detail::ScopedStream s;
  s->Reset(src, 0);
  return s->Decode(target);
}

// Decodes exactly one value filling all of b into *target: ErrEOF for empty
// input, ErrMoreThanOneValue (after decoding) when bytes are left.
template <class T>
Error DecodeBytes(std::span<const uint8_t> b, T* target) {
  BytesReader r(b);
  detail::ScopedStream s;
  s->Reset(r, b.size());
  if (Error err = s->Decode(target)) return err;
  if (r.Len() > 0) return ErrMoreThanOneValue;
  return Error();
}

}  // namespace state::rlp
