// Parsing and printing derivation paths.
#include "accounts/hd.h"

#include <fmt/format.h>

#include <optional>

#include "accounts/json_fields.h"
#include "common/errors/quote.h"
#include "common/math/bigint.h"

namespace state::accounts {

namespace {

using common::errors::Errorf;
using common::math::BigInt;

constexpr uint32_t kHardenedLimit = 0x7fffffffu;
constexpr uint32_t kPlainLimit = 0xffffffffu;

// Unicode white space: the ASCII controls \t \n \v \f \r, the space, NEL,
// NO-BREAK SPACE and the separators of category Z.
bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The length of the white-space character at the front of s, or 0.
size_t SpaceAtFront(std::string_view s) {
  char32_t r;
  size_t n = common::errors::DecodeRune(s, r);
  return n != 0 && IsSpace(r) ? n : 0;
}

// The length of the white-space character that ends s, or 0.
size_t SpaceAtBack(std::string_view s) {
  for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    char32_t r;
    if (common::errors::DecodeRune(s.substr(s.size() - n), r) == n) return IsSpace(r) ? n : 0;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = SpaceAtBack(s)) s.remove_suffix(n);
  return s;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An integer literal with its base taken from its prefix (grammar in hd.h),
// or nothing when s is not one.
std::optional<BigInt> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  std::string digits;
  // What came last: nothing, a prefix, a digit or an underscore. An
  // underscore must follow a prefix or a digit, and a digit must end the text.
  enum { kStart, kPrefix, kDigit, kUnderscore } last = kStart;
  if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'b') {
    base = 2;
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'o') {
    base = 8;
  }
  if (base != 10) {
    s.remove_prefix(2);
    last = kPrefix;
  } else if (!s.empty() && s[0] == '0') {
    // A leading zero is the octal prefix and a digit at once.
    base = 8;
    digits.push_back('0');
    s.remove_prefix(1);
    last = kPrefix;
  }
  for (char c : s) {
    if (c == '_') {
      if (last != kPrefix && last != kDigit) return std::nullopt;
      last = kUnderscore;
      continue;
    }
    if (DigitValue(c) >= base) return std::nullopt;
    digits.push_back(c);
    last = kDigit;
  }
  if (last == kUnderscore || digits.empty()) return std::nullopt;
  std::optional<BigInt> v = BigInt::FromString(digits, base);
  if (v && negative) *v = v->Neg();
  return v;
}

}  // namespace

std::string DerivationPath::String() const {
  std::string s = "m";
  for (uint32_t index : *this) {
    if (index >= kHardenedOffset) {
      fmt::format_to(std::back_inserter(s), "/{}'", index - kHardenedOffset);
    } else {
      fmt::format_to(std::back_inserter(s), "/{}", index);
    }
  }
  return s;
}

std::string DerivationPath::MarshalJSON() const { return JSONString(String()); }

Error DerivationPath::UnmarshalJSON(std::string_view input) {
  auto [text, err] = ReadJSONString(input, "derivation path");
  if (err) return err;
  auto [path, perr] = ParseDerivationPath(text);
  *this = std::move(path);
  return perr;
}

const DerivationPath& DefaultRootDerivationPath() {
  static const DerivationPath* root = new DerivationPath{
      kHardenedOffset + 44, kHardenedOffset + 60, kHardenedOffset + 0, 0};
  return *root;
}

std::pair<DerivationPath, Error> ParseDerivationPath(std::string_view path) {
  std::vector<std::string_view> components;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    components.push_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  DerivationPath result;
  std::string_view first = TrimSpace(components[0]);
  if (first.empty()) {
    return {{},
            Errorf("ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for "
                   "relative ones")};
  }
  size_t from = 0;
  if (first == "m") {
    from = 1;
  } else {
    result = DefaultRootDerivationPath();
  }
  if (from == components.size()) return {{}, Errorf("empty derivation path")};

  for (size_t i = from; i < components.size(); ++i) {
    std::string_view component = TrimSpace(components[i]);
    uint32_t offset = 0;
    uint32_t limit = kPlainLimit;
    if (!component.empty() && component.back() == '\'') {
      offset = kHardenedOffset;
      limit = kHardenedLimit;
      component = TrimSpace(component.substr(0, component.size() - 1));
    }
    std::optional<BigInt> value = ParseInteger(component);
    if (!value) return {{}, Errorf("invalid component: {}", component)};
    if (value->Sign() < 0 || *value > BigInt(limit)) {
      if (offset != 0) {
        return {{}, Errorf("component {} out of allowed hardened range [0, {}]", value->String(), limit)};
      }
      return {{}, Errorf("component {} out of allowed range [0, {}]", value->String(), limit)};
    }
    result.push_back(offset + static_cast<uint32_t>(value->Uint64()));
  }
  return {std::move(result), Error()};
}

}  // namespace state::accounts
