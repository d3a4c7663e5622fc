// The machine's view of world state: the only way code reads or changes
// accounts, storage, code, logs and refunds. The intra-block state
// implements it through IntraBlockStateAdapter (core/vm/state_adapter.h);
// tests use the in-memory double of core/vm/vm_testing.h.
//
// Amounts are BigInt, as the state keeps them; the machine converts its words
// with the limb conversions of common/u256/convert.h. A reference returned
// (GetBalance) stays valid until the next operation on the state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/log.h"

namespace state::core::vm {

using common::Address;
using common::Hash;
using common::math::BigInt;

// Code as the state shares it: never changed once made, and valid while a
// reference is held. Null stands for no code.
using CodeRef = std::shared_ptr<const std::vector<uint8_t>>;
inline std::span<const uint8_t> CodeBytes(const CodeRef& code) {
  return code ? std::span<const uint8_t>(*code) : std::span<const uint8_t>();
}

class IntraBlockState {
 public:
  virtual ~IntraBlockState() = default;

  // Adds amount, creating a missing account. A zero amount touches the account.
  virtual void AddBalance(const Address& addr, const BigInt& amount) = 0;
  virtual void AddLog(std::shared_ptr<types::Log> log) = 0;
  // The state copies what it keeps of preimage.
  virtual void AddPreimage(const Hash& hash, std::span<const uint8_t> preimage) = 0;
  virtual void AddRefund(uint64_t gas) = 0;
  // A fresh account with nonce 0 and empty storage; with contract_creation a
  // previous account's balance and code hash carry over. Exist is true after.
  virtual void CreateAccount(const Address& addr, bool contract_creation) = 0;
  // Missing, or nonce 0, balance 0 and the empty code hash.
  virtual bool Empty(const Address& addr) = 0;
  // Also true for an account that self-destructed in this block.
  virtual bool Exist(const Address& addr) = 0;
  // Zero when missing.
  virtual const BigInt& GetBalance(const Address& addr) = 0;
  // Null or empty when missing; the state's own bytes, not a copy.
  virtual CodeRef GetCode(const Address& addr) = 0;
  // The zero hash when missing.
  virtual Hash GetCodeHash(const Address& addr) = 0;
  virtual int64_t GetCodeSize(const Address& addr) = 0;
  // The slot's value before the current transaction changed it.
  virtual Hash GetCommittedState(const Address& addr, const Hash& key) = 0;
  virtual uint64_t GetNonce(const Address& addr) = 0;
  virtual uint64_t GetRefund() = 0;
  virtual Hash GetState(const Address& addr, const Hash& key) = 0;
  virtual bool HasSuicided(const Address& addr) = 0;
  // Undoes everything since the snapshot id was taken and discards newer ids;
  // an unknown id is a fatal stop of the implementation.
  virtual void RevertToSnapshot(int id) = 0;
  virtual void SetCode(const Address& addr, std::span<const uint8_t> code) = 0;
  virtual void SetNonce(const Address& addr, uint64_t nonce) = 0;
  virtual void SetState(const Address& addr, const Hash& key, const Hash& value) = 0;
  // Storage-size bookkeeping after a store: the slot's previous value, its
  // key and the new value.
  virtual void SetStorageSize(const Address& addr, const Hash& prev, const Hash& key,
                              const Hash& value) = 0;
  virtual int Snapshot() = 0;
  virtual void SubBalance(const Address& addr, const BigInt& amount) = 0;
  // Going below zero is a fatal stop of the implementation.
  virtual void SubRefund(uint64_t gas) = 0;
  // Marks the account self-destructed and zeroes its balance; false when missing.
  virtual bool Suicide(const Address& addr) = 0;
};

}  // namespace state::core::vm
