// The operations of the message enums: names with the decimal fallback,
// JSON reading, and the newly allocated copy.
#include <gtest/gtest.h>

#include <string>

#include "accounts/usbwallet/trezor/trezor.h"

namespace state::accounts::usbwallet::trezor {
namespace {

namespace common_pb = messages::common;
namespace mgmt = messages::management;
using ButtonType = common_pb::ButtonRequest_ButtonRequestType;
using FailureType = common_pb::Failure_FailureType;
using SourceType = mgmt::ApplySettings_PassphraseSourceType;

TEST(EnumString, NamesAndDecimalFallback) {
  EXPECT_EQ(String(FailureType(99)), "Failure_FirmwareError");
  EXPECT_EQ(String(FailureType(1)), "Failure_UnexpectedMessage");
  // These lie below, between and above the named numbers 1 to 99. Lookup goes by number, not by
  // position in the table, so a gap such as 13 or 50 must give its digits and not a neighbour's
  // name.
  for (int v : {0, 13, 50, 98, 100, -1}) EXPECT_EQ(String(FailureType(v)), std::to_string(v));
  EXPECT_EQ(String(ButtonType(15)), "ButtonRequest_UnknownDerivationPath");
  EXPECT_EQ(String(common_pb::PinMatrixRequest::PinMatrixRequestType_NewSecond),
            "PinMatrixRequestType_NewSecond");
  // The names of this enum carry no prefix; String returns the table's text as it stands.
  EXPECT_EQ(String(SourceType(2)), "HOST");
  EXPECT_EQ(String(SourceType(3)), "3");
  EXPECT_EQ(String(mgmt::RecoveryDevice::RecoveryDeviceType_ScrambledWords),
            "RecoveryDeviceType_ScrambledWords");
  EXPECT_EQ(String(mgmt::WordRequest_WordRequestType(2)), "WordRequestType_Matrix6");
}

TEST(EnumJSON, Reading) {
  // The JSON reader's own errors are matched by their kind only.
  const std::string kReader = "(the JSON reader's error)";
  struct Case {
    std::string text;
    int want;           // the value after reading; the old value 5 where it fails
    std::string error;  // exact message, "" on success, or kReader
  };
  const std::string name = "ButtonRequest_ButtonRequestType";
  // The first character picks the path: only a '"' at position 0 leads to the name lookup, so the
  // same string after a space is refused as a non-number. 2147483648 parses as an unsigned integer
  // but exceeds the int32 maximum, -2147483649 falls below the minimum, and twenty nines overflow
  // 64 bits and become a floating-point value, which neither integer check accepts. The lowest int
  // is written -2147483647 - 1 because 2147483648 by itself does not fit int.
  const Case cases[] = {
      {R"("ButtonRequest_SignTx")", 8, ""},
      {R"("ButtonRequest_\u0053ignTx")", 8, ""},  // escapes are read first
      {"1000", 1000, ""},                         // no value has it; taken all the same
      {" 7\n", 7, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"2147483647", 2147483647, ""},
      {"-0", 0, ""},
      {R"("SignTx")", 5, R"(unrecognized enum ButtonRequest_ButtonRequestType value "SignTx")"},
      {R"("buttonrequest_signtx")", 5,
       R"(unrecognized enum ButtonRequest_ButtonRequestType value "buttonrequest_signtx")"},
      {R"("a\"b\n")", 5, R"(unrecognized enum ButtonRequest_ButtonRequestType value "a\"b\n")"},
      {R"("")", 5, R"(unrecognized enum ButtonRequest_ButtonRequestType value "")"},
      {"2147483648", 5, "cannot unmarshal `2147483648` into enum " + name},
      {"-2147483649", 5, "cannot unmarshal `-2147483649` into enum " + name},
      {"99999999999999999999", 5, "cannot unmarshal `99999999999999999999` into enum " + name},
      {"1e3", 5, "cannot unmarshal `1e3` into enum " + name},
      {"2.0", 5, "cannot unmarshal `2.0` into enum " + name},
      {"null", 5, "cannot unmarshal `null` into enum " + name},
      {"true", 5, "cannot unmarshal `true` into enum " + name},
      {"[8]", 5, "cannot unmarshal `[8]` into enum " + name},
      {" \"ButtonRequest_SignTx\"", 5,
       "cannot unmarshal ` \"ButtonRequest_SignTx\"` into enum " + name},
      {"8 9", 5, "cannot unmarshal `8 9` into enum " + name},
      {"", 5, "cannot unmarshal `` into enum " + name},
      {"\t8x", 5, "cannot unmarshal `\t8x` into enum " + name},  // tab stays raw
      {"`8", 5, "cannot unmarshal \"`8\" into enum " + name},
      {"8\n9", 5, "cannot unmarshal \"8\\n9\" into enum " + name},
      {"8\xff", 5, "cannot unmarshal \"8\\xff\" into enum " + name},
      {"8\xef\xbb\xbf", 5, "cannot unmarshal \"8\\ufeff\" into enum " + name},
      {R"("ButtonRequest_SignTx)", 5, kReader},     // unterminated
      {R"("ButtonRequest_SignTx" 1)", 5, kReader},  // text after the string
      {"\"a\nb\"", 5, kReader},                     // raw control character in a string
  };
  for (const Case& c : cases) {
    // Every case runs through the same assertions, so the trace is what tells which input failed.
    SCOPED_TRACE(c.text);
    // Set afresh for each case. No successful case expects 5, so a 5 afterwards means that nothing
    // was written.
    ButtonType v = ButtonType(5);
    const common::errors::Error err = UnmarshalJSON(v, c.text);
    // Checked for successes and failures alike, which also covers the rule that a failed read
    // leaves the value alone.
    EXPECT_EQ(static_cast<int>(v), c.want);
    if (c.error == kReader) {
      // A missing error ends the whole test here, before the message is looked at; the remaining
      // cases then do not run.
      ASSERT_TRUE(err);
      // The library's exception text contains these words for any syntax error, while position and
      // detail vary with the input.
      EXPECT_NE(err.Message().find("parse error"), std::string::npos) << err.Message();
    } else if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error);
    }
  }
}

