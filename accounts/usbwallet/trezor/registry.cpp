/*
 * Holds the catalogue in ordered maps that own their keys but only point to the tables,
 * prototypes, extensions and descriptor bytes. A registration that takes effect ends by telling
 * the observer; a refused one never gets that far. Lookups change nothing and answer a miss with
 * nullptr or an empty view.
 */
#include "accounts/usbwallet/trezor/registry.h"

#include <fmt/format.h>

#include <typeinfo>

#include "common/errors/panic.h"
#include "log/logger.h"

namespace state::accounts::usbwallet::trezor {

// The observer is empty by default, and calling an empty std::function throws, hence the test.
void Registry::Observe(std::string_view kind, std::string_view key) const {
  if (observer_) observer_(kind, key);
}

void Registry::RegisterEnum(std::string_view fullName, const EnumTable& table) {
  if (!enums_.try_emplace(std::string(fullName), &table).second) {
    common::errors::Fatal(fmt::format("proto: duplicate enum registered: {}", fullName));
  }
  Observe("enum", fullName);
}

void Registry::RegisterType(const google::protobuf::Message& prototype, std::string_view fullName) {
  // Checked before either map is touched, so a refused prototype enters neither types_ nor names_.
  if (types_.find(fullName) != types_.end()) {
    log::Warn(fmt::format("proto: duplicate proto type registered: {}", fullName));
    return;
  }
  types_.emplace(std::string(fullName), &prototype);
  // typeid on the reference yields the concrete message class, not Message. A class registered
  // under two names keeps the first one here.
  names_.try_emplace(std::type_index(typeid(prototype)), fullName);
  Observe("message", fullName);
}

void Registry::RegisterExtension(const ExtensionDesc& ext) {
  if (!extensions_.try_emplace({std::string(ext.extendedType), ext.field}, &ext).second) {
    common::errors::Fatal(
        fmt::format("proto: duplicate extension registered: {} {}", ext.extendedType, ext.field));
  }
  Observe("extension", fmt::format("{} {}", ext.extendedType, ext.field));
}

void Registry::RegisterFile(std::string_view fileName, std::span<const uint8_t> compressed) {
  files_.insert_or_assign(std::string(fileName), compressed);
  Observe("file", fileName);
}

const EnumTable* Registry::EnumValueMap(std::string_view fullName) const {
  auto it = enums_.find(fullName);
  return it == enums_.end() ? nullptr : it->second;
}

const google::protobuf::Message* Registry::TypeByName(std::string_view fullName) const {
  auto it = types_.find(fullName);
  return it == types_.end() ? nullptr : it->second;
}

std::string_view Registry::NameOfType(const google::protobuf::Message& m) const {
  auto it = names_.find(std::type_index(typeid(m)));
  // The view points into the map's own string, which is never replaced or erased, so it stays
  // valid as long as the registry.
  return it == names_.end() ? std::string_view() : std::string_view(it->second);
}

const ExtensionDesc* Registry::Extension(std::string_view extendedType, int32_t field) const {
  // This map has no transparent comparator, so the lookup must build a full key with its own
  // string.
  auto it = extensions_.find(std::make_pair(std::string(extendedType), field));
  return it == extensions_.end() ? nullptr : it->second;
}

std::span<const uint8_t> Registry::FileDescriptor(std::string_view fileName) const {
  auto it = files_.find(fileName);
  return it == files_.end() ? std::span<const uint8_t>() : it->second;
}

Registry& GlobalRegistry() {
  // Never destroyed: readers may outlive static destruction.
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace state::accounts::usbwallet::trezor
