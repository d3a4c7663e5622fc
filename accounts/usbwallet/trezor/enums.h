// The operations of the six enums declared inside messages (Failure_FailureType,
// ButtonRequest_ButtonRequestType, PinMatrixRequest_PinMatrixRequestType,
// ApplySettings_PassphraseSourceType, RecoveryDevice_RecoveryDeviceType,
// WordRequest_WordRequestType). MessageType has none: it is its two tables
// and its registration.
//
// An enum value is the generated C++ enum, whose underlying type is int, so
// any 32-bit number may be held, named or not.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usbwallet/trezor/catalogue_tables.h"
#include "accounts/usbwallet/trezor/codec.h"
#include "accounts/usbwallet/trezor/enum_table.h"
#include "common/errors/error.h"

namespace state::accounts::usbwallet::trezor {

template <class E>
concept MessageEnum = EnumOf<E>::kMessageEnum;

// A newly allocated copy of v.
template <MessageEnum E>
std::unique_ptr<E> Enum(E v) {
  return std::make_unique<E>(v);
}

// v's name; for a number that no value has, its decimal digits ("13").
std::string EnumString(const EnumTable& table, int32_t v);
template <MessageEnum E>
std::string String(E v) {
  return EnumString(EnumOf<E>::Table(), static_cast<int32_t>(v));
}

// Reads an enum from JSON text. Text that begins with '"' is a JSON string
// looked up by value name ("unrecognized enum <name> value <quoted>" when no
// value has it; a malformed string gives the JSON reader's error). Any other
// text must be a JSON integer that fits int32 and is taken whether or not a
// value has it ("cannot unmarshal <text> into enum <name>", the text between
// back quotes where it can be shown so, else quoted). The enum is named by
// its underscore-joined name. On every failure *out keeps its value.
common::errors::Error ReadEnumJSON(const EnumTable& table, std::string_view text, int32_t& out);
template <MessageEnum E>
common::errors::Error UnmarshalJSON(E& v, std::string_view text) {
  int32_t number = static_cast<int32_t>(v);
  if (auto err = ReadEnumJSON(EnumOf<E>::Table(), text, number)) return err;
  v = static_cast<E>(number);
  return {};
}

// The unit's compressed descriptor and the enum's path [message index, enum index].
template <MessageEnum E>
DescriptorRef EnumDescriptor(E) {
  return {EnumOf<E>::Owner().descriptor, {EnumOf<E>::kPath[0], EnumOf<E>::kPath[1]}};
}

}  // namespace state::accounts::usbwallet::trezor
