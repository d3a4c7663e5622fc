// Registration order at start-up, lookups, and the duplicate rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/usbwallet/trezor/init.h"
#include "accounts/usbwallet/trezor/trezor.h"
#include "log/logger.h"
#include "log/testing.h"

namespace state::accounts::usbwallet::trezor {
namespace {

namespace eth = messages::ethereum;

// Spells the expected entries the way the observer below records them: kind "enum", package
// "hw.trezor.messages.common" and name "Failure_FailureType" give "enum
// hw.trezor.messages.common.Failure_FailureType".
std::vector<std::string> Prefixed(const std::string& kind, const std::string& package,
                                  const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(kind + " " + package + "." + n);
  return out;
}

TEST(Startup, RegistersTheUnitsInOrder) {
  std::vector<std::string> seen;
  // The views are copied into strings at once, because a key may be a temporary: an extension's
  // key is formatted just for the call.
  Registry registry([&](std::string_view kind, std::string_view key) {
    seen.push_back(std::string(kind) + " " + std::string(key));
  });
  RegisterUnits(registry);

  std::vector<std::string> want;
  auto add = [&](std::vector<std::string> part) {
    want.insert(want.end(), part.begin(), part.end());
  };
  const std::string common = "hw.trezor.messages.common";
  add(Prefixed("enum", common,
               {"Failure_FailureType", "ButtonRequest_ButtonRequestType",
                "PinMatrixRequest_PinMatrixRequestType"}));
  add(Prefixed("message", common,
               {"Success", "Failure", "ButtonRequest", "ButtonAck", "PinMatrixRequest",
                "PinMatrixAck", "PassphraseRequest", "PassphraseAck", "PassphraseStateRequest",
                "PassphraseStateAck", "HDNodeType"}));
  add({"file messages-common.proto"});
  // This unit expects no enum entries, so its messages follow directly on the previous unit's
  // file.
  add(Prefixed("message", "hw.trezor.messages.ethereum",
               {"EthereumGetPublicKey", "EthereumPublicKey", "EthereumGetAddress",
                "EthereumAddress", "EthereumSignTx", "EthereumTxRequest", "EthereumTxAck",
                "EthereumSignMessage", "EthereumMessageSignature", "EthereumVerifyMessage"}));
  add({"file messages-ethereum.proto"});
  const std::string management = "hw.trezor.messages.management";
  add(Prefixed("enum", management,
               {"ApplySettings_PassphraseSourceType", "RecoveryDevice_RecoveryDeviceType",
                "WordRequest_WordRequestType"}));
  add(Prefixed("message", management,
               {"Initialize",     "GetFeatures", "Features",       "ClearSession", "ApplySettings",
                "ApplyFlags",     "ChangePin",   "Ping",           "Cancel",       "GetEntropy",
                "Entropy",        "WipeDevice",  "LoadDevice",     "ResetDevice",  "BackupDevice",
                "EntropyRequest", "EntropyAck",  "RecoveryDevice", "WordRequest",  "WordAck",
                "SetU2FCounter"}));
  add({"file messages-management.proto"});
  add({"enum hw.trezor.messages.MessageType"});
  // Both ends are included, which gives seven entries, one for each flag on the enum's values.
  for (int field = 50002; field <= 50008; field++)
    add({"extension google.protobuf.EnumValueOptions " + std::to_string(field)});
  add({"file messages.proto"});
  // Comparing the whole sequence catches a missing, extra or misplaced entry alike.
  EXPECT_EQ(seen, want);
}

TEST(Startup, LookupsAfterRegistration) {
  Registry registry;
  RegisterUnits(registry);
  const std::string signTx = "hw.trezor.messages.ethereum.EthereumSignTx";
  // Equal addresses show that the registry hands back the registered prototype itself.
  EXPECT_EQ(registry.TypeByName(signTx), &eth::EthereumSignTx::default_instance());
  // The argument is a fresh object, not the registered prototype: the name is found by the
  // object's class, so any instance will do.
  EXPECT_EQ(registry.NameOfType(eth::EthereumSignTx()), signTx);
  EXPECT_EQ(registry.TypeByName("hw.trezor.messages.ethereum.EthereumSignTx2"), nullptr);
  EXPECT_EQ(registry.NameOfType(messages::common::Success()), "hw.trezor.messages.common.Success");

  const EnumTable* mt = registry.EnumValueMap("hw.trezor.messages.MessageType");
  ASSERT_NE(mt, nullptr);
  // The total catches a value lost or added anywhere in the table, which the few single lookups
  // below could miss.
  EXPECT_EQ(mt->NameToNumber().size(), 193u);
  EXPECT_EQ(mt->NumberOf("MessageType_EthereumSignTx"), 58);
  EXPECT_EQ(mt->NameOf(709), "MessageType_BinanceSignedTx");
  // 710 has no name in the table, and the answer is nullopt rather than an empty string.
  EXPECT_EQ(mt->NameOf(708 + 2), std::nullopt);
  const EnumTable* failure = registry.EnumValueMap("hw.trezor.messages.common.Failure_FailureType");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->NumberOf("Failure_FirmwareError"), 99);
  // Names must match exactly: the nested enum is registered with an underscore between message and
  // enum, so the dotted form finds nothing.
  EXPECT_EQ(registry.EnumValueMap("hw.trezor.messages.common.Failure.FailureType"), nullptr);

