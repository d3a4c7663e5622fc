// Number and text forms of the metrics pages.
#include "metrics/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace state::metrics {
namespace {

// Checks the number and string formatters against fixed expected texts and, for floats, against
// properties that must hold for random input. The table pins the edges where fixed and exponent
// form meet, such as 999999 against 1e6, and the special values. The random test needs no expected
// text: it parses the output back and inspects its shape.
TEST(FormatFloat, Table) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {-100, "-100"},
      {123456.7, "123456.7"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {-1e6, "-1e+06"},
      {1.5e7, "1.5e+07"},
      {15000000.5, "1.50000005e+07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.5, "0.5"},
      {0.25, "0.25"},
      {1e-4, "0.0001"},
      {-1e-4, "-0.0001"},
      {1.234e-4, "0.0001234"},
      {9.99e-5, "9.99e-05"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5.5, "5.5"},
      {92.00444146293233, "92.00444146293233"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want) << c.want;
}

// Every finite double reads back exactly, and the exponent form appears
// exactly when the magnitude is at least 1e6 or below 1e-4.
TEST(FormatFloat, ShortestRoundTripOnRandomDoubles) {
  // A fresh seed each run widens coverage over time; it is printed and attached to failures so
  // that a failing run can be repeated.
  uint64_t seed = std::random_device()();
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> exp10(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    double v;
    // Even rounds take raw bit patterns, which spread over the whole exponent range; odd rounds
    // stay within about 1e-30 to 1e30, where the fixed form is reached far more often.
    if (i % 2 == 0) {
      uint64_t bits = gen();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      // Dropping 11 of 64 bits leaves 53, which a double holds exactly; scaling by 2^-53 then
      // gives a fraction in [0, 1).
      v = std::ldexp(static_cast<double>(gen() >> 11), -53) * std::pow(10.0, exp10(gen));
      if (gen() & 1) v = -v;
    }
    std::string s = FormatFloat(v);
    double back = std::strtod(s.c_str(), nullptr);
    // Comparing bytes rather than values also catches a lost sign on zero, since -0.0 == 0.0.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
    double a = std::fabs(v);
    bool exponent = s.find('e') != std::string::npos;
    // Zero is below 1e-4 yet prints without an exponent, so the rule is not applied to it.
    if (a != 0) {
      ASSERT_EQ(exponent, a >= 1e6 || a < 1e-4) << s;
    }
    // Shortest: no trailing zero after a decimal point.
    auto mantissa = s.substr(0, s.find('e'));
    if (mantissa.find('.') != std::string::npos) {
      ASSERT_NE(mantissa.back(), '0') << s;
    }
  }
}

TEST(AppendInt, Extremes) {
  std::string s;
  AppendInt(s, std::numeric_limits<int64_t>::min());
  s += ' ';
  AppendInt(s, 0);
  s += ' ';
  AppendInt(s, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s, "-9223372036854775808 0 9223372036854775807");
}

TEST(AppendJSONString, Escapes) {
  std::string s;
  AppendJSONString(s, std::string("a\"\\\n\x01", 5));
  EXPECT_EQ(s, "\"a\\\"\\\\\\n\\u0001\"");
}

}  // namespace
}  // namespace state::metrics
