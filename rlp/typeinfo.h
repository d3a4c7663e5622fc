// How a type describes itself to the RLP coder: compile-time descriptors.
//
// The coder of a type is chosen at compile time by the first row that matches:
//    1 RawValue                      7 bool
//    2 std::unique_ptr/optional of   8 std::string
//      BigInt (null: 0x80)           9 std::vector<uint8_t>
//    3 BigInt                       10 std::array<uint8_t, N>, or a fixed byte
//    4 other std::unique_ptr /         type: static constexpr size_t kLength
//      std::optional (nil kinds)       and a non-const data() -> uint8_t*
//    5 self-coders: members         11 other std::vector / std::array
//      Error EncodeRLP(Writer&) const 12 Item (any value)
//      Error DecodeRLP(Stream&)     13 records described by RLP_FIELDS
//    6 uint8_t ... uint64_t         14 anything else: a compile-time error
// Encoding and decoding choose separately, so a type may code itself one way
// only (an EncodeRLP without a DecodeRLP decodes as a record).
//
// A record lists its coded fields, in declaration order, right after the
// type, in the type's own namespace:
//
//   struct Header {
//     Hash ParentHash;
//     uint64_t Number;
//     std::unique_ptr<BigInt> BaseFee;
//     std::vector<Item> Extra;
//   };
//   RLP_FIELDS(Header, (ParentHash), (Number), (BaseFee, "nil"), (Extra, "tail"))
//
// Each entry is (Member) or (Member, "tag"). Tag options, comma separated:
//   "-"          the field is not coded;
//   "nil"        a null pointer is written, and an empty value read, as the
//                empty value of the pointee's default nil kind ("nilString",
//                "nilList" choose the kind) - pointer fields only;
//   "tail"       the last field, a std::vector, takes all remaining elements
//                of the record's list.
// Misplaced and unknown options, and fields of types with no RLP form
// (signed integers, floating point, maps ...), are refused when the coder is
// instantiated, with the message as static_assert text. The record's name
// in error messages is the text given to RLP_FIELDS. A record may contain
// itself through std::vector<Self> or std::unique_ptr<Self>.
//
// A null pointer's nil kind is String (0x80) when the pointee is an unsigned
// integer, bool, std::string or byte array/vector, else List (0xC0).
#pragma once

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/math/bigint.h"
#include "rlp/io.h"
#include "rlp/item.h"
#include "rlp/raw.h"

