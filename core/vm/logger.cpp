/*
 * Records executed steps as StructLog entries and converts such an entry to JSON and back.
 * CaptureState appends to logs_ and keeps the storage values written so far per contract address,
 * so that a step can carry a snapshot of them; CaptureEnd keeps the result of the top frame. The
 * two JSON methods have to agree on forms: gas, gasCost and stack words travel as strings, while
 * pc, op, memSize, depth and refund are JSON numbers.
 */
#include "core/vm/logger.h"

#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "common/hexutil/bytes.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"
#include "common/math/big.h"
#include "common/math/integer.h"
#include "common/u256/convert.h"
#include "common/u256/format.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/evm.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"

namespace state::core::vm {

namespace {

constexpr OpCode kSstore = 0x55;

// The length returned by FormatHex decides how much of the buffer is used, so no terminator is
// needed.
std::string HexWord(const Uint256& v) {
  char digits[common::u256::kMaxHexDigits];
  const size_t n = common::u256::FormatHex(v, digits);
  std::string out = "0x";
  out.append(digits, n);
  return out;
}

Error FieldError(std::string_view key, const Error& err) {
  return common::errors::Errorf("{}: {}", key, err);
}

}  // namespace

std::string StructLog::OpName() const { return String(Op); }

std::string StructLog::ErrorString() const { return Err ? Err.Message() : std::string(); }

std::string StructLog::MarshalJSON() const {
  // An ordered_json keeps insertion order; the plain json type would sort the keys.
  nlohmann::ordered_json j;
  j["pc"] = Pc;
  j["op"] = Op;
  j["gas"] = common::hexutil::EncodeUint64(Gas);
  j["gasCost"] = common::hexutil::EncodeUint64(GasCost);
  j["memory"] = common::hexutil::Encode(Memory);
  j["memSize"] = MemorySize;
  if (Stack) {
    nlohmann::ordered_json s = nlohmann::ordered_json::array();
    for (const Uint256& v : *Stack) s.push_back(HexWord(v));
    j["stack"] = std::move(s);
  } else {
    // Null means that no copy was made, while an empty stack that was copied is written as [].
    j["stack"] = nullptr;
  }
  j["depth"] = Depth;
  j["refund"] = RefundCounter;
  j["opName"] = OpName();
  j["error"] = ErrorString();
  return j.dump();
}

Error StructLog::UnmarshalJSON(std::string_view input) {
  nlohmann::json j = nlohmann::json::parse(input, nullptr, false);
  if (j.is_discarded()) return common::errors::New("invalid JSON document");
  if (!j.is_object()) return common::errors::New("a step is a JSON object");
  // Fields are read into a copy that replaces *this only at the end, so a failure halfway, say at
  // "refund", leaves the earlier fields unchanged too.
  StructLog out = *this;
  try {
    // Null counts as absent, so "stack": null keeps the present stack instead of clearing it.
    auto present = [&](const char* key) -> const nlohmann::json* {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) return nullptr;
      return &*it;
    };
    auto lenient64 = [&](const char* key, uint64_t& field) -> Error {
      const nlohmann::json* v = present(key);
      if (!v) return {};
      if (!v->is_string()) return common::errors::Errorf("{}: not a JSON string", key);
      common::math::HexOrDecimal64 n;
      if (Error err = n.UnmarshalText(v->get_ref<const std::string&>())) return FieldError(key, err);
      field = n.value;
      return {};
    };
    // nlohmann-json converts between number kinds silently; a step's
    // numbers must fit their fields exactly.
    auto whole = [&](const char* key, auto& field, int64_t lo, uint64_t hi) -> Error {
      const nlohmann::json* v = present(key);
      if (!v) return {};
      // The parser stores non-negative integers as unsigned and negative ones as signed, so each
      // kind gets its own bound. For "op", 255 passes and 256 is refused instead of being cut to
      // 0. Fractions such as 1.0 match neither branch.
      if (v->is_number_unsigned() && v->get<uint64_t>() <= hi) {
        field = static_cast<std::remove_reference_t<decltype(field)>>(v->get<uint64_t>());
        return {};
      }
      // An unsigned value above hi must not come through here, since converting it to int64_t
      // could wrap it into the range.
      if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() >= lo) {
        field = static_cast<std::remove_reference_t<decltype(field)>>(v->get<int64_t>());
        return {};
      }
      return common::errors::Errorf("{}: not a number in range", key);
    };
    constexpr uint64_t kMax64 = UINT64_MAX;
    if (Error err = whole("pc", out.Pc, 0, kMax64)) return err;
    if (Error err = whole("op", out.Op, 0, 0xff)) return err;
    if (Error err = lenient64("gas", out.Gas)) return err;
    if (Error err = lenient64("gasCost", out.GasCost)) return err;
    if (const auto* v = present("memory")) out.Memory = v->get<common::hexutil::Bytes>();
    if (Error err = whole("memSize", out.MemorySize, INT64_MIN, INT64_MAX)) return err;
    if (const auto* v = present("stack")) {
      if (!v->is_array()) return common::errors::New("stack: not a JSON array");
      std::vector<Uint256> stack;
      stack.reserve(v->size());
      for (const auto& e : *v) {
        if (!e.is_string()) return common::errors::New("stack: entry not a JSON string");
        common::math::HexOrDecimal256 n;
        if (Error err = n.UnmarshalText(e.get_ref<const std::string&>())) {
          return FieldError("stack", err);
        }
        // The text form allows a sign, but a stack word is unsigned.
        if (n.value->Sign() < 0) return common::errors::New("stack: negative entry");
        stack.push_back(common::u256::FromBig(*n.value));
      }
      out.Stack = std::move(stack);
    }
    if (Error err = whole("depth", out.Depth, INT_MIN, INT_MAX)) return err;
    if (Error err = whole("refund", out.RefundCounter, 0, kMax64)) return err;
  } catch (const common::hexutil::JSONError& e) {
    // Conversions such as the one for "memory" report failure by throwing, while callers expect an
    // Error, so both kinds of exception are turned into one here.
    return e.error();
  } catch (const nlohmann::json::exception& e) {
    return common::errors::New(e.what());
  }
  *this = std::move(out);
  return {};
}

