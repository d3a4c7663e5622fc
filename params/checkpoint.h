// Trusted checkpoints of a chain section and the on-chain checkpoint oracle
// configuration, with their JSON forms.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "common/types.h"

namespace state::params {

// One section of the chain: its index and three root hashes.
struct TrustedCheckpoint {
  uint64_t SectionIndex = 0;  // "sectionIndex"
  common::Hash SectionHead;   // "sectionHead"
  common::Hash CHTRoot;       // "chtRoot"
  common::Hash BloomRoot;     // "bloomRoot"

  // Keccak-256 of the index as 8 bytes big-endian followed by the three hashes.
  common::Hash Hash() const;
  // True when any one of the three hashes is all zero.
  bool Empty() const;
  // For an empty checkpoint: hash is all zero; otherwise hash equals Hash().
  bool HashEqual(const common::Hash& hash) const;

  friend bool operator==(const TrustedCheckpoint&, const TrustedCheckpoint&) = default;
};

// The checkpoint oracle contract of a network and its signers.
struct CheckpointOracleConfig {
  common::Address Address;               // "address"
  std::vector<common::Address> Signers;  // "signers"
  uint64_t Threshold = 0;                // "threshold": approvals needed

  friend bool operator==(const CheckpointOracleConfig&, const CheckpointOracleConfig&) = default;
};

// nlohmann-json hooks; from_json throws hexutil::JSONError or a nlohmann-json
// type error on a malformed value.
void to_json(nlohmann::json& j, const TrustedCheckpoint& c);
void from_json(const nlohmann::json& j, TrustedCheckpoint& c);
void to_json(nlohmann::json& j, const CheckpointOracleConfig& c);
void from_json(const nlohmann::json& j, CheckpointOracleConfig& c);

}  // namespace state::params
