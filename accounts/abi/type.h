// Contract-ABI types as the binding generator sees them: the kind of each
// argument, its canonical text ("uint256", "address[3]", "(uint8,bytes)"),
// its element and tuple members, and the naming helper shared by every
// target language. Nothing here parses an ABI description; callers build
// `Type` values themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"

// GCC 12 reports false "maybe uninitialized" warnings inside <regex> when
// sanitizers change inlining; the header is not ours to fix.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace state::accounts::abi {

// The ABI kind of a type (`Type::T`).
enum : uint8_t {
  IntTy = 0,
  UintTy = 1,
  BoolTy = 2,
  StringTy = 3,
  SliceTy = 4,
  ArrayTy = 5,
  TupleTy = 6,
  AddressTy = 7,
  FixedBytesTy = 8,
  BytesTy = 9,
  HashTy = 10,
  FixedPointTy = 11,
  FunctionTy = 12,
};

// One contract-ABI type. A plain aggregate: element and tuple members are
// shared, immutable once built, so copies are cheap and never dangle.
struct Type {
  // Element of a slice or an array; null otherwise.
  std::shared_ptr<const ::state::accounts::abi::Type> Elem{};
  // Kind and identity of the in-memory value that would hold such a type.
  // The naming functions never read them; they are kept so that a type built
  // by a future ABI reader has somewhere to say it.
  uint8_t Kind = 0;
  std::optional<std::type_index> Type{};
  // Bytes of a fixed byte array, elements of an array.
  int Size = 0;
  // The ABI kind (IntTy ... FunctionTy).
  uint8_t T = 0;
  // The canonical type text; for integers "int" or "uint" and the bit size.
  std::string stringKind{};
  // The declared name of a tuple (empty when it has none), its members and
  // their declared names, one per member.
  std::string TupleRawName{};
  std::vector<std::shared_ptr<const ::state::accounts::abi::Type>> TupleElems{};
  std::vector<std::string> TupleRawNames{};

  // The canonical type text.
  const std::string& String() const { return stringKind; }
};

// Splits "name" at every '_', upper-cases the first byte of each non-empty
// piece when it is an ASCII letter (other bytes stay as they are) and joins
// the pieces: "_a__b_c_" gives "ABC", "" gives "".
std::string ToCamelCase(std::string_view input);

// "([a-zA-Z]+)(([0-9]+)(x([0-9]+))?)?": the letters of a type text, its size
// and, for fixed-point types, the second size after "x". Compiled once;
// read-only, any thread.
const std::regex& TypeRegex();

// 2^256 - 1 and 2^255 - 1. Built once, never written or destroyed.
const common::math::BigInt& MaxUint256();
const common::math::BigInt& MaxInt256();

inline constexpr common::errors::FixedError errBadBool{"abi: improperly encoded boolean value"};

// Identities of the in-memory types an ABI value can decode into. No code of
// this tool reads them.
extern const std::type_index bigT;       // BigInt held by reference
extern const std::type_index derefbigT;  // BigInt held by value
extern const std::type_index uint8T;
extern const std::type_index uint16T;
extern const std::type_index uint32T;
extern const std::type_index uint64T;
extern const std::type_index int8T;
extern const std::type_index int16T;
extern const std::type_index int32T;
extern const std::type_index int64T;
extern const std::type_index addressT;

// Builds the pattern and the integer bounds; part of the process's start-up.
void Init();

}  // namespace state::accounts::abi
