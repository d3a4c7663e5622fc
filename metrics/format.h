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

// A JSON string literal (RFC 8259 escapes).
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace state::metrics
