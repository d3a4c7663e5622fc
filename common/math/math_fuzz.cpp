// Feeds arbitrary text to the hex-or-decimal readers: they must never crash,
// must honour their bounds, and what they accept must print and read back to
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/math/big.h"
#include "common/math/integer.h"

using namespace state::common::math;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  HexOrDecimal256 big;
  if (!big.UnmarshalText(text)) {
    if (big.value->CmpAbs(tt256()) >= 0) std::abort();
    // Negative values print as "-0x..", a form the reader refuses by design.
    if (big.value->Sign() >= 0) {
      HexOrDecimal256 back;
      if (back.UnmarshalText(big.MarshalText()) || back.value != big.value) std::abort();
    }
  }

  HexOrDecimal64 small{12345};
  if (small.UnmarshalText(text)) {
    if (small.value != 12345) std::abort();
  } else {
    HexOrDecimal64 back;
    if (back.UnmarshalText(small.MarshalText()) || back.value != small.value) std::abort();
    // Every accepted 64-bit text is also a valid 256-bit text of the same value.
    std::optional<BigInt> wide = ParseBig256(text);
    if (!wide || !wide->IsUint64() || wide->Uint64() != small.value) std::abort();
  }
  return 0;
}