Error StructLogger::CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                                 const vm::Memory& memory, const vm::Stack& stack,
                                 const Contract& contract, int depth, const vm::Error& err) {
  // Checked before anything is touched: with Limit 2 the third call returns the error and leaves
  // both logs_ and changedValues_ as they were.
  if (cfg_.Limit != 0 && static_cast<int64_t>(logs_.size()) >= cfg_.Limit) {
    return ErrTraceLimitReached;
  }
  vm::Storage& changed = changedValues_[contract.Address()];
  // Recorded before the store runs, so its own step already shows the value.
  if (op == kSstore && stack.Len() >= 2) {
    // The top item is the slot key and the one below it the value. With fewer than two items there
    // is nothing to read, hence the length check.
    changed[common::u256::ToHash(stack.Back(0))] = common::u256::ToHash(stack.Back(1));
  }
  StructLog log;
  log.Pc = pc;
  log.Op = op;
  log.Gas = gas;
  log.GasCost = cost;
  if (!cfg_.DisableMemory) log.Memory.assign(memory.Data().begin(), memory.Data().end());
  log.MemorySize = static_cast<int64_t>(memory.Len());
  // emplace engages the optional even for an empty stack, which keeps it distinct from a disabled
  // copy.
  if (!cfg_.DisableStack) log.Stack.emplace(stack.Data().begin(), stack.Data().end());
  // A copy, because later stores go on changing this map and must not alter steps already
  // recorded.
  if (!cfg_.DisableStorage) log.Storage = changed.Copy();
  log.Depth = depth;
  log.RefundCounter = env.state().GetRefund();
  log.Err = err;
  logs_.push_back(std::move(log));
  return {};
}

vm::Error StructLogger::CaptureEnd(int depth, std::span<const uint8_t> output, uint64_t,
                                   std::chrono::nanoseconds, const vm::Error& err) {
  // Nested frames end here as well; skipping them keeps their output and error from standing in
  // for the top frame's.
  if (depth != 0) return {};
  // The span is only a view of the frame's output, so the bytes are copied to outlive the call.
  output_.assign(output.begin(), output.end());
  err_ = err;
  if (cfg_.Debug) {
    std::fputs((common::hexutil::Encode(output) + "\n").c_str(), stdout);
    if (err) std::fputs(fmt::format(" error: {}\n", err).c_str(), stdout);
  }
  return {};
}

}  // namespace state::core::vm
