/*
 * Turns the steps recorded by the virtual machine into printable entries and writes those as JSON.
 * FormatLogs changes the captured words to hex text, and both writers then go through ToJSON, so
 * an entry printed alone and one inside the array have the same form.
 */
#include "core/tx_trace.h"

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/u256/convert.h"

namespace state::core {

namespace {

nlohmann::ordered_json ToJSON(const StructLogRes& r) {
  nlohmann::ordered_json j;
  j["pc"] = r.Pc;
  j["op"] = r.Op;
  j["gas"] = r.Gas;
  j["gasCost"] = r.GasCost;
  j["depth"] = r.Depth;
  // The machine's errors carry no fields to show.
  if (r.Error) j["error"] = nlohmann::ordered_json::object();
  if (r.Stack) j["stack"] = *r.Stack;
  if (r.Memory) j["memory"] = *r.Memory;
  if (r.Storage) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    for (const auto& [k, v] : *r.Storage) s[k] = v;
    j["storage"] = std::move(s);
  }
  return j;
}

}  // namespace

std::string StructLogRes::MarshalJSON() const { return ToJSON(*this).dump(); }

std::vector<StructLogRes> FormatLogs(const std::vector<vm::StructLog>& logs) {
  std::vector<StructLogRes> out;
  out.reserve(logs.size());
  for (const vm::StructLog& l : logs) {
    StructLogRes r;
    r.Pc = l.Pc;
    r.Op = vm::String(l.Op);
    r.Gas = l.Gas;
    r.GasCost = l.GasCost;
    r.Depth = l.Depth;
    r.Error = l.Err;
    // A captured but empty stack stays present and prints as [], unlike empty memory or storage.
    if (l.Stack) {
      auto& stack = r.Stack.emplace();
      stack.reserve(l.Stack->size());
      for (const auto& w : *l.Stack) stack.push_back(common::Bytes2Hex(common::u256::ToHash(w).View()));
    }
    if (!l.Memory.empty()) {
      auto& memory = r.Memory.emplace();
      const std::span<const uint8_t> m(l.Memory);
      // The bound i + 32 drops a partial last word: 40 bytes give one word, 10 bytes a present but
      // empty list.
      for (size_t i = 0; i + 32 <= m.size(); i += 32) memory.push_back(common::Bytes2Hex(m.subspan(i, 32)));
    }
    if (!l.Storage.empty()) {
      auto& storage = r.Storage.emplace();
      for (const auto& [k, v] : l.Storage) storage[common::Bytes2Hex(k.View())] = common::Bytes2Hex(v.View());
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string MarshalStructLogs(const std::vector<StructLogRes>& logs) {
  // Made an array up front so that no entries print as [] and not as null.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& r : logs) a.push_back(ToJSON(r));
  return a.dump() + "\n";
}

}  // namespace state::core
