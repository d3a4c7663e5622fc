// Getters on absent records and absent fields, with the units' defaults, and
// the spelling of the value constants.
#include <gtest/gtest.h>

#include <vector>

#include "accounts/usbwallet/trezor/trezor.h"

namespace state::accounts::usbwallet::trezor {
namespace {

namespace common_pb = messages::common;
namespace eth = messages::ethereum;
namespace mgmt = messages::management;

// Constants as the generator spells them; a change of spelling fails the build.
static_assert(messages::MessageType_Initialize == 0);
// From here on the numbers are fixed too, since callers may compare a value as a plain integer.
static_assert(messages::MessageType_EthereumSignTx == 58);
// Values of nested enums are checked under both spellings, the static member of the message and
// the enumerator joined with the enum's name.
static_assert(common_pb::Failure::Failure_UnexpectedMessage == 1);
static_assert(common_pb::Failure_FailureType_Failure_FirmwareError == 99);
static_assert(common_pb::ButtonRequest::ButtonRequest_SignTx == 8);
static_assert(common_pb::PinMatrixRequest::PinMatrixRequestType_Current == 1);
static_assert(mgmt::ApplySettings::ASK == 0 && mgmt::ApplySettings_PassphraseSourceType_HOST == 2);
static_assert(mgmt::RecoveryDevice::RecoveryDeviceType_Matrix == 1);
static_assert(mgmt::WordRequest::WordRequestType_Matrix6 == 2);

// A null pointer that still carries its record type. GetType, GetLanguage and GetEntropy are each
// overloaded for several records, so a bare nullptr would not tell the compiler which one is
// meant.
template <class T>
const T* Absent() {
  return nullptr;
}

TEST(Getters, AbsentRecordsAndFieldsGiveTheDefaults) {
  // These records exist but have no field set, which is a different case from a null pointer and
  // must give the same answers.
  const mgmt::ResetDevice emptyReset;
  const mgmt::LoadDevice emptyLoad;
  const mgmt::RecoveryDevice emptyRecovery;
  // Each pair: on a null record and on a record without the field.
  EXPECT_EQ(GetCode(Absent<common_pb::Failure>()), common_pb::Failure::Failure_UnexpectedMessage);
  // The default of an enum field is the enum's first value, not zero: Failure_UnexpectedMessage is
  // 1, so a getter that fell back to 0 would fail here.
  EXPECT_EQ(GetCode(&common_pb::Failure::default_instance()), 1);
  EXPECT_EQ(GetCode(Absent<common_pb::ButtonRequest>()),
            common_pb::ButtonRequest::ButtonRequest_Other);
  EXPECT_EQ(GetType(Absent<common_pb::PinMatrixRequest>()),
            common_pb::PinMatrixRequest::PinMatrixRequestType_Current);
  EXPECT_EQ(GetPassphraseSource(Absent<mgmt::ApplySettings>()), mgmt::ApplySettings::ASK);
  EXPECT_EQ(GetType(&emptyRecovery), mgmt::RecoveryDevice::RecoveryDeviceType_ScrambledWords);
  EXPECT_EQ(GetType(Absent<mgmt::WordRequest>()), mgmt::WordRequest::WordRequestType_Plain);

  // 256 and "english" are defaults given explicitly for these fields, so neither the null record
  // nor the empty one may read as 0 or "".
  EXPECT_EQ(GetStrength(Absent<mgmt::ResetDevice>()), 256u);
  EXPECT_EQ(GetStrength(&emptyReset), 256u);
  EXPECT_EQ(GetLanguage(Absent<mgmt::ResetDevice>()), "english");
  EXPECT_EQ(GetLanguage(&emptyReset), "english");
  EXPECT_EQ(GetLanguage(&emptyLoad), "english");
  EXPECT_EQ(GetLanguage(Absent<mgmt::RecoveryDevice>()), "english");
  EXPECT_EQ(GetLanguage(&emptyRecovery), "english");
  // The default belongs to the field of one message, not to the name "language": Features and
  // ApplySettings give "", while ResetDevice, LoadDevice and RecoveryDevice give "english".
  EXPECT_EQ(GetLanguage(Absent<mgmt::Features>()), "");
  EXPECT_EQ(GetLanguage(Absent<mgmt::ApplySettings>()), "");

  // Required fields read zero like any other.
  EXPECT_EQ(GetPin(Absent<common_pb::PinMatrixAck>()), "");
  EXPECT_EQ(GetSize(Absent<mgmt::GetEntropy>()), 0u);
  EXPECT_TRUE(GetEntropy(Absent<mgmt::Entropy>()).empty());
  EXPECT_TRUE(GetEntropy(Absent<mgmt::EntropyAck>()).empty());
  EXPECT_EQ(GetWord(Absent<mgmt::WordAck>()), "");

  const eth::EthereumSignTx emptyTx;
  EXPECT_EQ(GetChainId(&emptyTx), 0u);
  EXPECT_EQ(GetTxType(&emptyTx), 0u);
  EXPECT_EQ(GetDataLength(&emptyTx), 0u);
  EXPECT_TRUE(GetToBin(&emptyTx).empty());
  EXPECT_EQ(GetToHex(&emptyTx), "");
  EXPECT_TRUE(GetAddressN(Absent<eth::EthereumGetAddress>()).empty());
  EXPECT_FALSE(GetSkipPassphrase(Absent<mgmt::Initialize>()));
  EXPECT_EQ(GetU2FCounter(Absent<mgmt::SetU2FCounter>()), 0u);
}

TEST(Getters, PresentFieldsGiveTheirValues) {
  mgmt::ResetDevice reset;
  // Setting a field marks it present even when the value is 0 or "". The getter has to go by
  // presence: strength then reads 0 rather than 256, and language reads "" rather than "english".
  reset.set_strength(0);
  reset.set_language("");
  EXPECT_EQ(GetStrength(&reset), 0u) << "a present 0 is not the default";
  EXPECT_EQ(GetLanguage(&reset), "");

  eth::EthereumGetAddress get;
  get.add_address_n(1), get.add_address_n(2), get.add_address_n(3);
  const auto path = GetAddressN(&get);
  // Copying into a vector compares the elements in order, so a path that came back as 3, 2, 1
  // would fail.
  EXPECT_EQ(std::vector<uint32_t>(path.begin(), path.end()), (std::vector<uint32_t>{1, 2, 3}));

  eth::EthereumAddress address;
  // The length 2 is needed: built from the literal alone, the string would end at the leading zero
  // byte and be empty.
  address.set_addressbin(std::string("\x00\xff", 2));
  const auto bin = GetAddressBin(&address);
  EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), (std::vector<uint8_t>{0x00, 0xff}));

