/*
 * Fills two hash maps from parallel arrays of names and numbers at construction, after which a
 * lookup in either direction is one find that yields nullopt on a miss and leaves the caller to
 * choose between a fallback and an error.
 */
#include "accounts/usbwallet/trezor/enum_table.h"

#include "common/errors/panic.h"

namespace state::accounts::usbwallet::trezor {

EnumTable::EnumTable(std::string_view name, std::string_view fullName,
                     std::span<const std::string_view> names, std::span<const int32_t> numbers)
    : name_(name), fullName_(fullName), names_(names), numbers_(numbers) {
  // The loop below runs one index over both spans, bounded by names alone, so shorter numbers
  // would be read past their end.
  if (names.size() != numbers.size()) {
    common::errors::Fatalf("enum {}: {} names but {} numbers", fullName, names.size(),
                           numbers.size());
  }
  numberToName_.reserve(names.size());
  nameToNumber_.reserve(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    // An alias shares a number with an earlier value; that value keeps the number's name.
    numberToName_.try_emplace(numbers[i], names[i]);
    // An alias still resolves by name: names {A, B} with numbers {1, 1} give A -> 1 and B -> 1,
    // but 1 -> A only.
    nameToNumber_.try_emplace(names[i], numbers[i]);
  }
}

std::optional<std::string_view> EnumTable::NameOf(int32_t number) const {
  auto it = numberToName_.find(number);
  if (it == numberToName_.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> EnumTable::NumberOf(std::string_view name) const {
  auto it = nameToNumber_.find(name);
  if (it == nameToNumber_.end()) return std::nullopt;
  return it->second;
}

}  // namespace state::accounts::usbwallet::trezor
