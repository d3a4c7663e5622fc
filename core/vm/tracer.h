// The observer of a traced machine: every step, every call and creation
// frame and every account a call creates. The machine ignores what the
// operations return, so tracing never changes execution.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "common/errors/error.h"
#include "common/types.h"
#include "common/u256/uint256.h"
#include "core/state/interfaces.h"
#include "core/vm/opcodes.h"

namespace state::core::vm {

using common::errors::Error;
using common::u256::Uint256;

class Contract;
class EVM;
class Memory;
class Stack;

// A state tracer too (CaptureAccountRead and CaptureAccountWrite), so any
// machine tracer can observe the intra-block state's account reads and writes.
class Tracer : public core::state::StateTracer {
 public:
  // A call creates its missing callee, or a creation is about to start.
  virtual Error CaptureCreate(const common::Address& creator, const common::Address& creation) = 0;
  // A call or creation frame ends.
  virtual Error CaptureEnd(int depth, std::span<const uint8_t> output, uint64_t gas_used,
                           std::chrono::nanoseconds duration, const Error& err) = 0;
  // A step that was already reported failed.
  virtual Error CaptureFault(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                             const Memory& memory, const Stack& stack, const Contract& contract,
                             int depth, const Error& err) = 0;
  // A call or creation frame starts.
  virtual Error CaptureStart(int depth, const common::Address& from, const common::Address& to,
                             bool create, std::span<const uint8_t> input, uint64_t gas,
                             const Uint256& value) = 0;
  // Before each step executes; once, with the error, for a step that fails
  // before it was reported.
  virtual Error CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                             const Memory& memory, const Stack& stack, const Contract& contract,
                             int depth, const Error& err) = 0;
};

}  // namespace state::core::vm
