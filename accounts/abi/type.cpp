/*
 * Turns underscore-separated names into camel case and holds the process-wide constants of the ABI
 * types: the pattern, the two integer bounds and the type identities. The pattern and bounds are
 * function-local statics built by whichever call comes first; Init makes those calls at start-up.
 */
#include "accounts/abi/type.h"

#include "common/math/big.h"
#include "common/types.h"

namespace state::accounts::abi {

using common::math::BigInt;

std::string ToCamelCase(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  bool pieceStart = true;
  for (char c : input) {
    if (c == '_') {
      pieceStart = true;
      continue;
    }
    if (pieceStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Cleared after any kept byte, letter or not, so "9lives" keeps its small l.
    pieceStart = false;
    out.push_back(c);
  }
  return out;
}

const std::regex& TypeRegex() {
  // The heap object is never deleted, so code running during process exit can still use it.
  static const std::regex& re = *new std::regex("([a-zA-Z]+)(([0-9]+)(x([0-9]+))?)?");
  return re;
}

const BigInt& MaxUint256() {
  static const BigInt& v = common::math::tt256m1();
  return v;
}

const BigInt& MaxInt256() {
  static const BigInt& v = *new BigInt(common::math::tt255() - 1);
  return v;
}

const std::type_index bigT{typeid(BigInt*)};
const std::type_index derefbigT{typeid(BigInt)};
const std::type_index uint8T{typeid(uint8_t)};
const std::type_index uint16T{typeid(uint16_t)};
const std::type_index uint32T{typeid(uint32_t)};
const std::type_index uint64T{typeid(uint64_t)};
const std::type_index int8T{typeid(int8_t)};
const std::type_index int16T{typeid(int16_t)};
const std::type_index int32T{typeid(int32_t)};
const std::type_index int64T{typeid(int64_t)};
const std::type_index addressT{typeid(common::Address)};

void Init() {
  (void)TypeRegex();
  (void)MaxUint256();
  (void)MaxInt256();
}

}  // namespace state::accounts::abi
