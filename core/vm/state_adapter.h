// The intra-block state behind the machine's state interface: one virtual
// call per state operation, each forwarding to the same operation.
#pragma once

#include "core/state/intra_block_state.h"
#include "core/vm/state.h"

namespace state::core::vm {

// Keeps no state of its own, so a change made through the adapter shows at once in the wrapped
// state, and the reverse. Tests can therefore run a machine on the adapter and inspect the state
// directly.
class IntraBlockStateAdapter final : public IntraBlockState {
 public:
  // The state must outlive the adapter.
  explicit IntraBlockStateAdapter(core::state::IntraBlockState& s) : s_(&s) {}

  void AddBalance(const Address& addr, const BigInt& amount) override { s_->AddBalance(addr, amount); }
  // The shared pointer is moved on, so the adapter keeps no share in the log.
  void AddLog(std::shared_ptr<types::Log> log) override { s_->AddLog(std::move(log)); }
  void AddPreimage(const Hash& hash, std::span<const uint8_t> preimage) override {
    s_->AddPreimage(hash, preimage);
  }
  void AddRefund(uint64_t gas) override { s_->AddRefund(gas); }
  void CreateAccount(const Address& addr, bool contract_creation) override {
    s_->CreateAccount(addr, contract_creation);
  }
  bool Empty(const Address& addr) override { return s_->Empty(addr); }
  bool Exist(const Address& addr) override { return s_->Exist(addr); }
  // The result is a reference, not a copy; a caller that needs the old balance after a change must
  // copy it first.
  const BigInt& GetBalance(const Address& addr) override { return s_->GetBalance(addr); }
  // A copy: the frame keeps its code while the state moves on.
  CodeRef GetCode(const Address& addr) override;
  Hash GetCodeHash(const Address& addr) override { return s_->GetCodeHash(addr); }
  int64_t GetCodeSize(const Address& addr) override { return s_->GetCodeSize(addr); }
  Hash GetCommittedState(const Address& addr, const Hash& key) override {
    return s_->GetCommittedState(addr, key);
  }
  uint64_t GetNonce(const Address& addr) override { return s_->GetNonce(addr); }
  uint64_t GetRefund() override { return s_->GetRefund(); }
  Hash GetState(const Address& addr, const Hash& key) override { return s_->GetState(addr, key); }
  bool HasSuicided(const Address& addr) override { return s_->HasSuicided(addr); }
  // Ids pass through untouched, so an id must come from a snapshot of the same wrapped state,
  // taken directly or through the adapter.
  void RevertToSnapshot(int id) override { s_->RevertToSnapshot(id); }
  void SetCode(const Address& addr, std::span<const uint8_t> code) override { s_->SetCode(addr, code); }
  void SetNonce(const Address& addr, uint64_t nonce) override { s_->SetNonce(addr, nonce); }
  void SetState(const Address& addr, const Hash& key, const Hash& value) override {
    s_->SetState(addr, key, value);
  }
  // Here prev comes before key. Three arguments share the type Hash, so swapping them would still
  // compile.
  void SetStorageSize(const Address& addr, const Hash& prev, const Hash& key,
                      const Hash& value) override {
    s_->SetStorageSize(addr, prev, key, value);
  }
  int Snapshot() override { return s_->Snapshot(); }
  void SubBalance(const Address& addr, const BigInt& amount) override { s_->SubBalance(addr, amount); }
  void SubRefund(uint64_t gas) override { s_->SubRefund(gas); }
  bool Suicide(const Address& addr) override { return s_->Suicide(addr); }

 private:
  // Not owned, and never null after construction because the constructor takes a reference.
  core::state::IntraBlockState* s_;
};

}  // namespace state::core::vm
