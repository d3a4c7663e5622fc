// Shortest round-trip floats and JSON strings.
#include "metrics/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace state::metrics {

// Turns numbers and strings into text appended to a caller's buffer, so what the buffer already
// holds is kept. AppendFloat gets its digits once in scientific form, then either keeps that text
// or places the decimal point itself; FormatFloat runs it on an empty string. AppendJSONString
// works separately, byte by byte.
void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest scientific form gives the digits and the decimal exponent;
  // the fixed form is rebuilt from them when the exponent is small.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = sci.find('e');
  int exp = 0;
  // from_chars does not accept a leading '+', so it is stepped over, while a '-' is left in:
  // "1e+06" gives 6 and "1e-05" gives -5.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out += sci;
    return;
  }
  std::string_view mant = sci.substr(0, e);
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  char digits[24];
  size_t n = 0;
  for (char c : mant) {
    if (c != '.') digits[n++] = c;
  }
  int dp = exp + 1;  // digits before the decimal point
  // 1.234e-4 has exponent -4, so dp is -3: "0.", three zeros and the digits 1234 make 0.0001234.
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out.append(digits, n);
  } else if (static_cast<size_t>(dp) >= n) {
    // 100 arrives as the single digit 1 with dp 3, so two zeros are added.
    out.append(digits, n);
    out.append(static_cast<size_t>(dp) - n, '0');
  } else {
    out.append(digits, static_cast<size_t>(dp));
    out += '.';
    out.append(digits + dp, n - static_cast<size_t>(dp));
  }
}

std::string FormatFloat(double v) {
  std::string s;
  AppendFloat(s, v);
  return s;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; as unsigned they are copied through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace state::metrics
