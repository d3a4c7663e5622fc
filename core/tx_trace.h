// The written form of a traced transaction: one StructLogRes per executed
// step, as the trace files hold them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/error.h"
#include "core/vm/logger.h"

namespace state::core {

struct StructLogRes {
  uint64_t Pc = 0;
  std::string Op;
  uint64_t Gas = 0;
  uint64_t GasCost = 0;
  int Depth = 0;
  common::errors::Error Error;
  std::optional<std::vector<std::string>> Stack;
  std::optional<std::vector<std::string>> Memory;
  std::optional<std::map<std::string, std::string>> Storage;

  // Keys "pc", "op", "gas", "gasCost", "depth", "error", "stack", "memory",
  // "storage" in that order, absent ones left out; an error is written as an
  // object with no members.
  std::string MarshalJSON() const;
};

// One entry per step, in order. Stack words, memory words (whole 32-byte
// words only) and storage keys and values are 64 hex digits; memory and
// storage count as absent when the step captured none.
std::vector<StructLogRes> FormatLogs(const std::vector<vm::StructLog>& logs);

// The JSON array of the entries, then a newline.
std::string MarshalStructLogs(const std::vector<StructLogRes>& logs);

}  // namespace state::core
