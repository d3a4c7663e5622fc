// The two tables of an enum, number to name and name to number, built from
// its values in declaration order. Built once (on first use, which start-up
// forces in a fixed order) and only read afterwards, so any thread may read
// them.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace state::accounts::usbwallet::trezor {

class EnumTable {
 public:
  // REQUIRES: names and numbers have the same length and outlive the table
  // (they are the generated constant arrays).
  EnumTable(std::string_view name, std::string_view fullName,
            std::span<const std::string_view> names, std::span<const int32_t> numbers);
  EnumTable(const EnumTable&) = delete;
  EnumTable& operator=(const EnumTable&) = delete;

  // Underscore-joined name ("Failure_FailureType"), as errors name the enum.
  std::string_view Name() const { return name_; }
  // Package-qualified name under which the enum is registered.
  std::string_view FullName() const { return fullName_; }
  // The values in declaration order.
  std::span<const std::string_view> Names() const { return names_; }
  std::span<const int32_t> Numbers() const { return numbers_; }

  // The name of the value with this number; nullopt when no value has it.
  std::optional<std::string_view> NameOf(int32_t number) const;
  // The number of the value with this name (exact, case-sensitive).
  std::optional<int32_t> NumberOf(std::string_view name) const;

  const absl::flat_hash_map<std::string_view, int32_t>& NameToNumber() const {
    return nameToNumber_;
  }

 private:
  std::string_view name_;
  std::string_view fullName_;
  std::span<const std::string_view> names_;
  std::span<const int32_t> numbers_;
  absl::flat_hash_map<int32_t, std::string_view> numberToName_;
  absl::flat_hash_map<std::string_view, int32_t> nameToNumber_;
};

}  // namespace state::accounts::usbwallet::trezor
