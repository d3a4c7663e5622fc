// The interpreter of byte code: one per machine, running every frame of its
// transaction. Each step checks the stack bounds, write protection, charges
// constant and dynamic gas, grows memory, reports to the tracer and calls the
// instruction's body through a flat 256-entry table.
//
// Per step the loop allocates nothing: stacks and memories come from an
// arena indexed by call depth and are reused by the next frame at that depth,
// and the tracer test is made once per frame (one instantiation of the loop
// traces, the other does not).
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/vm/evm.h"
#include "core/vm/jump_table.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "crypto/keccak/keccak.h"

namespace state::core::vm {

// The instruction set of a fork, used when a configuration supplies none.
const JumpTable& forkInstructionSet(const params::Rules& rules);

class EVMInterpreter final : public Interpreter {
 public:
  EVMInterpreter(EVM& evm, const Config& cfg);

  // One frame: raises the depth, enters read-only when asked (only the
  // outermost static frame leaves it again), clears the return data and runs
  // the code with the contract's gas.
  Result Run(Contract& contract, std::span<const uint8_t> input, bool read_only) override;
  bool CanRun(std::span<const uint8_t>) const override { return true; }

  EVM& evm() const { return *evm_; }
  const Config& cfg() const { return cfg_; }
  bool readOnly() const { return readOnly_; }
  // The output of the last call or creation the running frame made.
  std::vector<uint8_t> returnData;
  // A buffer an instruction may return its output in (a view of it is valid
  // until the next instruction).
  std::vector<uint8_t> scratch;
  // The Keccak-256 sponge of SHA3, made on first use, and its digest.
  std::optional<crypto::keccak::Sponge> hasher;
  std::array<uint8_t, 32> hasherBuf{};

 private:
  struct Frame {
    Stack stack;
    Memory memory;
  };
  Frame& frameAt(int depth);
  void setReturnData(std::span<const uint8_t> output);
  template <bool kTracing>
  Result loop(Contract& contract, Frame& frame);

  EVM* evm_;
  Config cfg_;
  bool readOnly_ = false;
  std::vector<std::unique_ptr<Frame>> frames_;
};

}  // namespace state::core::vm
