// ChangeSetWriter: a StateWriter that stores nothing but records, for every
// account and storage slot a block's flush hands it, the value before the
// block, and builds the block's account and storage change sets from them.
//
// One writer serves one block and is then dropped; its maps only grow. A
// repeated call for the same account or slot replaces the earlier record.
// Used by the one thread that flushes the intra-block state; no locks.
#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <utility>

#include "common/changeset/change_set.h"
#include "core/state/interfaces.h"
#include "core/state/maps.h"

namespace state::core::state {

// Equal nonces; both records absent, or both present with equal balances;
// equal storage roots; code hashes both all-zero or both non-zero and equal.
// Incarnation and storage size are not compared.
bool accountsEqual(const Account& a, const Account& b);

class ChangeSetWriter final : public StateWriter {
 public:
  ChangeSetWriter() = default;

  Error CreateContract(const Address&) override { return {}; }
  // Records the original with its hashes kept. Never fails.
  Error DeleteAccount(const Context& ctx, const Address& address, const Account& original) override;
  Error UpdateAccountCode(const Hash&, uint64_t, const Hash&, std::span<const uint8_t>) override {
    return {};
  }
  // Records the original with its hashes omitted when the record changed or
  // any slot of the account was recorded before. Never fails.
  Error UpdateAccountData(const Context& ctx, const Address& address, const Account& original,
                          const std::shared_ptr<Account>& account) override;
  // Records the original (leading zeros trimmed) under the composite key of
  // the incarnation (0 counts as 1) unless original equals value.
  Error WriteAccountStorage(const Context& ctx, const Address& address, uint64_t incarnation,
                            const Hash& key, const Hash& original, const Hash& value) override;

  // Keys are address hashes (32 bytes); in no fixed order.
  std::pair<common::changeset::ChangeSet, Error> GetAccountChanges() const;
  // Keys are composite storage keys (72 bytes); in no fixed order.
  std::pair<common::changeset::ChangeSet, Error> GetStorageChanges() const;
  // "Account Changes", one "0x..." line per recorded account, 42 hyphens; on
  // out, so that a caller's report and this list come in order on one stream.
  void PrintChangedAccounts(std::ostream& out = std::cout) const;

 private:
  FlatMap<Address, Bytes> accountChanges_;
  FlatMap<Address, bool> storageChanged_;
  absl::flat_hash_map<std::string, Bytes> storageChanges_;
};

inline std::unique_ptr<ChangeSetWriter> NewChangeSetWriter() {
  return std::make_unique<ChangeSetWriter>();
}

}  // namespace state::core::state
