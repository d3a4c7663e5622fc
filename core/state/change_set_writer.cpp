/*
 * Records values from before a block as the flush calls arrive, and turns them into change sets on
 * request. Account records are kept under the plain address and hashed only when a set is built,
 * while slots are hashed at once into their composite key. A changed slot also marks its account,
 * so that a later update of the account is recorded even if its own fields are equal; this needs
 * the slot writes to come before the account update.
 */
#include "core/state/change_set_writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/original_account.h"

namespace state::core::state {

namespace {

bool IsZero(const Hash& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool accountsEqual(const Account& a, const Account& b) {
  if (a.Nonce != b.Nonce) return false;
  if (a.Initialised != b.Initialised) return false;
  // The flags are equal by now, so testing one side covers both.
  if (a.Initialised && a.Balance != b.Balance) return false;
  if (a.Root != b.Root) return false;
  const bool za = IsZero(a.CodeHash), zb = IsZero(b.CodeHash);
  // A zero hash matches only another zero hash; the hash of empty code does not count as zero.
  if (za || zb) return za && zb;
  return a.CodeHash == b.CodeHash;
}

Error ChangeSetWriter::UpdateAccountData(const Context&, const Address& address,
                                         const Account& original,
                                         const std::shared_ptr<Account>& account) {
  auto it = storageChanged_.find(address);
  const bool storage = it != storageChanged_.end() && it->second;
  if (!accountsEqual(original, *account) || storage) {
    accountChanges_[address] = originalAccountData(original, true);
  }
  return {};
}

Error ChangeSetWriter::DeleteAccount(const Context&, const Address& address,
                                     const Account& original) {
  accountChanges_[address] = originalAccountData(original, false);
  return {};
}

Error ChangeSetWriter::WriteAccountStorage(const Context&, const Address& address,
                                           uint64_t incarnation, const Hash& key,
                                           const Hash& original, const Hash& value) {
  // Returning here also leaves the account unmarked, so a write that changes nothing does not pull
  // the account into the set.
  if (original == value) return {};
  auto [keyHash, kerr] = common::HashData(key.View());
  if (kerr) return kerr;
  auto [addrHash, aerr] = common::HashData(address.View());
  if (aerr) return aerr;
  if (incarnation == 0) incarnation = 1;
  Bytes composite = common::dbutils::GenerateCompositeStorageKey(addrHash, incarnation, keyHash);
  // For an original of 0x0102 this skips 30 zero bytes and stores 01 02; a zero original stores an
  // empty value.
  const uint8_t* first =
      std::find_if(original.begin(), original.end(), [](uint8_t b) { return b != 0; });
  storageChanges_[std::string(composite.begin(), composite.end())] = Bytes(first, original.end());
  storageChanged_[address] = true;
  return {};
}

std::pair<common::changeset::ChangeSet, Error> ChangeSetWriter::GetAccountChanges() const {
  auto cs = common::changeset::NewAccountChangeSet();
  for (const auto& [address, value] : accountChanges_) {
    auto [addrHash, err] = common::HashData(address.View());
    // A failure discards the partly built set rather than returning some of the changes.
    if (err) return {common::changeset::ChangeSet(), err};
    if (Error e = cs.Add(addrHash.Bytes(), value)) return {common::changeset::ChangeSet(), e};
  }
  return {std::move(cs), Error()};
}

std::pair<common::changeset::ChangeSet, Error> ChangeSetWriter::GetStorageChanges() const {
  auto cs = common::changeset::NewStorageChangeSet();
  for (const auto& [key, value] : storageChanges_) {
    if (Error e = cs.Add(Bytes(key.begin(), key.end()), value)) {
      return {common::changeset::ChangeSet(), e};
    }
  }
  return {std::move(cs), Error()};
}

void ChangeSetWriter::PrintChangedAccounts(std::ostream& out) const {
  std::string text = "Account Changes\n";
  for (const auto& entry : accountChanges_) text += fmt::format("0x{:x}\n", entry.first);
  // As wide as an address line: 0x plus 40 hex digits.
  text += std::string(42, '-');
  text += '\n';
  out << text;
}

}  // namespace state::core::state
