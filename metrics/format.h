// Number and text forms shared by the metrics pages and the JSON of a
// registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace state::metrics {

// An integer in decimal.
void AppendInt(std::string& out, int64_t v);

// A float in the shortest decimal form that reads back to the same number;
// exponent form ("1.5e+07", at least two exponent digits) exactly when the
// magnitude is 1e6 or more or below 1e-4, so 100 is "100" and 1e-4 "0.0001".
// NaN and the infinities are "NaN", "+Inf" and "-Inf".
void AppendFloat(std::string& out, double v);
std::string FormatFloat(double v);

// A text in double quotes: '"' and '\' escaped with a backslash, the usual
// control escapes (\a \b \f \n \r \t \v), other control bytes, DEL and
// bytes that are not valid UTF-8 as \xNN, C1 controls and a few invisible
// characters (U+00A0, U+00AD, U+2028, U+2029, U+FEFF) as \uNNNN; other valid
// UTF-8 is kept as it is.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// A JSON string literal (RFC 8259 escapes).
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace state::metrics
