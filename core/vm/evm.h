// The machine of one transaction: its environment (Context), its settings
// (Config), the frame dispatch and the six operations that open a frame.
//
// One EVM serves one transaction, on the thread that built it; every nested
// frame runs on it. Only Cancel may be called from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "common/u256/uint256.h"
#include "core/vm/contract.h"
#include "core/vm/jump_table.h"
#include "core/vm/precompiled.h"
#include "core/vm/state.h"
#include "core/vm/tracer.h"
#include "params/config.h"

namespace state::core::vm {

using common::errors::Error;
using common::math::BigInt;
using common::u256::Uint256;

// Whether addr can pay amount.
using CanTransferFunc = std::function<bool(IntraBlockState&, const Address&, const BigInt&)>;
// Moves amount from sender to recipient.
using TransferFunc =
    std::function<void(IntraBlockState&, const Address&, const Address&, const BigInt&)>;
// The hash of an earlier block.
using GetHashFunc = std::function<Hash(uint64_t)>;

// The block and transaction the machine runs in. The three functions are
// called per frame (and per BLOCKHASH), never per step.
struct Context {
  CanTransferFunc CanTransfer;
  TransferFunc Transfer;
  GetHashFunc GetHash;
  Address Origin;
  BigInt GasPrice;
  Address Coinbase;
  uint64_t GasLimit = 0;
  BigInt BlockNumber;
  BigInt Time;
  BigInt Difficulty;
};

struct Config {
  bool Debug = false;           // call the Tracer
  vm::Tracer* Tracer = nullptr;  // not owned; read only when Debug is set
  bool NoRecursion = false;     // nested frames return at once
  bool EnablePreimageRecording = false;
  // Used as it is when its STOP entry is valid; otherwise the fork's set.
  vm::JumpTable JumpTable{};
  std::vector<int> ExtraEips;
};

// Runs the code of one frame.
class Interpreter {
 public:
  virtual ~Interpreter() = default;
  struct Result {
    std::vector<uint8_t> output;
    Error err;
  };
  virtual Result Run(Contract& contract, std::span<const uint8_t> input, bool read_only) = 0;
  virtual bool CanRun(std::span<const uint8_t> code) const = 0;
};

struct CallResult {
  std::vector<uint8_t> ret;
  uint64_t leftOverGas = 0;
  Error err;
};

struct CreateResult {
  std::vector<uint8_t> ret;
  Address contractAddr;
  uint64_t leftOverGas = 0;
  Error err;
};

class EVM {
 public:
  EVM(const Context& ctx, IntraBlockState& state, const params::ChainConfig& chain_config,
      const Config& vm_config);
  EVM(const EVM&) = delete;
  EVM& operator=(const EVM&) = delete;
  ~EVM();

  // Safe from any thread; the running frames stop before their next step.
  void Cancel() { abort_.exchange(1); }
  bool Cancelled() const { return abort_.load() == 1; }
  // The flag as the interpreter loop reads it before every step.
  bool aborted() const { return abort_.load(std::memory_order_relaxed) != 0; }

  Interpreter& interpreter() const { return *interpreter_; }
  const params::ChainConfig& ChainConfig() const { return *chainConfig_; }
  const params::Rules& chainRules() const { return chainRules_; }
  const Config& vmConfig() const { return vmConfig_; }
  IntraBlockState& state() const { return *state_; }

  // Runs the code of addr in addr's account, moving value to it.
  CallResult Call(ContractRef& caller, const Address& addr, std::span<const uint8_t> input,
                  uint64_t gas, const Uint256& value);
  // Runs the code of addr in the caller's account.
  CallResult CallCode(ContractRef& caller, const Address& addr, std::span<const uint8_t> input,
                      uint64_t gas, const Uint256& value);
  // As CallCode, keeping the calling contract's caller and value. The caller
  // must be a running contract.
  CallResult DelegateCall(ContractRef& caller, const Address& addr, std::span<const uint8_t> input,
                          uint64_t gas);
  // Runs the code of addr read-only.
  CallResult StaticCall(ContractRef& caller, const Address& addr, std::span<const uint8_t> input,
                        uint64_t gas);
  // Creates a contract at the address of the caller and its nonce.
  CreateResult Create(ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                      const Uint256& value);
  // Creates a contract at the address of the caller, salt and code hash.
  CreateResult Create2(ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                       const Uint256& endowment, const Uint256& salt);

  // The environment, read by the instructions.
  Context context;
  // Current call depth: 0 while no frame runs, the top frame runs at 1.
  int depth = 0;
  // The callee gas the call gas functions computed, for the call instructions.
  uint64_t callGasTemp = 0;

 private:
  friend class EVMInterpreter;
  friend std::unique_ptr<EVM> NewEVM(const Context&, IntraBlockState&, const params::ChainConfig&,
                                     const Config&);

  Interpreter::Result run(Contract& contract, std::span<const uint8_t> input, bool read_only);
  // The result of a call refused before its frame (recursion off, too deep).
  std::optional<CallResult> refuseCall(uint64_t gas) const;
  void loadCode(Contract& contract, const Address& addr);
  CreateResult create(ContractRef& caller, codeAndHash& code, uint64_t gas, const Uint256& value,
                      const Address& address);
  // The precompiled contract at addr in the fork's set, or null.
  const PrecompiledContract* precompile(const Address& addr) const;
  bool canTransfer(const Address& from, const Uint256& value);
  void transfer(const Address& from, const Address& to, const Uint256& value);
  bool tracing() const { return vmConfig_.Debug && vmConfig_.Tracer != nullptr; }

  IntraBlockState* state_;
  const params::ChainConfig* chainConfig_;
  params::Rules chainRules_;
  Config vmConfig_;
  std::vector<std::unique_ptr<Interpreter>> interpreters_;
  Interpreter* interpreter_ = nullptr;
  std::atomic<int32_t> abort_{0};
  // The amount handed to CanTransfer and Transfer, reusing its limbs.
  BigInt amount_;
};

// Builds the machine for one transaction. Reaching the chain's eWASM block is
// a fatal stop ("No supported ewasm interpreter yet.").
std::unique_ptr<EVM> NewEVM(const Context& ctx, IntraBlockState& state,
                            const params::ChainConfig& chain_config, const Config& vm_config);

}  // namespace state::core::vm
