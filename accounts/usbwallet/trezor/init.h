// Start-up of the hardware-wallet catalogue. Runs once, on the main thread,
// after the protocol-buffer runtime has initialised (its generated pool is
// filled by static initialisers) and before any other thread uses the package.
#pragma once

#include "accounts/usbwallet/trezor/registry.h"

namespace state::accounts::usbwallet::trezor {

// 1. Builds the tables of the seven enums: Failure_FailureType,
//    ButtonRequest_ButtonRequestType, PinMatrixRequest_PinMatrixRequestType,
//    ApplySettings_PassphraseSourceType, RecoveryDevice_RecoveryDeviceType,
//    WordRequest_WordRequestType, MessageType.
// 2-5. RegisterUnits(GlobalRegistry()).
// Only the first call does this; later calls return at once.
void Init();

// Registers the four units in order: "messages-common.proto",
// "messages-ethereum.proto", "messages-management.proto", "messages.proto";
// each with its enums, then its messages, then its extensions, all in
// declaration order, then its compressed descriptor under its file name.
void RegisterUnits(Registry& registry);

}  // namespace state::accounts::usbwallet::trezor
