/*
 * Feeds the catalogue's units into a registry. RegisterUnits walks the four units in a fixed order
 * and works on whichever registry the caller passes, while Init does it for the global one, after
 * building the enum tables, and lets only its first call through.
 */
#include "accounts/usbwallet/trezor/init.h"

#include "accounts/usbwallet/trezor/trezor.h"

namespace state::accounts::usbwallet::trezor {

namespace {

// The registry keeps pointers to the tables and prototypes these functions return, so they must
// refer to objects that outlive it.
void RegisterUnit(Registry& registry, const Unit& unit) {
  for (TableFn table : unit.enums) registry.RegisterEnum(table().FullName(), table());
  for (PrototypeFn prototype : unit.messages) {
    const google::protobuf::Message& m = prototype();
    registry.RegisterType(m, m.GetDescriptor()->full_name());
  }
  for (const ExtensionDesc& ext : unit.extensions) registry.RegisterExtension(ext);
  registry.RegisterFile(unit.file, unit.descriptor);
}

}  // namespace

void Init() {
  // Tests start the packages up once per suite; the registrations happen once.
  static bool done = false;
  // Without this return, a second call would register the first enum again, which ends the
  // process.
  if (done) return;
  done = true;
  EnumOf<messages::common::Failure_FailureType>::Table();
  EnumOf<messages::common::ButtonRequest_ButtonRequestType>::Table();
  EnumOf<messages::common::PinMatrixRequest_PinMatrixRequestType>::Table();
  EnumOf<messages::management::ApplySettings_PassphraseSourceType>::Table();
  EnumOf<messages::management::RecoveryDevice_RecoveryDeviceType>::Table();
  EnumOf<messages::management::WordRequest_WordRequestType>::Table();
  EnumOf<messages::MessageType>::Table();
  RegisterUnits(GlobalRegistry());
}

void RegisterUnits(Registry& registry) {
  RegisterUnit(registry, kCommonUnit);
  RegisterUnit(registry, kEthereumUnit);
  RegisterUnit(registry, kManagementUnit);
  RegisterUnit(registry, kMessagesUnit);
}

}  // namespace state::accounts::usbwallet::trezor
