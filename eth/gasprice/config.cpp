#include "eth/gasprice/config.h"

namespace state::eth::gasprice {

namespace {
// Never destroyed: readers may run until exit.
const common::math::BigInt* maxPriceValue = nullptr;
}  // namespace

const common::math::BigInt& maxPrice() { return *maxPriceValue; }

void Init() {
  if (maxPriceValue == nullptr) maxPriceValue = new common::math::BigInt(500000000000ULL);
}

}  // namespace state::eth::gasprice
