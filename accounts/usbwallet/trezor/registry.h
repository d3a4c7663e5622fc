// Process-wide registries of the hardware-wallet catalogue: enums by full
// name, message types by full name and full names by type, extensions by
// extended record and field number, and compressed file descriptors by file
// name. They sit beside the protocol-buffer runtime's own generated pool,
// which knows the same units; these keep the registration order and the
// duplicate rules the package promises:
//   - an enum name registered twice stops the process (Fatal) with
//     "proto: duplicate enum registered: " + full name;
//   - an extension registered twice for the same record and number stops it
//     with "proto: duplicate extension registered: " + record + " " + number;
//   - a message name registered twice logs
//     "proto: duplicate proto type registered: " + full name and the first
//     registration stays;
//   - a file name registered twice replaces the earlier descriptor.
//
// Filled once during start-up, before any other thread runs; read-only
// afterwards. Not safe for concurrent registration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "accounts/usbwallet/trezor/catalogue.h"
#include "accounts/usbwallet/trezor/enum_table.h"

namespace state::accounts::usbwallet::trezor {

class Registry {
 public:
  // Called after each registration that took effect, with its kind ("enum",
  // "message", "extension" or "file") and key (the full name, the record and
  // number joined by a blank, or the file name). Lets tests watch the order.
  using Observer = std::function<void(std::string_view kind, std::string_view key)>;

  explicit Registry(Observer observer = nullptr) : observer_(std::move(observer)) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // REQUIRES: table outlives the registry.
  void RegisterEnum(std::string_view fullName, const EnumTable& table);
  // REQUIRES: prototype outlives the registry (a generated default instance).
  void RegisterType(const google::protobuf::Message& prototype, std::string_view fullName);
  // REQUIRES: ext outlives the registry.
  void RegisterExtension(const ExtensionDesc& ext);
  // REQUIRES: compressed outlives the registry (a generated constant).
  void RegisterFile(std::string_view fileName, std::span<const uint8_t> compressed);

  // The name-to-number table registered under fullName, or nullptr.
  const EnumTable* EnumValueMap(std::string_view fullName) const;
  // The prototype registered under fullName, or nullptr.
  const google::protobuf::Message* TypeByName(std::string_view fullName) const;
  // The full name m's type was registered under; empty when it was not.
  std::string_view NameOfType(const google::protobuf::Message& m) const;
  // The extension of extendedType with this field number, or nullptr.
  const ExtensionDesc* Extension(std::string_view extendedType, int32_t field) const;
  // The compressed descriptor registered under fileName; empty when none.
  std::span<const uint8_t> FileDescriptor(std::string_view fileName) const;

 private:
  void Observe(std::string_view kind, std::string_view key) const;

  Observer observer_;
  // Small and only read after start-up: ordered maps with lookups by view.
  std::map<std::string, const EnumTable*, std::less<>> enums_;
  std::map<std::string, const google::protobuf::Message*, std::less<>> types_;
  std::map<std::type_index, std::string> names_;
  std::map<std::pair<std::string, int32_t>, const ExtensionDesc*> extensions_;
  std::map<std::string, std::span<const uint8_t>, std::less<>> files_;
};

// The registry start-up fills.
Registry& GlobalRegistry();

}  // namespace state::accounts::usbwallet::trezor
