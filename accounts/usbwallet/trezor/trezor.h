// The message types of the hardware wallet's host protocol: 42 messages in
// four proto2 units, the enum MessageType that numbers every message of the
// protocol, and the seven flags on its values. Only the types and their
// encodings exist: no device, transport or framing reaches them.
//
// The classes are protoc's, in the namespaces of the units' packages, here
// reachable as messages::common, messages::ethereum, messages::management and
// messages (MessageType, the extensions wire_in ... wire_no_fsm). On top of
// them this package adds:
//   - getters: GetCode(const messages::common::Failure*) and one per field
//     (catalogue_tables.h), which take a null record and give the field's
//     default (the explicit default, an enum's first value, else zero; a
//     message field gives nullptr), so they chain through absent records:
//       GetDepth(GetNode(publicKey))  // 0 when publicKey or its node is absent
//   - Encode and Decode with the required-field check (codec.h), Descriptor;
//   - String, Enum, UnmarshalJSON and EnumDescriptor of the message enums
//     (enums.h);
//   - the registries and their duplicate rules (registry.h), filled by Init
//     (init.h).
//
// Value constants are spelled the generator's way:
//   - MessageType's values are plain enumerators: MessageType_Initialize = 0
//     (not MessageType_MessageType_Initialize).
//   - A value of an enum declared in a message is a static member of the
//     message, messages::common::Failure::Failure_UnexpectedMessage, and an
//     enumerator joined with the enum's name,
//     messages::common::Failure_FailureType_Failure_UnexpectedMessage (not
//     Failure_Failure_UnexpectedMessage). So ApplySettings_ASK is
//     ApplySettings::ASK or ApplySettings_PassphraseSourceType_ASK, and
//     RecoveryDevice_RecoveryDeviceType_Matrix is
//     RecoveryDevice::RecoveryDeviceType_Matrix or
//     RecoveryDevice_RecoveryDeviceType_RecoveryDeviceType_Matrix.
//   - Default_ResetDevice_Strength is ResetDevice::default_instance().strength()
//     (256); GetStrength(nullptr) gives it too.
//   - The message GetEntropy shares its name with the getter GetEntropy of
//     Entropy and EntropyAck; the message is messages::management::GetEntropy.
//
// Value names (the tables' names, what String gives) are the units' own:
// "Failure_UnexpectedMessage", "MessageType_Initialize", "ASK".
#pragma once

#include "accounts/usbwallet/trezor/catalogue_tables.h"
#include "accounts/usbwallet/trezor/codec.h"
#include "accounts/usbwallet/trezor/enums.h"

namespace state::accounts::usbwallet::trezor {

namespace messages = ::hw::trezor::messages;

}  // namespace state::accounts::usbwallet::trezor