  // 50008 is the last registered number and 50009 the first one past it.
  EXPECT_EQ(registry.Extension("google.protobuf.EnumValueOptions", 50008), &E_WireNoFsm);
  EXPECT_EQ(registry.Extension("google.protobuf.EnumValueOptions", 50009), nullptr);
  EXPECT_EQ(registry.FileDescriptor("messages-ethereum.proto").data(),
            kEthereumUnit.descriptor.data());
  EXPECT_TRUE(registry.FileDescriptor("messages-eos.proto").empty());
}

// The second call passes a different table under the same name, so the name alone decides what
// counts as a duplicate. EXPECT_DEATH runs its statement in a child process, which leaves this one
// alive, and matches the message as a regular expression, hence the escaped dots.
TEST(Duplicates, EnumStopsTheProcess) {
  Registry registry;
  registry.RegisterEnum("hw.trezor.messages.common.Failure_FailureType",
                        EnumOf<messages::common::Failure_FailureType>::Table());
  EXPECT_DEATH(
      registry.RegisterEnum("hw.trezor.messages.common.Failure_FailureType",
                            EnumOf<messages::common::ButtonRequest_ButtonRequestType>::Table()),
      "proto: duplicate enum registered: hw\\.trezor\\.messages\\.common\\.Failure_FailureType");
}

TEST(Duplicates, ExtensionStopsTheProcess) {
  Registry registry;
  registry.RegisterExtension(E_WireIn);
  // The copy has another address and gets another name, yet it still collides, because the key is
  // made of the extended record and the field number only.
  ExtensionDesc again = E_WireIn;
  again.name = "hw.trezor.messages.other";
  EXPECT_DEATH(registry.RegisterExtension(again),
               "proto: duplicate extension registered: google\\.protobuf\\.EnumValueOptions 50002");
  // The same number on another record is no duplicate.
  ExtensionDesc elsewhere = E_WireIn;
  // Changing the record makes a new key, so this registration goes through beside the first.
  elsewhere.extendedType = "google.protobuf.FieldOptions";
  registry.RegisterExtension(elsewhere);
  EXPECT_EQ(registry.Extension("google.protobuf.FieldOptions", 50002), &elsewhere);
}

TEST(Duplicates, MessageIsLoggedAndTheFirstStays) {
  Registry registry;
  const std::string name = "hw.trezor.messages.common.Success";
  registry.RegisterType(messages::common::Success::default_instance(), name);
  // Capturing starts after the first registration, so the single record expected below can only
  // come from the second.
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  registry.RegisterType(messages::common::Failure::default_instance(), name);
  // The root logger is shared by the whole process, so its handler is swapped out again before
  // other tests log anything.
  log::Root().SetHandler(log::DiscardHandler());
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "proto: duplicate proto type registered: " + name);
  EXPECT_EQ(registry.TypeByName(name), &messages::common::Success::default_instance());
  // The refused class was not entered in the by-type map either, so asking for its name gives an
  // empty view.
  EXPECT_EQ(registry.NameOfType(messages::common::Failure()), "");
}

TEST(Duplicates, FileIsReplaced) {
  Registry registry;
  registry.RegisterFile("messages.proto", kMessagesUnit.descriptor);
  // Another unit's descriptor is used on purpose: the data pointers then tell which of the two
  // registrations is in force.
  registry.RegisterFile("messages.proto", kCommonUnit.descriptor);
  EXPECT_EQ(registry.FileDescriptor("messages.proto").data(), kCommonUnit.descriptor.data());
}

TEST(Startup, InitFillsTheGlobalRegistryOnce) {
  Init();
  // If this call registered anything again, the duplicate enum would end the test process here.
  Init();
  const std::string failure = "hw.trezor.messages.common.Failure_FailureType";
  EXPECT_EQ(GlobalRegistry().EnumValueMap(failure),
            &EnumOf<messages::common::Failure_FailureType>::Table());
  // This file is the very last thing registered, so finding it shows that the pass ran to its end.
  EXPECT_EQ(GlobalRegistry().FileDescriptor("messages.proto").data(),
            kMessagesUnit.descriptor.data());
  // Registering the units again is a duplicate, stopped at the first enum.
  EXPECT_DEATH(
      RegisterUnits(GlobalRegistry()),
      "proto: duplicate enum registered: hw\\.trezor\\.messages\\.common\\.Failure_FailureType");
}

}  // namespace
}  // namespace state::accounts::usbwallet::trezor
