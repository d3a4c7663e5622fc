/*
 * Reads unsigned 64-bit integers from decimal or 0x-prefixed text, refusing bad digits and
 * overflow, and wraps that parser in HexOrDecimal64's text methods.
 */
#include "common/math/integer.h"

#include <fmt/format.h>

#include "common/errors/quote.h"

namespace state::common::math {
namespace {

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<uint64_t> ParseUint64(std::string_view s) {
  if (s.empty()) return 0;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Wholly empty text has already given 0, so this refuses a bare prefix.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = DigitValue(c, base);
    if (d < 0) return std::nullopt;
    // Checked at every digit: 18446744073709551616 reaches 18446744073709551610 after the last
    // multiply, and adding 6 overflows.
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(d), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

errors::Error HexOrDecimal64::UnmarshalText(std::string_view text) {
  std::optional<uint64_t> v = ParseUint64(text);
  if (!v) return errors::Errorf("invalid hex or decimal integer {}", errors::Quote(text));
  value = *v;
  return {};
}

std::string HexOrDecimal64::MarshalText() const { return fmt::format("{:#x}", value); }

}  // namespace state::common::math
