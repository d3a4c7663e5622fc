// What the four definition units hold, as constant tables that the build
// generates from their descriptors (catalogue_tables.h and .cpp, written by
// generate_catalogue): per unit its enums, message prototypes and extensions
// in declaration order and its compressed descriptor; per field a getter; per
// enum its traits. Nothing here is written by hand, so none of it can drift
// from the units.
//
// The units in start-up order:
//   kCommonUnit      "messages-common.proto"      hw.trezor.messages.common
//   kEthereumUnit    "messages-ethereum.proto"    hw.trezor.messages.ethereum
//   kManagementUnit  "messages-management.proto"  hw.trezor.messages.management
//   kMessagesUnit    "messages.proto"             hw.trezor.messages
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace state::accounts::usbwallet::trezor {

class EnumTable;

// An extension of a record of the standard descriptor schema: the seven
// boolean flags that "messages.proto" adds to the options of enum values.
struct ExtensionDesc {
  std::string_view extendedType;  // full name of the extended record
  std::string_view valueType;     // "bool"
  int32_t field;                  // field number
  std::string_view name;          // full name, "hw.trezor.messages.wire_in"
  std::string_view wireType;      // "varint"
  std::string_view label;         // "optional"
  std::string_view shortName;     // "wire_in"
  std::string_view file;          // "messages.proto"
};

// An enum's tables and a message type's empty prototype, reached through
// functions so that the constant units need no start-up order.
using TableFn = const EnumTable& (*)();
using PrototypeFn = const google::protobuf::Message& (*)();

struct Unit {
  std::string_view file;                  // the unit's file name
  std::string_view package;               // its package
  std::span<const TableFn> enums;         // declaration order
  std::span<const PrototypeFn> messages;  // declaration order
  std::span<const ExtensionDesc> extensions;
  // The unit's file-descriptor record with every field's JSON name,
  // serialised and gzip-compressed.
  std::span<const uint8_t> descriptor;
};

extern const Unit kCommonUnit;
extern const Unit kEthereumUnit;
extern const Unit kManagementUnit;
extern const Unit kMessagesUnit;

// The unit with the given file name, or nullptr.
const Unit* UnitByFile(std::string_view file);

// Specialised for each of the seven enums in catalogue_tables.h:
//   kName          underscore-joined name ("Failure_FailureType")
//   kFullName      package + "." + kName
//   kMessageEnum   true for the six enums declared inside messages
//   kPath          [message index, enum index] (message enums only)
//   Table()        the enum's two tables, built on first use
//   Owner()        the unit that declares it
template <class E>
struct EnumOf;

}  // namespace state::accounts::usbwallet::trezor