  mgmt::Features features;
  features.set_device_id("d");
  features.set_fw_vendor_keys("k");
  EXPECT_EQ(GetDeviceId(&features), "d");
  EXPECT_EQ(GetFwVendorKeys(&features).size(), 1u);
  mgmt::ApplySettings settings;
  settings.set_auto_lock_delay_ms(10);
  settings.set_passphrase_source(mgmt::ApplySettings::HOST);
  EXPECT_EQ(GetAutoLockDelayMs(&settings), 10u);
  EXPECT_EQ(GetPassphraseSource(&settings), mgmt::ApplySettings::HOST);
}

TEST(Getters, ChainThroughAnAbsentNode) {
  const eth::EthereumPublicKey noNode;
  // An unset node gives nullptr, not the runtime's default instance, and that nullptr is itself
  // valid input for GetDepth and the other node getters, so a chain needs no check in between.
  EXPECT_EQ(GetNode(&noNode), nullptr);
  EXPECT_EQ(GetNode(Absent<eth::EthereumPublicKey>()), nullptr);
  EXPECT_EQ(GetDepth(GetNode(&noNode)), 0u);
  EXPECT_TRUE(GetChainCode(GetNode(Absent<eth::EthereumPublicKey>())).empty());
  EXPECT_TRUE(GetPrivateKey(GetNode(Absent<mgmt::LoadDevice>())).empty());

  eth::EthereumPublicKey pk;
  // The first mutable_node() creates the node and the second returns the same one, so depth and
  // chain code end up in one record.
  pk.mutable_node()->set_depth(4);
  pk.mutable_node()->set_chain_code("cc");
  // Comparing addresses shows that the getter hands out the record's own node and not a copy.
  ASSERT_EQ(GetNode(&pk), &pk.node());
  EXPECT_EQ(GetDepth(GetNode(&pk)), 4u);
  EXPECT_EQ(GetChainCode(GetNode(&pk)).size(), 2u);
  // The node is present but its fingerprint was never set, so the default applies at the last step
  // of the chain.
  EXPECT_EQ(GetFingerprint(GetNode(&pk)), 0u);
}

}  // namespace
}  // namespace state::accounts::usbwallet::trezor
