// The RLP encoder: Encode, EncodeToBytes, EncodeToReader.
//
// Each call encodes into a pooled EncBuffer; only Encode on the buffer handed
// to EncodeRLP appends straight into it (no buffer of its own, no copy).
// Errors: "rlp: cannot encode negative BigInt"; whatever an EncodeRLP
// returns, unchanged; for Encode, the first error of the writer (which may
// then hold part of the encoding). Types without an RLP form do not compile.
//
// Thread-safety: any number of threads may encode at once.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "rlp/encbuf.h"
#include "rlp/typeinfo.h"

namespace state::rlp {

inline constexpr FixedError ErrNegativeBigInt{"rlp: cannot encode negative BigInt"};

namespace detail {

// Appends a non-negative BigInt's magnitude as a string.
Error WriteBigInt(const BigInt& v, EncBuffer& b);
void WriteItem(const Item& v, EncBuffer& b);

template <class T, Tags kTags = Tags{}>
Error WriteValue(const T& v, EncBuffer& b);

template <class T, size_t I>
Error WriteField(const T& v, EncBuffer& b) {
  constexpr Tags tags = FieldTags<T, I>();
  using M = FieldType<T, I>;
  if constexpr (tags.ignored) {
    return Error();
  } else {
    const M& f = v.*(std::get<I>(kRecord<T>.fields).member);
    if constexpr (tags.tail && EncodeRow<M>() == Row::kList) {
      // The elements go straight into the record's own list.
      using E = typename VectorOf<M>::Elem;
      for (const E& e : f) {
        if (Error err = WriteValue<E>(e, b)) return err;
      }
      return Error();
    } else {
      return WriteValue<M, tags>(f, b);
    }
  }
}

template <class T, size_t... I>
Error WriteFields(const T& v, EncBuffer& b, std::index_sequence<I...>) {
  Error err;
  // Stops at the first failing field.
  (void)((err = WriteField<T, I>(v, b), !err) && ...);
  return err;
}

template <class T, Tags kTags>
Error WriteValue(const T& v, EncBuffer& b) {
  constexpr Row row = EncodeRow<T>();
  if constexpr (row == Row::kRaw) {
    b.Write(std::span<const uint8_t>(v.data(), v.size()));
    return Error();
  } else if constexpr (row == Row::kBigIntPtr) {
    if (!v) {
      b.WriteByte(0x80);
      return Error();
    }
    return WriteBigInt(*v, b);
  } else if constexpr (row == Row::kBigInt) {
    return WriteBigInt(v, b);
  } else if constexpr (row == Row::kPtr) {
    using E = typename PointerOf<T>::Elem;
    if (!v) {
      constexpr rlp::Kind nil = kTags.nil_ok ? kTags.nil_kind : DefaultNilKind<E>();
      if constexpr (nil == Kind::String) {
        b.WriteByte(0x80);
      } else {
        b.ListEnd(b.List());
      }
      return Error();
    }
    return WriteValue<E>(*v, b);
  } else if constexpr (row == Row::kSelf) {
    static_assert(!MutableEncoder<T>,
                  "rlp: unadressable value, EncodeRLP is pointer method (declare it const)");
    return v.EncodeRLP(static_cast<Writer&>(b));
  } else if constexpr (row == Row::kUint) {
    b.WriteUint(static_cast<uint64_t>(v));
    return Error();
  } else if constexpr (row == Row::kBool) {
    b.WriteByte(v ? 0x01 : 0x80);
    return Error();
  } else if constexpr (row == Row::kString) {
    b.EncodeString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
    return Error();
  } else if constexpr (row == Row::kBytes) {
    b.EncodeString(std::span<const uint8_t>(v.data(), v.size()));
    return Error();
  } else if constexpr (row == Row::kByteArray) {
    const uint8_t* p;
    if constexpr (requires {
                    { v.data() } -> std::convertible_to<const uint8_t*>;
                  }) {
      p = v.data();
    } else {
      p = const_cast<T&>(v).data();  // a fixed byte type without a const data()
    }
    b.EncodeString(std::span<const uint8_t>(p, FixedLength<T>()));
    return Error();
  } else if constexpr (row == Row::kList) {
    using E = std::remove_cvref_t<decltype(*std::begin(v))>;
    if constexpr (kTags.tail) {
      for (const E& e : v) {
        if (Error err = WriteValue<E>(e, b)) return err;
      }
      return Error();
    } else {
      size_t lh = b.List();
      Error first;
      for (const E& e : v) {
        Error err = WriteValue<E>(e, b);
        if (err && !first) first = err;
      }
      b.ListEnd(lh);
      return first;
    }
  } else if constexpr (row == Row::kItem) {
    WriteItem(v, b);
    return Error();
  } else if constexpr (row == Row::kRecord) {
    size_t lh = b.List();
    if (Error err = WriteFields(v, b, std::make_index_sequence<kFieldCount<T>>{})) return err;
    b.ListEnd(lh);
    return Error();
  } else {
    static_assert(kAlwaysFalse<T>,
                  "rlp: type is not RLP-serializable (signed integers, floating-point numbers, "
                  "maps and other types without an RLP form)");
    return Error();
  }
}

}  // namespace detail

// Writes the encoding of v to w. On the buffer handed to EncodeRLP it
// appends straight into it. An encoding failure is returned before anything
// is written to w.
template <class T>
Error Encode(Writer& w, const T& v) {
  if (EncBuffer* eb = w.AsEncBuffer()) return detail::WriteValue<T>(v, *eb);
  Pooled<EncBuffer> buf(EncBufferPool());
  buf->Reset();
  if (Error err = detail::WriteValue<T>(v, *buf)) return err;
  return buf->ToWriter(w);
}

// The encoding of v as a new byte list.
template <class T>
std::pair<std::vector<uint8_t>, Error> EncodeToBytes(const T& v) {
  Pooled<EncBuffer> buf(EncBufferPool());
  buf->Reset();
  if (Error err = detail::WriteValue<T>(v, *buf)) return {std::vector<uint8_t>(), err};
  return {buf->ToBytes(), Error()};
}

// The encoded length of v and a reader that delivers the encoding (nullptr
// and the error on failure). The reader owns the encoding and may outlive v.
template <class T>
std::tuple<uint64_t, std::unique_ptr<Reader>, Error> EncodeToReader(const T& v) {
  Pooled<EncBuffer> buf(EncBufferPool());
  buf->Reset();
  if (Error err = detail::WriteValue<T>(v, *buf)) {
    buf.Release();  // a failed buffer is dropped, not recycled
    return {0, nullptr, err};
  }
  uint64_t size = buf->Size();
  return {size, std::make_unique<EncReader>(buf.Release()), Error()};
}

}  // namespace state::rlp