// Here the value names are bare words, so "HOST" and "host" differ in nothing but case.
TEST(EnumJSON, ManagementValuesAreCaseSensitive) {
  SourceType v = mgmt::ApplySettings::DEVICE;
  // An Error converts to true when it holds a failure, so this demands success before the value is
  // compared.
  ASSERT_FALSE(UnmarshalJSON(v, R"("HOST")"));
  EXPECT_EQ(v, mgmt::ApplySettings::HOST);
  // Without this reset v would still be HOST from the read by name, and the read by number could
  // do nothing and yet pass.
  v = mgmt::ApplySettings::DEVICE;
  ASSERT_FALSE(UnmarshalJSON(v, "2"));
  EXPECT_EQ(v, mgmt::ApplySettings::HOST);
  // Back to DEVICE, so that the last check can tell an untouched value from a HOST written by a
  // case-blind match.
  v = mgmt::ApplySettings::DEVICE;
  EXPECT_EQ(UnmarshalJSON(v, R"("host")").Message(),
            R"(unrecognized enum ApplySettings_PassphraseSourceType value "host")");
  EXPECT_EQ(v, mgmt::ApplySettings::DEVICE);
}

// Each enum names itself by its underscore-joined name.
template <class E>
std::string ErrorOf() {
  // The starting value plays no part in the message. "{}" begins with neither a quote, a digit nor
  // a minus sign, so it is refused for every enum type, and only the enum's name differs between
  // the results.
  E v{};
  return UnmarshalJSON(v, "{}").Message();
}

// Each instantiation reaches its own table through EnumOf, so a table built with another enum's
// name, or a message that used the package-qualified name, would show up here.
TEST(EnumJSON, ErrorsNameTheEnum) {
  EXPECT_EQ(ErrorOf<FailureType>(), "cannot unmarshal `{}` into enum Failure_FailureType");
  EXPECT_EQ(ErrorOf<ButtonType>(),
            "cannot unmarshal `{}` into enum ButtonRequest_ButtonRequestType");
  EXPECT_EQ(ErrorOf<common_pb::PinMatrixRequest_PinMatrixRequestType>(),
            "cannot unmarshal `{}` into enum PinMatrixRequest_PinMatrixRequestType");
  EXPECT_EQ(ErrorOf<SourceType>(),
            "cannot unmarshal `{}` into enum ApplySettings_PassphraseSourceType");
  EXPECT_EQ(ErrorOf<mgmt::RecoveryDevice_RecoveryDeviceType>(),
            "cannot unmarshal `{}` into enum RecoveryDevice_RecoveryDeviceType");
  EXPECT_EQ(ErrorOf<mgmt::WordRequest_WordRequestType>(),
            "cannot unmarshal `{}` into enum WordRequest_WordRequestType");
}

TEST(EnumCopy, IsANewAllocation) {
  const FailureType v = common_pb::Failure::Failure_PinMismatch;
  auto a = Enum(v);
  // Both copies are alive at the same time, so their addresses can be equal only if they share one
  // object.
  auto b = Enum(v);
  // Both pointers are checked first because *a is read below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(*a, common_pb::Failure::Failure_PinMismatch);
  common_pb::Failure f;
  f.set_code(*a);
  // Comparing with the plain number also ties the name Failure_PinMismatch to 12 after the trip
  // through the message's setter and getter.
  EXPECT_EQ(GetCode(&f), 12);
}

}  // namespace
}  // namespace state::accounts::usbwallet::trezor
