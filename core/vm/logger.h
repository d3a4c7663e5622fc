// StructLogger: the machine's one tracer. It records every executed step
// with optional copies of memory, stack and the storage values written so
// far, and keeps the output and error of the top frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "common/u256/uint256.h"
#include "core/vm/opcodes.h"
#include "core/vm/tracer.h"

namespace state::core::vm {

struct LogConfig {
  bool DisableMemory = false;
  bool DisableStack = false;
  bool DisableStorage = false;
  bool Debug = false;  // print the top frame's output when it ends
  int Limit = 0;       // most steps recorded; 0: no limit
};

// Slot key to value of one account.
class Storage : public std::unordered_map<common::Hash, common::Hash> {
 public:
  Storage Copy() const { return *this; }
};

// One executed step.
struct StructLog {
  uint64_t Pc = 0;
  OpCode Op = 0;
  uint64_t Gas = 0;      // before the step
  uint64_t GasCost = 0;  // constant plus dynamic cost
  std::vector<uint8_t> Memory;
  int64_t MemorySize = 0;  // the real length, also when Memory is not copied
  // Bottom first; nullopt when no copy was made (written as null).
  std::optional<std::vector<Uint256>> Stack;
  vm::Storage Storage;  // not written to JSON
  int Depth = 0;
  uint64_t RefundCounter = 0;
  Error Err;  // not written to JSON

  // The opcode's name, or "Missing opcode 0x%x".
  std::string OpName() const;
  // The error's text, empty when none.
  std::string ErrorString() const;
  // "pc", "op", "gas", "gasCost", "memory", "memSize", "stack", "depth",
  // "refund", "opName", "error", in that order.
  std::string MarshalJSON() const;
  // Reads the keys MarshalJSON writes but "opName" and "error"; absent keys
  // leave their field as it was; "gas", "gasCost" and stack entries take hex
  // or decimal text. On any error nothing is changed.
  Error UnmarshalJSON(std::string_view input);
};

class StructLogger final : public Tracer {
 public:
  explicit StructLogger(const LogConfig& cfg = {}) : cfg_(cfg) {}

  vm::Error CaptureAccountRead(const common::Address&) override { return {}; }
  vm::Error CaptureAccountWrite(const common::Address&) override { return {}; }
  vm::Error CaptureCreate(const common::Address&, const common::Address&) override { return {}; }
  vm::Error CaptureEnd(int depth, std::span<const uint8_t> output, uint64_t gas_used,
                   std::chrono::nanoseconds duration, const vm::Error& err) override;
  vm::Error CaptureFault(EVM&, uint64_t, OpCode, uint64_t, uint64_t, const vm::Memory&,
                     const vm::Stack&, const Contract&, int, const vm::Error&) override {
    return {};
  }
  vm::Error CaptureStart(int, const common::Address&, const common::Address&, bool,
                     std::span<const uint8_t>, uint64_t, const Uint256&) override {
    return {};
  }
  // At the limit returns ErrTraceLimitReached and records nothing.
  vm::Error CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                     const vm::Memory& memory, const vm::Stack& stack, const Contract& contract,
                     int depth, const vm::Error& err) override;

  const std::vector<StructLog>& StructLogs() const { return logs_; }
  const vm::Error& Error() const { return err_; }
  const std::vector<uint8_t>& Output() const { return output_; }

 private:
  LogConfig cfg_;
  std::vector<StructLog> logs_;
  std::unordered_map<common::Address, vm::Storage> changedValues_;
  std::vector<uint8_t> output_;
  vm::Error err_;
};

inline std::unique_ptr<StructLogger> NewStructLogger(const LogConfig* cfg = nullptr) {
  return std::make_unique<StructLogger>(cfg ? *cfg : LogConfig{});
}

}  // namespace state::core::vm
