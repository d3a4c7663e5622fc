// The operators of a block witness: a closed set of seven kinds, each an
// opcode byte followed by its fields.
//
//   code  kind                 fields after the opcode
//   0     OperatorLeafValue    Key (packed, CBOR bytes); Value (CBOR bytes, null when absent)
//   1     OperatorExtension    Key
//   2     OperatorBranch       Mask (CBOR unsigned)
//   3     OperatorHash         32 raw bytes
//   4     OperatorCode         Code (CBOR bytes)
//   5     OperatorLeafAccount  Key; flags (1 raw byte); Nonce (CBOR unsigned) when
//                              flag 4; balance magnitude (CBOR bytes) when flag 8
//   6     OperatorEmptyRoot    none
// 0xBB (OpNewTrie) is not an operator: it ends one witness of several in a stream.
//
// Account flags: 1 HasCode, 2 HasStorage, 4 a nonce follows (Nonce != 0),
// 8 a balance follows (Balance != 0); the other bits are written 0 and
// ignored when read. The sign of a balance is not stored: a balance reads back
// non-negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/math/bigint.h"
#include "common/types.h"
#include "trie/witness_marshaller.h"

namespace state::trie {

inline constexpr OperatorKindCode OpLeaf = 0;
inline constexpr OperatorKindCode OpExtension = 1;
inline constexpr OperatorKindCode OpBranch = 2;
inline constexpr OperatorKindCode OpHash = 3;
inline constexpr OperatorKindCode OpCode = 4;
inline constexpr OperatorKindCode OpAccountLeaf = 5;
inline constexpr OperatorKindCode OpEmptyRoot = 6;
inline constexpr OperatorKindCode OpNewTrie = 0xBB;

inline constexpr uint8_t flagCode = 1;
inline constexpr uint8_t flagStorage = 2;
inline constexpr uint8_t flagNonce = 4;
inline constexpr uint8_t flagBalance = 8;

// Each kind writes its opcode and fields (WriteTo, the first error ends it)
// and reads its fields once the opcode has been read (LoadFrom, the first
// error is returned unchanged).
struct OperatorLeafValue {
  std::vector<uint8_t> Key;  // nibbles
  std::optional<std::vector<uint8_t>> Value;

  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller& u);
  bool operator==(const OperatorLeafValue&) const = default;
};

struct OperatorExtension {
  std::vector<uint8_t> Key;

  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller& u);
  bool operator==(const OperatorExtension&) const = default;
};

struct OperatorBranch {
  uint32_t Mask = 0;

  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller& u);
  bool operator==(const OperatorBranch&) const = default;
};

struct OperatorHash {
  common::Hash Hash;

  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller& u);
  bool operator==(const OperatorHash&) const = default;
};

struct OperatorCode {
  std::vector<uint8_t> Code;

  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller& u);
  bool operator==(const OperatorCode&) const = default;
};

struct OperatorLeafAccount {
  std::vector<uint8_t> Key;
  uint64_t Nonce = 0;
  common::math::BigInt Balance;
  bool HasCode = false;
  bool HasStorage = false;

  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller& u);
  bool operator==(const OperatorLeafAccount&) const = default;
};

struct OperatorEmptyRoot {
  Error WriteTo(OperatorMarshaller& m) const;
  Error LoadFrom(OperatorUnmarshaller&) { return Error(); }
  bool operator==(const OperatorEmptyRoot&) const = default;
};

using WitnessOperator = std::variant<OperatorLeafValue, OperatorExtension, OperatorBranch,
                                     OperatorHash, OperatorCode, OperatorLeafAccount,
                                     OperatorEmptyRoot>;

// The operator's type name, as the trace and the diff print it
// ("trie.OperatorLeafValue").
std::string_view OperatorTypeName(const WitnessOperator& op);
// The operator's fields, with their names ("{Key:[1 2 16] Value:0xab}") or
// without ("{[1 2 16] 0xab}"). Keys are nibble lists, byte strings "0x" hex
// (absent ones <nil>), hashes in their text form, numbers decimal.
std::string OperatorFields(const WitnessOperator& op, bool withNames);

}  // namespace state::trie
