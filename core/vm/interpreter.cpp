/*
 * Runs the byte code of a transaction's call frames. The constructor settles which instruction
 * table is in use; after that each Run raises the depth, takes the stack and memory kept for that
 * depth and gives them to the traced loop or the fast loop. An instruction that makes a call comes
 * back into Run on the same object, so the depth, the read-only flag and the return data are
 * shared by all nested frames and have to be set and restored in order.
 */
#include "core/vm/interpreter.h"

#include <fmt/format.h>

#include "core/vm/errors.h"
#include "core/vm/opcodes.h"
#include "log/logger.h"

namespace state::core::vm {

using common::errors::Errorf;

EVMInterpreter::EVMInterpreter(EVM& evm, const Config& cfg) : evm_(&evm), cfg_(cfg) {
  const JumpTable* set = nullptr;
  // A valid STOP entry marks a table supplied by the configuration. ExtraEips are not applied to
  // such a table.
  if (cfg_.JumpTable[STOP].valid) {
    table_ = &cfg_.JumpTable;
  } else {
    set = &forkInstructionSet(evm.chainRules());
    table_ = set;
  }
  if (set != nullptr && !cfg_.ExtraEips.empty()) {
    // The fork's table is shared and const, so the EIPs are enabled on a private copy. Clearing
    // set afterwards tells makeFastRules that the table is no longer the fork's.
    cfg_.JumpTable = *set;
    table_ = &cfg_.JumpTable;
    set = nullptr;
    // A number that cannot be enabled is dropped from this interpreter's list.
    std::vector<int> enabled;
    enabled.reserve(cfg_.ExtraEips.size());
    for (int eip : cfg_.ExtraEips) {
      if (Error err = EnableEIP(eip, cfg_.JumpTable)) {
        log::Error("EIP activation failed", "eip", eip, "error", err);
      } else {
        enabled.push_back(eip);
      }
    }
    cfg_.ExtraEips = std::move(enabled);
  }
  makeFastRules(set);
}

// Frames are held by pointer, so growing the vector in a nested call does not move the stack and
// memory that outer frames still refer to.
EVMInterpreter::Frame& EVMInterpreter::frameAt(int depth) {
  const size_t i = static_cast<size_t>(depth);
  if (frames_.size() <= i) frames_.resize(i + 1);
  // Not value-initialised: the stack's 32 KiB are never read before they
  // are pushed, and zeroing them cost a frame as much as a short call.
  if (!frames_[i]) frames_[i] = std::make_unique_for_overwrite<Frame>();
  Frame& f = *frames_[i];
  f.stack.Reset();
  f.memory.Reset();
  return f;
}

Interpreter::Result EVMInterpreter::Run(Contract& contract, std::span<const uint8_t> input,
                                        bool read_only) {
  struct Scope {
    EVMInterpreter& in;
    bool owns_read_only;
    // Runs on every way out of Run, so depth and the read-only flag are restored after errors too.
    // A nested static frame does not own the flag and leaves it set for its caller.
    ~Scope() {
      --in.evm_->depth;
      if (owns_read_only) in.readOnly_ = false;
    }
  } scope{*this, read_only && !readOnly_};
  ++evm_->depth;
  if (scope.owns_read_only) readOnly_ = true;
  // Cleared before the test for empty code, so a call to an account without code also leaves no
  // old return data behind.
  returnData.clear();
  if (contract.Code.empty()) return {};
  Frame& frame = frameAt(evm_->depth);
  contract.Input = input;
  if (cfg_.Debug && cfg_.Tracer != nullptr) return loop<true>(contract, frame, 0);
  return fastLoop(contract, frame);
}

std::vector<uint8_t> EVMInterpreter::takeBuffer(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> b;
  if (!spares_.empty()) {
    b = std::move(spares_.back());
    spares_.pop_back();
  }
  b.assign(bytes.begin(), bytes.end());
  return b;
}

void EVMInterpreter::recycle(std::vector<uint8_t>&& buffer) {
  constexpr size_t kSpares = 4;
  // With four spares held, the buffer is not moved from and stays with the caller.
  if (buffer.capacity() != 0 && spares_.size() < kSpares) spares_.push_back(std::move(buffer));
}

void EVMInterpreter::setReturnData(std::span<const uint8_t> output) {
  if (output.data() == scratch.data() && output.size() == scratch.size()) {
    // A nested frame's output, handed over whole.
    returnData.swap(scratch);
    return;
  }
  const uint8_t* begin = returnData.data();
  if (output.data() >= begin && output.data() < begin + returnData.size()) {
    // A view of the return data itself: keep the window.
    std::vector<uint8_t> window(output.begin(), output.end());
    returnData.swap(window);
    return;
  }
  returnData.assign(output.begin(), output.end());
}

Error EVMInterpreter::chargeDynamic(const operation& o, Contract& contract, Stack& stack,
                                    Memory& mem, uint64_t& cost) {
  uint64_t memory_size = 0;
  if (o.memorySize != nullptr) {
    const MemSize m = o.memorySize(stack);
    if (m.overflow) return errGasUintOverflow;
    const uint64_t words = toWordSize(m.size);
    // 2^59 words times 32 is 2^64, which would wrap to a size of 0. In the normal case a need of
    // 33 bytes becomes 2 words, so 64 bytes are charged for and grown.
    if (words > UINT64_MAX / 32) return errGasUintOverflow;
    memory_size = words * 32;
  }
  if (o.dynamicGas != nullptr) {
    const GasResult g = o.dynamicGas(*evm_, contract, stack, mem, memory_size);
    // Added before the payment, so a tracer sees the full cost of a step that runs out of gas.
    cost += g.gas;
    if (g.err || !contract.UseGas(g.gas)) return ErrOutOfGas;
  }
  // Memory grows only once the gas for it is paid.
  if (memory_size > 0) mem.Resize(memory_size);
  return {};
}

template <bool kTracing>
Interpreter::Result EVMInterpreter::loop(Contract& contract, Frame& frame, uint64_t pc) {
  Stack& stack = frame.stack;
  Memory& mem = frame.memory;
  const operation* const table = table_->data();
  const bool byzantium = evm_->chainRules().IsByzantium;
  // The step as the tracer sees it.
  uint64_t pc_copy = 0;
  uint64_t gas_copy = 0;
  uint64_t cost = 0;
  bool logged = false;
  OpCode op = STOP;
  Error err;

  for (;;) {
    if (evm_->aborted()) return {};
    if constexpr (kTracing) {
      pc_copy = pc;
      gas_copy = contract.Gas;
      logged = false;
    }
    op = contract.GetOp(pc);
    const operation& o = table[op];
    if (!o.valid) [[unlikely]] {
      err = Errorf("invalid opcode 0x{:x}", op);
      break;
    }
    const size_t len = stack.len();
    if (len < o.minStack) [[unlikely]] {
      err = Errorf("stack underflow ({} <=> {})", len, o.minStack);
      break;
    }
    if (len > o.maxStack) [[unlikely]] {
      err = Errorf("stack limit reached {} ({})", len, o.maxStack);
      break;
    }
    // The depth check above comes first because Back(2), the value of a CALL, must exist before it
    // is read.
    if (readOnly_ && byzantium) [[unlikely]] {
      if (o.writes || (op == CALL && !common::u256::IsZero(stack.Back(2)))) {
        err = errWriteProtection;
        break;
      }
    }
    cost = o.constantGas;
    if (!contract.UseGas(cost)) [[unlikely]] {
      err = ErrOutOfGas;
      break;
    }
    err = chargeDynamic(o, contract, stack, mem, cost);
    if (err) break;
    if constexpr (kTracing) {
      cfg_.Tracer->CaptureState(*evm_, pc_copy, op, gas_copy, cost, mem, stack, contract,
                                evm_->depth, Error());
      logged = true;
    }
    ExecResult r = o.execute(pc, *this, contract, mem, stack);
    if (o.returns) setReturnData(r.output);
    if (r.err) [[unlikely]] {
      err = std::move(r.err);
      break;
    }
    if (o.reverts) return {takeBuffer(r.output), errExecutionReverted};
    if (o.halts) return {takeBuffer(r.output), Error()};
    // A jump has set pc itself; a push has left it on its last immediate byte.
    if (!o.jumps) ++pc;
  }

  if constexpr (kTracing) {
    // If the step was already reported, the error came from its body and goes out as a fault;
    // otherwise this is the first report of the step.
    if (logged) {
      cfg_.Tracer->CaptureFault(*evm_, pc_copy, op, gas_copy, cost, mem, stack, contract,
                                evm_->depth, err);
    } else {
      cfg_.Tracer->CaptureState(*evm_, pc_copy, op, gas_copy, cost, mem, stack, contract,
                                evm_->depth, err);
    }
  }
  return {{}, std::move(err)};
}

// The template's body is visible only here, so both forms are instantiated for callers in other
// files, such as the fast loop's fallback.
template Interpreter::Result EVMInterpreter::loop<false>(Contract&, Frame&, uint64_t);
template Interpreter::Result EVMInterpreter::loop<true>(Contract&, Frame&, uint64_t);

}  // namespace state::core::vm