namespace state::rlp {

using common::math::BigInt;
class Stream;

// The options of one record field (what a tag text parses to).
struct Tags {
  bool nil_ok = false;              // a nil option was given
  rlp::Kind nil_kind = Kind::List;  // the nil kind it gives
  bool tail = false;
  bool ignored = false;  // "-"
};

// Types that write their own encoding: exactly one complete RLP value to w.
template <class T>
concept Encoder = requires(const T& v, Writer& w) {
  { v.EncodeRLP(w) } -> std::same_as<Error>;
};

// An EncodeRLP that needs a mutable value: refused at compile time, since
// the encoder only ever holds the value as const.
template <class T>
concept MutableEncoder = !Encoder<T> && requires(T & v, Writer& w) {
  { v.EncodeRLP(w) } -> std::same_as<Error>;
};

// Types that read themselves: exactly one value from s.
template <class T>
concept Decoder = requires(T& v, Stream& s) {
  { v.DecodeRLP(s) } -> std::same_as<Error>;
};

namespace detail {

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct VectorOf : std::false_type {};
template <class E>
struct VectorOf<std::vector<E>> : std::true_type {
  using Elem = E;
};

template <class T>
struct ArrayOf : std::false_type {};
template <class E, size_t N>
struct ArrayOf<std::array<E, N>> : std::true_type {
  using Elem = E;
  static constexpr size_t kN = N;
};

template <class T>
struct PointerOf : std::false_type {};
template <class E>
struct PointerOf<std::unique_ptr<E>> : std::true_type {
  using Elem = E;
};
template <class E>
struct PointerOf<std::optional<E>> : std::true_type {
  using Elem = E;
};

template <class T>
concept UintType =
    std::unsigned_integral<T> && !std::same_as<T, bool> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <class T>
concept ByteClass = requires(T& t) {
  { T::kLength } -> std::convertible_to<size_t>;
  { t.data() } -> std::same_as<uint8_t*>;
};

// Row 10: a fixed number of bytes, coded as one string.
template <class T>
concept FixedBytes =
    (ArrayOf<T>::value && std::same_as<typename ArrayOf<T>::Elem, uint8_t>) || ByteClass<T>;

template <class T>
constexpr size_t FixedLength() {
  if constexpr (ArrayOf<T>::value) {
    return ArrayOf<T>::kN;
  } else {
    return T::kLength;
  }
}

// Records: types with an RLP_FIELDS descriptor, found by argument-dependent lookup.
void RlpDescribe() = delete;
template <class T>
concept Record = requires {
  RlpDescribe(static_cast<const T*>(nullptr));
};

enum class Row {
  kRaw,
  kBigIntPtr,
  kBigInt,
  kPtr,
  kSelf,
  kUint,
  kBool,
  kString,
  kBytes,
  kByteArray,
  kList,
  kItem,
  kRecord,
  kNone,
};

// The rows that don't depend on the direction, after the self-coder row.
template <class T>
consteval Row PlainRow() {
  if constexpr (UintType<T>) {
    return Row::kUint;
  } else if constexpr (std::same_as<T, bool>) {
    return Row::kBool;
  } else if constexpr (std::same_as<T, std::string>) {
    return Row::kString;
  } else if constexpr (std::same_as<T, std::vector<uint8_t>>) {
    return Row::kBytes;
  } else if constexpr (FixedBytes<T>) {
    return Row::kByteArray;
  } else if constexpr (VectorOf<T>::value || ArrayOf<T>::value) {
    return Row::kList;
  } else if constexpr (std::same_as<T, Item>) {
    return Row::kItem;
  } else if constexpr (Record<T>) {
    return Row::kRecord;
  } else {
    return Row::kNone;
  }
}

template <class T, bool kSelfCoded>
consteval Row RowOf() {
  if constexpr (std::same_as<T, RawValue>) {
    return Row::kRaw;
  } else if constexpr (PointerOf<T>::value) {
    if constexpr (std::same_as<typename PointerOf<T>::Elem, BigInt>) {
      return Row::kBigIntPtr;
    } else {
      return Row::kPtr;
    }
  } else if constexpr (std::same_as<T, BigInt>) {
    return Row::kBigInt;
  } else if constexpr (kSelfCoded) {
    return Row::kSelf;
  } else {
    return PlainRow<T>();
  }
}

template <class T>
consteval Row EncodeRow() {
  return RowOf < T, Encoder<T> || MutableEncoder < T >> ();
}
template <class T>
consteval Row DecodeRow() {
  return RowOf<T, Decoder<T>>();
}

// The empty value that stands for a null pointer to T.
template <class T>
consteval rlp::Kind DefaultNilKind() {
  if constexpr (UintType<T> || std::same_as<T, bool> || std::same_as<T, std::string> ||
                std::same_as<T, std::vector<uint8_t>> || std::same_as<T, RawValue> ||
                FixedBytes<T>) {
    return Kind::String;
  } else {
    return Kind::List;
  }
}

// One described field of record C.
template <class C, class M>
struct FieldDesc {
  using Type = M;
  M C::*member;
  std::string_view name;
  std::string_view tag;
};

template <class C, class M>
constexpr FieldDesc<C, M> MakeField(M C::*member, std::string_view name,
                                    std::string_view tag = {}) {
  return FieldDesc<C, M>{member, name, tag};
}

template <class C, class... F>
struct RecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class C, class... F>
constexpr RecordDesc<C, F...> MakeRecord(std::string_view name, F... fields) {
  return RecordDesc<C, F...>{name, std::tuple<F...>(fields...)};
}

template <class T>
inline constexpr auto kRecord = RlpDescribe(static_cast<const T*>(nullptr));

template <class T>
inline constexpr size_t kFieldCount = std::tuple_size_v<decltype(kRecord<T>.fields)>;

template <class T, size_t I>
using FieldType = typename std::remove_cvref_t<decltype(std::get<I>(kRecord<T>.fields))>::Type;

enum class TagFault { kNone, kUnknown, kNotPointer, kTailNotLast, kTailNotSlice };

struct ParsedTag {
  Tags tags;
  TagFault fault = TagFault::kNone;
};

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Applies the comma-separated options of a tag text left to right, stopping
// at the first fault.
constexpr ParsedTag ParseTag(std::string_view tag, bool is_pointer, rlp::Kind pointee_nil_kind,
                             bool is_vector, bool is_last) {
  ParsedTag p;
  while (true) {
    size_t comma = tag.find(',');
    std::string_view opt = tag.substr(0, comma);
    while (!opt.empty() && IsSpace(opt.front())) opt.remove_prefix(1);
    while (!opt.empty() && IsSpace(opt.back())) opt.remove_suffix(1);
    if (opt.empty()) {
      // skipped
    } else if (opt == "-") {
      p.tags.ignored = true;
    } else if (opt == "nil" || opt == "nilString" || opt == "nilList") {
      if (!is_pointer) {
        p.fault = TagFault::kNotPointer;
        return p;
      }
      p.tags.nil_ok = true;
      p.tags.nil_kind = opt == "nil"         ? pointee_nil_kind
                        : opt == "nilString" ? Kind::String
                                             : Kind::List;
    } else if (opt == "tail") {
      if (!is_last) {
        p.fault = TagFault::kTailNotLast;
        return p;
      }
      if (!is_vector) {
        p.fault = TagFault::kTailNotSlice;
        return p;
      }
      p.tags.tail = true;
    } else {
      p.fault = TagFault::kUnknown;
      return p;
    }
    if (comma == std::string_view::npos) break;
    tag.remove_prefix(comma + 1);
  }
  return p;
}

// The tags of field I of record T; refuses misplaced and unknown options.
template <class T, size_t I>
consteval Tags FieldTags() {
  using M = FieldType<T, I>;
  constexpr bool is_pointer = PointerOf<M>::value;
  constexpr rlp::Kind nil_kind = [] {
    if constexpr (PointerOf<M>::value) {
      return DefaultNilKind<typename PointerOf<M>::Elem>();
    } else {
      return Kind::List;
    }
  }();
  constexpr ParsedTag p = ParseTag(std::get<I>(kRecord<T>.fields).tag, is_pointer, nil_kind,
                                   VectorOf<M>::value, I + 1 == kFieldCount<T>);
  static_assert(p.fault != TagFault::kUnknown, "rlp: unknown struct tag on a record field");
  static_assert(p.fault != TagFault::kNotPointer,
                "rlp: invalid struct tag \"nil\"/\"nilString\"/\"nilList\" for a record field "
                "(field is not a pointer)");
  static_assert(p.fault != TagFault::kTailNotLast,
                "rlp: invalid struct tag \"tail\" for a record field (must be on last field)");
  static_assert(p.fault != TagFault::kTailNotSlice,
                "rlp: invalid struct tag \"tail\" for a record field (field type is not slice)");
  return p.tags;
}

// The compiler's spelling of T, for types without a name of their own.
template <class T>
constexpr std::string_view CompilerTypeName() {
  std::string_view p = __PRETTY_FUNCTION__;
  size_t start = p.find("T = ");
  if (start == std::string_view::npos) return p;
  start += 4;
  size_t end = p.find_first_of(";]", start);
  return p.substr(start, end - start);
}

}  // namespace detail

// The name of T as error messages print it.
template <class T>
std::string TypeName() {
  using namespace detail;
  if constexpr (std::same_as<T, uint8_t>) {
    return "uint8_t";
  } else if constexpr (std::same_as<T, uint16_t>) {
    return "uint16_t";
  } else if constexpr (std::same_as<T, uint32_t>) {
    return "uint32_t";
  } else if constexpr (std::same_as<T, uint64_t>) {
    return "uint64_t";
  } else if constexpr (std::same_as<T, bool>) {
    return "bool";
  } else if constexpr (std::same_as<T, std::string>) {
    return "std::string";
  } else if constexpr (std::same_as<T, BigInt>) {
    return "BigInt";
  } else if constexpr (std::same_as<T, RawValue>) {
    return "RawValue";
  } else if constexpr (std::same_as<T, Item>) {
    return "Item";
  } else if constexpr (Record<T>) {
    return std::string(kRecord<T>.name);
  } else if constexpr (VectorOf<T>::value) {
    return fmt::format("std::vector<{}>", TypeName<typename VectorOf<T>::Elem>());
  } else if constexpr (ArrayOf<T>::value) {
    return fmt::format("std::array<{}, {}>", TypeName<typename ArrayOf<T>::Elem>(), ArrayOf<T>::kN);
  } else if constexpr (PointerOf<T>::value) {
    using E = typename PointerOf<T>::Elem;
    if constexpr (std::same_as<T, std::unique_ptr<E>>) {
      return fmt::format("std::unique_ptr<{}>", TypeName<E>());
    } else {
      return fmt::format("std::optional<{}>", TypeName<E>());
    }
  } else {
    return std::string(CompilerTypeName<T>());
  }
}

}  // namespace state::rlp

