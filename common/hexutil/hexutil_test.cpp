/*
 * Pins the strict hex rules with tables of inputs: which error wins when several apply, the exact
 * message text, and that a failed fixed-length read leaves its destination alone. Decode and the
 * fixed-length readers rank a bad digit differently, so each has its own table. Other tests cover
 * the printed forms, a round trip over all byte values, the process exit on a bad constant, and
 * the identity of errors that share a text.
 */
#include "common/hexutil/hexutil.h"

#include <gtest/gtest.h>

#include <array>

namespace state::common::hexutil {
namespace {

using Bytes8 = std::vector<uint8_t>;

struct DecodeCase {
  std::string_view input;
  // Points at the fixed error itself so that the check is by identity; a different error with
  // equal text would not pass.
  const FixedError* err;  // nullptr: success
  Bytes8 want;
};

TEST(Decode, ErrorOrderAndValues) {
  const DecodeCase cases[] = {
      {"", &ErrEmptyString, {}},
      {"0", &ErrMissingPrefix, {}},
      {"00", &ErrMissingPrefix, {}},
      {"x01", &ErrMissingPrefix, {}},
      {"0x", nullptr, {}},
      {"0X", nullptr, {}},
      {"0x0", &ErrOddLength, {}},
      {"0xg", &ErrSyntax, {}},
      {"0X0A", nullptr, {0x0a}},
      {"0xdeadBEEF", nullptr, {0xde, 0xad, 0xbe, 0xef}},
      // A bad digit anywhere outranks the odd count, even in the trailing digit.
      {"0x0g0", &ErrSyntax, {}},
      {"0x000", &ErrOddLength, {}},
      {"0x00g", &ErrSyntax, {}},
      {"0x 0", &ErrSyntax, {}},
      {"0x0x", &ErrSyntax, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto [got, err] = Decode(c.input);
    if (c.err) {
      // The left side is an Error and the right a FixedError; the message is printed only when
      // they differ.
      EXPECT_EQ(err, *c.err) << err.Message();
      EXPECT_TRUE(IsDecError(err));
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(Encode, Forms) {
  EXPECT_EQ(Encode({}), "0x");
  const uint8_t b[] = {0x00, 0x0a, 0xff};
  EXPECT_EQ(Encode(b), "0x000aff");

  // The cases cover zero, which keeps one digit, a value whose trailing zeros must stay, and the
  // largest 64-bit value with sixteen digits.
  const std::pair<uint64_t, std::string_view> u64[] = {
      {0, "0x0"}, {255, "0xff"}, {0x1000, "0x1000"}, {~uint64_t{0}, "0xffffffffffffffff"}};
  for (const auto& [v, want] : u64) EXPECT_EQ(EncodeUint64(v), want);

  EXPECT_EQ(EncodeBig(math::BigInt(0)), "0x0");
  EXPECT_EQ(EncodeBig(math::BigInt(255)), "0xff");
  // The sign goes before the prefix, not between the prefix and the digits.
  EXPECT_EQ(EncodeBig(math::BigInt(-255)), "-0xff");
}

TEST(Decode, RoundTripsEncode) {
  std::vector<uint8_t> all(256);
  // With all 256 byte values, each hex digit occurs in both the high and the low position.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  auto [got, err] = Decode(Encode(all));
  ASSERT_FALSE(err);
  EXPECT_EQ(got, all);
}

TEST(MustDecodeDeathTest, StopsOnBadConstant) {
  EXPECT_EQ(MustDecode("0x01"), Bytes8{1});
  // The death test runs the call in a child process, expects exit status 1 and looks for the
  // message on standard error.
  EXPECT_EXIT(MustDecode("0x1"), testing::ExitedWithCode(1), "hex string of odd length");
}

TEST(ErrorValues, UintRangeIsDistinctFromUint64Range) {
  // The text is derived from the width of size_t, so this expectation holds on 64-bit builds.
  EXPECT_EQ(ErrUintRange.Text(), "hex number > 64 bits");
  EXPECT_EQ(ErrUintRange.Text(), ErrUint64Range.Text());
  EXPECT_FALSE(Error(ErrUintRange) == ErrUint64Range);
  EXPECT_EQ(ErrEmptyNumber.Text(), "hex string \"0x\"");
  EXPECT_EQ(ErrEmptyNumber.Text().size(), 15u);
  // A new error with the same text as ErrSyntax is still not a decoding error.
  EXPECT_FALSE(IsDecError(errors::New("invalid hex string")));
  // Success is not one either, which lets WrapTypeError return it unchanged.
  EXPECT_FALSE(IsDecError(Error()));
}

// The reader a fixed-length case runs through.
enum class Reader { kText, kUnprefixed, kJSON };

// One call of a fixed-length reader with a two-byte destination, so a good input has four digits
// after any prefix.
struct FixedCase {
  Reader reader;
  std::string_view input;
  std::string_view want_err;  // full message; empty: success
  // False for "non-string" as well: that is a JSONTypeError too, but with no cause inside.
  bool wrapped;               // a JSONTypeError around a fixed error
};

TEST(FixedReaders, ErrorOrderAndUnchangedDestination) {
  const std::string_view kTwo = "0x0102";
  const FixedCase cases[] = {
      {Reader::kText, kTwo, "", false},
      {Reader::kText, "0X0A0b", "", false},
      {Reader::kText, "0102", "hex string without 0x prefix", false},
      // Empty text has zero digits: the length message, not a prefix error.
      {Reader::kText, "", "hex string has length 0, want 4 for T", false},
      {Reader::kText, "0x", "hex string has length 0, want 4 for T", false},
      // Odd length is found before any digit is looked at.
      {Reader::kText, "0xg01", "hex string of odd length", false},
      {Reader::kText, "0x01", "hex string has length 2, want 4 for T", false},
      // The length is compared before the digits.
      {Reader::kText, "0xgg0102", "hex string has length 6, want 4 for T", false},
      {Reader::kText, "0x01g2", "invalid hex string", false},
      {Reader::kUnprefixed, "0102", "", false},
      {Reader::kUnprefixed, "0X0102", "", false},
      {Reader::kUnprefixed, kTwo, "", false},
      {Reader::kUnprefixed, "010", "hex string of odd length", false},
      {Reader::kUnprefixed, "01", "hex string has length 2, want 4 for T", false},
      {Reader::kUnprefixed, "0xzz00", "invalid hex string", false},
      {Reader::kJSON, "\"0x0102\"", "", false},
      {Reader::kJSON, "258", "json: cannot unmarshal non-string into value of type T", false},
      {Reader::kJSON, "\"", "json: cannot unmarshal non-string into value of type T", false},
      {Reader::kJSON, "\"0102\"",
       "json: cannot unmarshal hex string without 0x prefix into value of type T", true},
      {Reader::kJSON, "\"0x010\"",
       "json: cannot unmarshal hex string of odd length into value of type T", true},
      {Reader::kJSON, "\"0x01zz\"",
       "json: cannot unmarshal invalid hex string into value of type T", true},
      // The length message is returned as it stands.
      {Reader::kJSON, "\"\"", "hex string has length 0, want 4 for T", false},
      // No escape processing: the escape is four characters, none of them a digit.
      {Reader::kJSON, "\"0x\\u30\"",
       "json: cannot unmarshal invalid hex string into value of type T", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The two marker bytes differ from each other and from every value a successful case decodes
    // to, so any write shows.
    std::array<uint8_t, 2> dst{0xaa, 0xbb};
    Error err;
    switch (c.reader) {
      case Reader::kText:
        err = UnmarshalFixedText("T", c.input, dst);
        break;
      case Reader::kUnprefixed:
        err = UnmarshalFixedUnprefixedText("T", c.input, dst);
        break;
      case Reader::kJSON:
        err = UnmarshalFixedJSON("T", c.input, dst);
        break;
    }
    if (c.want_err.empty()) {
      EXPECT_FALSE(err) << err.Message();
      // This is the only accepted input with other bytes, 0x0a 0x0b; the rest all spell 0x01 0x02.
      const bool upper = c.input == "0X0A0b";
      EXPECT_EQ(dst[0], upper ? 0x0a : 0x01);
      EXPECT_EQ(dst[1], upper ? 0x0b : 0x02);
      continue;
    }
    EXPECT_EQ(err.Message(), c.want_err);
    EXPECT_EQ(dst[0], 0xaa);
    EXPECT_EQ(dst[1], 0xbb);
    // Null when err holds no JSONTypeError, which is expected of the text readers and of the
    // length message.
    const JSONTypeError* te = err.As<JSONTypeError>();
    // The reader alone does not decide this: the JSON reader returns the length message bare, so
    // the "json:" start of the expected text picks out the mismatches.
    if (c.reader == Reader::kJSON && c.want_err.starts_with("json:")) {
      ASSERT_NE(te, nullptr);
      EXPECT_EQ(te->Type(), "T");
      // Unwrapping must give a fixed error for a refused string, and an empty error for a value
      // that was no string.
      EXPECT_EQ(IsDecError(err.Unwrap()), c.wrapped);
    } else {
      EXPECT_EQ(te, nullptr);
    }
  }
}

}  // namespace
}  // namespace state::common::hexutil
