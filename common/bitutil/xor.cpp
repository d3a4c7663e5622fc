#include "common/bitutil/xor.h"

#include <algorithm>
#include <cstring>

#include "common/errors/panic.h"

namespace state::common::bitutil {
namespace {

constexpr size_t kWordSize = sizeof(uint64_t);

// Words are moved with memcpy, which compiles to plain unaligned loads and
// stores here and keeps the access well defined for any buffer alignment.
void fastXORBytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t words = n / kWordSize;
  for (size_t i = 0; i < words; ++i) {
    uint64_t x, y;
    std::memcpy(&x, a + i * kWordSize, kWordSize);
    std::memcpy(&y, b + i * kWordSize, kWordSize);
    x ^= y;
    std::memcpy(dst + i * kWordSize, &x, kWordSize);
  }
  for (size_t i = words * kWordSize; i < n; ++i) dst[i] = a[i] ^ b[i];
}

}  // namespace

size_t XORBytes(std::span<uint8_t> dst, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  if (dst.size() < n) {
    errors::Fatalf("bitutil: XORBytes destination of {} bytes is shorter than {}", dst.size(), n);
  }
  if (n > 0) fastXORBytes(dst.data(), a.data(), b.data(), n);
  return n;
}

}  // namespace state::common::bitutil
