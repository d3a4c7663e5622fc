// The interpreter of byte code: one per machine, running every frame of its
// transaction.
//
// Two loops run a frame. With a tracer, the plain loop takes one
// instruction at a time: it checks the stack bounds and write protection,
// charges constant and dynamic gas, grows memory, reports to the tracer and
// calls the instruction's body through the 256-entry table. Without one, the
// fast loop (interpreter_fast.cpp) enters code by basic blocks (analysis.h):
// it checks a block's stack bounds and charges its constant gas once at the
// block's start, dispatches by computed goto, and runs the common
// instructions in place on the stack. Everything with a dynamic part ends a
// block and is charged at its own step with the gas as the plain loop would
// have it, so GAS, the call gas rule and every error see the same values.
// When a block's check fails (an error is certain inside it), the rest of
// the frame runs in the plain loop, which finds the failing instruction.
// The fast loop looks at Cancel at the start of each block.
//
// The table stays the source of truth: the fast loop takes every gas
// amount, stack bound and flag from it, runs a body of its own only where
// the table holds that instruction's standard body and form, and runs any
// other entry through the table.
//
// Per step neither loop allocates: stacks and memories come from an arena
// indexed by call depth and are reused by the next frame at that depth, and
// the tracer test is made once per frame.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/vm/analysis.h"
#include "core/vm/evm.h"
#include "core/vm/jump_table.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "crypto/keccak/keccak.h"

namespace state::core::vm {

// The instruction set of a fork, used when a configuration supplies none.
const JumpTable& forkInstructionSet(const params::Rules& rules);

// Faults the differential test of the fast loop must catch; kNone outside
// that test. Applies to interpreters made afterwards.
enum class FastLoopFault : uint8_t {
  kNone,
  kTerminatorGasLeftOut,  // blocks do not charge their last instruction's constant gas
  kInexactFallback,       // a block that cannot be paid fails at its start
};
void SetFastLoopFaultForTest(FastLoopFault fault);

class EVMInterpreter final : public Interpreter {
 public:
  EVMInterpreter(EVM& evm, const Config& cfg);
  // It points into itself (the table in use may be its configuration's).
  EVMInterpreter(const EVMInterpreter&) = delete;
  EVMInterpreter& operator=(const EVMInterpreter&) = delete;

  // One frame: raises the depth, enters read-only when asked (only the
  // outermost static frame leaves it again), clears the return data and runs
  // the code with the contract's gas.
  Result Run(Contract& contract, std::span<const uint8_t> input, bool read_only) override;
  bool CanRun(std::span<const uint8_t>) const override { return true; }

  EVM& evm() const { return *evm_; }
  // The configuration; its JumpTable is the one in use when it was given or
  // extra EIPs were enabled on the fork's set, else unset (the fork's set is
  // used where it stands: copying it for every interpreter, one a
  // transaction, was a measurable share of a replay).
  const Config& cfg() const { return cfg_; }
  const JumpTable& table() const { return *table_; }
  bool readOnly() const { return readOnly_; }
  // The output of the last call or creation the running frame made.
  std::vector<uint8_t> returnData;
  // A buffer an instruction may return its output in (a view of it is valid
  // until the next instruction).
  std::vector<uint8_t> scratch;
  // The Keccak-256 sponge of SHA3, made on first use, and its digest.
  std::optional<crypto::keccak::Sponge> hasher;
  std::array<uint8_t, 32> hasherBuf{};

  // A frame's output is copied into a buffer taken from the interpreter's
  // spares, and the call instructions give back the buffers they are done
  // with, so a steady run of calls allocates nothing. A few are kept.
  std::vector<uint8_t> takeBuffer(std::span<const uint8_t> bytes);
  void recycle(std::vector<uint8_t>&& buffer);

 private:
  struct Frame {
    Stack stack;
    Memory memory;
  };
  // What the fast loop knows of each opcode of table().
  struct FastRules {
    OpRules rules;
    std::array<uint8_t, 256> kinds;  // the fast loop's label for each opcode
    uint64_t id;                     // tells analyses made for other rules apart
    FastLoopFault fault;
    // The address of each opcode's label, filled by the first fast frame.
    std::array<const void*, 256> dispatch;
    bool dispatchReady = false;
  };
  // The frame the fast loop runs, read from memory off its hot path; a
  // nested frame saves and restores it.
  struct FastFrame {
    Contract* contract = nullptr;
    Frame* frame = nullptr;
    CodeAnalysis* analysis = nullptr;
    const uint8_t* code = nullptr;
    uint64_t size = 0;
    Uint256* base = nullptr;
  };

  Frame& frameAt(int depth);
  void setReturnData(std::span<const uint8_t> output);
  // Steps from the memory size to the memory growth of instruction o: the
  // error that ends the frame, or none. Adds the dynamic gas to cost.
  Error chargeDynamic(const operation& o, Contract& contract, Stack& stack, Memory& mem,
                      uint64_t& cost);
  // The plain loop, from pc with the frame's stack and memory as they are.
  template <bool kTracing>
  Result loop(Contract& contract, Frame& frame, uint64_t pc);
  Result fastLoop(Contract& contract, Frame& frame);
  // set: the fork's instruction set the table is a copy of, if it is one.
  void makeFastRules(const JumpTable* set);
  // The fast loop's steps off its hot path (interpreter_fast.cpp).
  struct FastSteps;
  friend struct FastSteps;

  EVM* evm_;
  Config cfg_;
  const JumpTable* table_ = nullptr;
  bool readOnly_ = false;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::vector<std::vector<uint8_t>> spares_;
  FastRules fast_;
  FastFrame cur_;
};

}  // namespace state::core::vm
