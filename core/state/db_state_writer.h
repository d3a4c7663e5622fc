// The block writer of the trie-backed state: it makes one block's changes
// permanent in the state's database (current state, code and the code of
// each contract life), and through its change-set writer records what each
// account and slot held before the block, from which WriteChangeSets and
// WriteHistory store the block's change sets and extend the history indexes.
//
// One writer serves one block, after the block's roots were checked and the
// block number was set on the state (the change sets and history are keyed
// by it when they are written). Every failure is returned at once; what was
// already put stays. No operation reads the context: the fork flags it
// carries play no part here. Used by the one thread that commits the block.
#pragma once

#include <memory>

#include "core/state/change_set_writer.h"
#include "core/state/trie_db_state.h"

namespace state::core::state {

class DbStateWriter final : public StateWriter {
 public:
  // Always with a new, empty change-set writer.
  explicit DbStateWriter(TrieDbState& tds)
      : trieState_(&tds), csw_(std::make_unique<ChangeSetWriter>()) {}

  // Nothing: a contract's storage prefix comes from its record's incarnation.
  Error CreateContract(const Address&) override { return {}; }
  // Removes the account record only: its slots, its "contractCode" entry and
  // its code stay (a later life gets a higher incarnation, a new prefix).
  Error DeleteAccount(const Context& ctx, const Address& address, const Account& original) override;
  // "CODE" first; "contractCode" under the 40-byte prefix only once that put
  // succeeded. Code has no history.
  Error UpdateAccountCode(const Hash& addressHash, uint64_t incarnation, const Hash& codeHash,
                          std::span<const uint8_t> code) override;
  Error UpdateAccountData(const Context& ctx, const Address& address, const Account& original,
                          const std::shared_ptr<Account>& account) override;
  // Nothing for a value equal to the original; a zero value deletes the slot.
  // The incarnation is used as given (0 stays 0 here, while the change set
  // files the original under 1).
  Error WriteAccountStorage(const Context& ctx, const Address& address, uint64_t incarnation,
                            const Hash& key, const Hash& original, const Hash& value) override;

  // "ACS" under the block's timestamp always (an empty set too); "SCS" only
  // when the block changed storage.
  Error WriteChangeSets();
  // Appends the block to the index of every account and slot in the change
  // sets; slots are indexed without the incarnation. A failed index read
  // other than a missing key is "db.Get failed: <cause>", wrapping it.
  Error WriteHistory();

  ChangeSetWriter& ChangeSets() { return *csw_; }

 private:
  TrieDbState* trieState_;
  std::unique_ptr<ChangeSetWriter> csw_;
};

}  // namespace state::core::state
