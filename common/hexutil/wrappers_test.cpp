/*
 * Runs tables of texts through UnmarshalText of the hex number and byte types, then checks their
 * raw JSON form and their nlohmann-json hooks. Uint64 and Uint share one table and one templated
 * check, differing only in the range error they expect. The table tests start each case from a
 * receiver with a known non-default value, so a failed read can be seen to leave it alone.
 * Expected errors are pointers to shared FixedError constants.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/hexutil/bytes.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"
#include "common/hexutil/number.h"

namespace state::common::hexutil {
namespace {

// Sixteen f digits are the largest uint64_t; 1 followed by sixteen zeros is 2^64, the first value
// that no longer fits.
const std::string k16F(16, 'f');
const std::string k17Digits = "1" + std::string(16, '0');
// Too long and also wrong in its first digit, so the error that comes back shows which check ran
// first.
const std::string k17BadDigits = "g" + std::string(16, '0');

// On a failing case want is not looked at, since the receiver must keep its starting value.
struct NumberCase {
  std::string input;
  const FixedError* err;  // nullptr: success
  uint64_t want;
};

// Shared number rules, with the range limit of Uint64 and Uint.
std::vector<NumberCase> Uint64Cases(const FixedError& range) {
  // The table keeps the address of range, so the argument must outlive it. "0x0g" breaks two rules
  // and expects the leading-zero error, which pins that check before the digit check.
  return {
      {"", nullptr, 0},
      {"0x0", nullptr, 0},
      {"0X1f", nullptr, 0x1f},
      {"0x" + k16F, nullptr, ~uint64_t{0}},
      {"10", &ErrMissingPrefix, 0},
      {"0x", &ErrEmptyNumber, 0},
      {"0x00", &ErrLeadingZero, 0},
      {"0x01", &ErrLeadingZero, 0},
      {"0x0g", &ErrLeadingZero, 0},
      {"0x" + k17Digits, &range, 0},
      // The digit count is checked before any digit.
      {"0x" + k17BadDigits, &range, 0},
      {"0x1g", &ErrSyntax, 0},
      {"0x-1", &ErrSyntax, 0},
  };
}

template <class T>
void CheckUintCases(const FixedError& range) {
  for (const auto& c : Uint64Cases(range)) {
    SCOPED_TRACE(c.input);
    // No case wants 7, so a successful read that forgot to store its result would fail as well.
    T v(7);
    Error err = v.UnmarshalText(c.input);
    if (c.err) {
      EXPECT_EQ(err, *c.err) << err.Message();
      EXPECT_EQ(static_cast<uint64_t>(v), 7u);
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(static_cast<uint64_t>(v), c.want);
    }
  }
}

TEST(Uint64, TextRules) { CheckUintCases<Uint64>(ErrUint64Range); }
TEST(Uint, TextRulesReportTheirOwnRangeError) { CheckUintCases<Uint>(ErrUintRange); }

TEST(Uint64, TextOut) {
  EXPECT_EQ(Uint64(0).MarshalText(), "0x0");
  EXPECT_EQ(Uint64(255).String(), "0xff");
  EXPECT_EQ(Uint(255).MarshalJSON(), "\"0xff\"");
}

TEST(Big, TextRules) {
  // Sixty-four f digits are 2^256 - 1, the largest value that can be read; 1 followed by
  // sixty-four zeros is 2^256, the first one refused.
  const std::string k64F(64, 'f');
  struct Case {
    std::string input;
    const FixedError* err;
    std::string want;  // %#x form
  } cases[] = {
      {"", nullptr, "0x0"},
      {"0x0", nullptr, "0x0"},
      {"0xff", nullptr, "0xff"},
      {"0x123", nullptr, "0x123"},
      {"0x" + k64F, nullptr, "0x" + k64F},
      {"0x1" + std::string(64, '0'), &ErrBig256Range, ""},
      {"0xg" + std::string(64, '0'), &ErrBig256Range, ""},
      {"0x", &ErrEmptyNumber, ""},
      {"0x01", &ErrLeadingZero, ""},
      {"ff", &ErrMissingPrefix, ""},
      {"0xfg", &ErrSyntax, ""},
      {"0x-1", &ErrSyntax, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The negative start serves both outcomes: it must survive a failure, and its sign must not
    // survive a success.
    Big v(-9);
    Error err = v.UnmarshalText(c.input);
    if (c.err) {
      EXPECT_EQ(err, *c.err) << err.Message();
      EXPECT_EQ(v.ToInt(), math::BigInt(-9));
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(v.MarshalText(), c.want);
      EXPECT_GE(v.Sign(), 0);
    }
  }
  // On output the sign goes before the prefix. The reader has no matching form: in "0x-1" the
  // minus counts as a bad digit.
  EXPECT_EQ(Big(math::BigInt(-255)).String(), "-0xff");
}

// Unlike a number, a byte string may be a bare "0x" and keeps leading zeros, but its digits must
// come in pairs.
TEST(Bytes, TextRules) {
  struct Case {
    std::string_view input;
    const FixedError* err;
    std::vector<uint8_t> want;
  } cases[] = {
      {"", nullptr, {}},
      {"0x", nullptr, {}},
      {"0X0aFF", nullptr, {0x0a, 0xff}},
      {"0aff", &ErrMissingPrefix, {}},
      // Odd length is reported before the bad digit.
      {"0xg", &ErrOddLength, {}},
      {"0x0g", &ErrSyntax, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Three bytes are more than any case wants, so a read that appended, or left an old tail
    // behind, would fail the comparison.
    Bytes b{9, 9, 9};
    Error err = b.UnmarshalText(c.input);
    if (c.err) {
      EXPECT_EQ(err, *c.err) << err.Message();
      EXPECT_EQ(b, Bytes({9, 9, 9}));
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(static_cast<const std::vector<uint8_t>&>(b), c.want);
      EXPECT_EQ(b.MarshalText(), Encode(c.want));
    }
  }
  EXPECT_EQ(Bytes().String(), "0x");
}

// Reads raw JSON into T and returns the error text ("" on success).
template <class T>
std::string ReadRaw(std::string_view raw) {
  T v;
  return v.UnmarshalJSON(raw).Message();
}

TEST(JSON, RawFormsCarryTypeNames) {
  const std::string non = "json: cannot unmarshal non-string into value of type ";
  EXPECT_EQ(ReadRaw<Bytes>("12"), non + "hexutil.Bytes");
  EXPECT_EQ(ReadRaw<Big>("12"), non + "*hexutil.Big");
  EXPECT_EQ(ReadRaw<Uint64>("null"), non + "hexutil.Uint64");
  // An opening quote without a closing one does not count as a JSON string, so the cut-off value
  // gets the non-string error, not a syntax error.
  EXPECT_EQ(ReadRaw<Uint>("\"0x1"), non + "hexutil.Uint");
  EXPECT_EQ(ReadRaw<Uint64>("\"0x1g\""),
            "json: cannot unmarshal invalid hex string into value of type hexutil.Uint64");
  EXPECT_EQ(ReadRaw<Uint>("\"0x" + k17Digits + "\""),
            "json: cannot unmarshal hex number > 64 bits into value of type hexutil.Uint");

  Uint u;
  Error err = u.UnmarshalJSON("\"0x" + k17Digits + "\"");
  // errors::Is looks through the type-name wrapper to the cause, which must be Uint's own range
  // error and not the one its inner reader gave.
  EXPECT_TRUE(errors::Is(err, ErrUintRange));
  EXPECT_FALSE(errors::Is(err, ErrUint64Range));

  Uint64 v;
  ASSERT_FALSE(v.UnmarshalJSON("\"0x10\""));
  EXPECT_EQ(static_cast<uint64_t>(v), 16u);
  EXPECT_EQ(v.MarshalJSON(), "\"0x10\"");
  Big b;
  ASSERT_FALSE(b.UnmarshalJSON("\"\""));
  EXPECT_TRUE(b.IsZero());
}

TEST(JSON, NlohmannHooks) {
  auto j = nlohmann::json::parse(R"({"b":"0x0102","n":"0x10","big":"0xff","bad":"0x0g","num":5})");
  EXPECT_EQ(j["b"].get<Bytes>(), Bytes({1, 2}));
  EXPECT_EQ(static_cast<uint64_t>(j["n"].get<Uint64>()), 16u);
  EXPECT_EQ(j["big"].get<Big>().ToInt(), math::BigInt(255));

  try {
    (void)j["num"].get<Uint64>();
    ADD_FAILURE() << "number accepted";
  } catch (const JSONError& e) {
    // This is an ASSERT because the next line dereferences the same pointer.
    ASSERT_NE(e.error().As<JSONTypeError>(), nullptr);
    EXPECT_EQ(e.error().As<JSONTypeError>()->Value(), "non-string");
  }
  try {
    (void)j["bad"].get<Bytes>();
    ADD_FAILURE() << "bad digit accepted";
  } catch (const JSONError& e) {
    EXPECT_TRUE(errors::Is(e.error(), ErrSyntax));
  }

  // Each two-element entry starting with a string becomes an object member. The default nlohmann
  // object sorts its keys, so the dump has "big" before "n" whatever the order here.
  nlohmann::json out = {{"b", Bytes({0xab})}, {"n", Uint64(255)}, {"big", Big(math::BigInt(-1))}};
  EXPECT_EQ(out.dump(), R"({"b":"0xab","big":"-0x1","n":"0xff"})");
}

}  // namespace
}  // namespace state::common::hexutil
