#include "accounts/usbwallet/trezor/enums.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/errors/quote.h"

namespace state::accounts::usbwallet::trezor {

namespace {

// Length of the UTF-8 sequence starting at s[i] and its code point, or 0
// when the bytes there are not valid UTF-8 (overlong forms and surrogates
// included).
size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    rune = rune << 6 | (byte(i + k) & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

// Raw text between back quotes when it reads the same that way (valid UTF-8,
// no back quote, no control character but tab, no byte-order mark);
// otherwise quoted with escapes.
std::string BackquoteOrQuote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t rune;
    const size_t len = DecodeRune(s, i, rune);
    if (len == 0 || rune == '`' || rune == 0x7F || rune == 0xFEFF || (rune < ' ' && rune != '\t'))
      return common::errors::Quote(s);
    i += len;
  }
  std::string out;
  out.reserve(s.size() + 2);
  out.append(1, '`').append(s).append(1, '`');
  return out;
}

}  // namespace

std::string EnumString(const EnumTable& table, int32_t v) {
  if (auto name = table.NameOf(v)) return std::string(*name);
  return std::to_string(v);
}

common::errors::Error ReadEnumJSON(const EnumTable& table, std::string_view text, int32_t& out) {
  if (!text.empty() && text.front() == '"') {
    std::string name;
    try {
      name = nlohmann::json::parse(text).get<std::string>();
    } catch (const nlohmann::json::exception& e) {
      return common::errors::New(e.what());
    }
    auto number = table.NumberOf(name);
    if (!number) {
      return common::errors::Errorf("unrecognized enum {} value {}", table.Name(),
                                    common::errors::Quote(name));
    }
    out = *number;
    return {};
  }
  // Only integer syntax counts: 1e3 or 2.0 are no enum numbers. Text that
  // cannot start a number is refused before the reader builds anything.
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool numeric = first != std::string_view::npos &&
                       (text[first] == '-' || (text[first] >= '0' && text[first] <= '9'));
  const auto j = numeric ? nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false)
                         : nlohmann::json(nlohmann::json::value_t::discarded);
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() <= static_cast<uint64_t>(kMax)) {
      out = static_cast<int32_t>(j.get<uint64_t>());
      return {};
    }
  } else if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if (v >= kMin && v <= kMax) {
      out = static_cast<int32_t>(v);
      return {};
    }
  }
  return common::errors::Errorf("cannot unmarshal {} into enum {}", BackquoteOrQuote(text),
                                table.Name());
}

}  // namespace state::accounts::usbwallet::trezor