// ---- RLP_FIELDS(Type, (Member), (Member, "tag"), ...) ----

#define RLP_DETAIL_PARENS ()
#define RLP_DETAIL_EXPAND(...) \
  RLP_DETAIL_EXPAND3(RLP_DETAIL_EXPAND3(RLP_DETAIL_EXPAND3(RLP_DETAIL_EXPAND3(__VA_ARGS__))))
#define RLP_DETAIL_EXPAND3(...) \
  RLP_DETAIL_EXPAND2(RLP_DETAIL_EXPAND2(RLP_DETAIL_EXPAND2(RLP_DETAIL_EXPAND2(__VA_ARGS__))))
#define RLP_DETAIL_EXPAND2(...) \
  RLP_DETAIL_EXPAND1(RLP_DETAIL_EXPAND1(RLP_DETAIL_EXPAND1(RLP_DETAIL_EXPAND1(__VA_ARGS__))))
#define RLP_DETAIL_EXPAND1(...) __VA_ARGS__
#define RLP_DETAIL_FOR_EACH(T, ...) \
  __VA_OPT__(RLP_DETAIL_EXPAND(RLP_DETAIL_FOR_EACH_STEP(T, __VA_ARGS__)))
#define RLP_DETAIL_FOR_EACH_STEP(T, entry, ...) \
  , RLP_DETAIL_FIELD(T, entry)                  \
        __VA_OPT__(RLP_DETAIL_FOR_EACH_AGAIN RLP_DETAIL_PARENS(T, __VA_ARGS__))
#define RLP_DETAIL_FOR_EACH_AGAIN() RLP_DETAIL_FOR_EACH_STEP
#define RLP_DETAIL_UNPAREN(...) __VA_ARGS__
#define RLP_DETAIL_CALL(m, args) m args
#define RLP_DETAIL_FIELD(T, entry) \
  RLP_DETAIL_CALL(RLP_DETAIL_FIELD_I, (T, RLP_DETAIL_UNPAREN entry))
#define RLP_DETAIL_FIELD_I(T, member, ...) \
  ::state::rlp::detail::MakeField(&T::member, #member __VA_OPT__(, __VA_ARGS__))

// Describes record Type by its coded fields; place it after the type, in the
// type's namespace. Up to 64 fields.
#define RLP_FIELDS(Type, ...)                                                                    \
  [[maybe_unused]] constexpr auto RlpDescribe(const Type*) {                                     \
    return ::state::rlp::detail::MakeRecord<Type>(#Type RLP_DETAIL_FOR_EACH(Type, __VA_ARGS__)); \
  }
