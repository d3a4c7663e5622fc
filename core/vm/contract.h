// The parties of a frame (ContractRef, AccountRef) and the frame's execution
// context (Contract): who called, whose account runs, which code, the input,
// the value and the gas left.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "common/u256/uint256.h"
#include "core/state/maps.h"
#include "core/vm/analysis.h"
#include "core/vm/opcodes.h"
#include "core/vm/state.h"

namespace state::core::vm {

using common::Hash;
using common::u256::Uint256;

class Contract;

// A party of a frame: an account, or the running contract that calls.
class ContractRef {
 public:
  virtual common::Address Address() const = 0;
  // The contract when the party is one, else null.
  virtual Contract* AsContract() { return nullptr; }

 protected:
  ~ContractRef() = default;
};

// A plain account, the caller of a transaction's top frame.
class AccountRef final : public ContractRef {
 public:
  explicit AccountRef(const common::Address& a) : addr_(a) {}
  common::Address Address() const override { return addr_; }

 private:
  common::Address addr_;
};

// Analyses by code hash, shared by every frame under one top frame. Each
// analysis has its own allocation, so a frame's analysis stays where it is
// while nested frames add others.
using JumpDests = core::state::FlatMap<Hash, std::unique_ptr<CodeAnalysis>>;

// The code a creation runs, with its Keccak-256 hash computed on first use
// when none is given (all zero).
struct codeAndHash {
  std::vector<uint8_t> code;
  common::Hash hash;
  const common::Hash& Hash();
};

class Contract final : public ContractRef {
 public:
  // The caller's analyses are shared when it is a contract; a top frame
  // starts its own. The caller must outlive the contract.
  Contract(ContractRef& caller, const common::Address& self, const Uint256& value, uint64_t gas);
  Contract(const Contract&) = delete;
  Contract& operator=(const Contract&) = delete;

  common::Address Address() const override { return self_; }
  Contract* AsContract() override { return this; }

  // Takes the calling contract's caller address and value, for a delegate
  // frame. A caller that is not a contract is a fatal stop.
  Contract& AsDelegate();

  OpCode GetOp(uint64_t n) const { return n < Code.size() ? Code[n] : STOP; }
  uint8_t GetByte(uint64_t n) const { return n < Code.size() ? Code[n] : 0; }
  const common::Address& Caller() const { return CallerAddress; }
  const Uint256& Value() const { return value_; }
  ContractRef& caller() const { return *caller_; }

  // False, changing nothing, when less than gas is left.
  bool UseGas(uint64_t gas) {
    if (Gas < gas) return false;
    Gas -= gas;
    return true;
  }

  // The contract holds a reference to code.
  void SetCallCode(const common::Address& addr, const common::Hash& hash, CodeRef code);
  void SetCallCode(const common::Address& addr, const common::Hash& hash, std::vector<uint8_t> code);
  void SetCodeOptionalHash(const common::Address& addr, codeAndHash& c);

  // True when dest is a JUMPDEST instruction byte of the code. Destinations
  // of 63 bits or more and those past the code are refused before any analysis.
  bool validJumpdest(const Uint256& dest);
  // The analysis of the code: shared by code hash under the top frame, or
  // this frame's own when the code has no hash (CREATE init code). Made on
  // first use; it stays valid while the contract keeps its code.
  CodeAnalysis& analysis();
  // Whether this frame has analysed its code privately (no code hash).
  bool hasPrivateAnalysis() const { return analysis_ != nullptr; }
  const JumpDests& jumpdests() const { return *jumpdests_; }

  common::Address CallerAddress;
  // The code run, held by the contract (shared with the state for a call).
  std::span<const uint8_t> Code;
  common::Hash CodeHash;
  std::optional<common::Address> CodeAddr;
  std::span<const uint8_t> Input;
  uint64_t Gas;

 private:
  CodeRef codeRef_;
  ContractRef* caller_;
  common::Address self_;
  JumpDests ownJumpdests_;  // used only by a top frame
  JumpDests* jumpdests_;
  std::unique_ptr<CodeAnalysis> analysis_;  // the private one
  CodeAnalysis* current_ = nullptr;          // the one in use, once looked up
  Uint256 value_;
};

}  // namespace state::core::vm
