/*
 * Hashes and compares trusted checkpoints, and converts them and the oracle configuration to and
 * from JSON. HashEqual builds on Empty and Hash, so an incomplete checkpoint matches nothing but
 * the zero hash. Both readers fill a fresh local record and assign it at the end, which leaves the
 * target as it was when a value throws; a missing key gives the field's default, not the target's
 * old value.
 */
#include "params/checkpoint.h"

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/hexutil/json.h"
#include "crypto/keccak/keccak.h"

namespace state::params {

namespace {

// nlohmann-json converts floats and negative numbers to uint64_t silently.
uint64_t Uint64(const nlohmann::json& j, std::string_view key) {
  if (!j.is_number_unsigned()) {
    throw common::hexutil::JSONError(
        common::errors::Errorf("\"{}\": cannot read a {} as an unsigned 64-bit integer", key,
                               std::string_view(j.type_name())));
  }
  return j.get<uint64_t>();
}

}  // namespace

common::Hash TrustedCheckpoint::Hash() const {
  // With 32-byte hashes this is 104 bytes, and the four writes below fill all of them, so the
  // buffer needs no initial value.
  std::array<uint8_t, 8 + 3 * common::kHashLength> buf;
  // The most significant byte goes first: for 0x0102030405060708, i = 0 shifts by 56 and stores 1,
  // while i = 7 shifts by 0 and stores 8.
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<uint8_t>(SectionIndex >> (56 - 8 * i));
  std::memcpy(buf.data() + 8, SectionHead.data(), common::kHashLength);
  std::memcpy(buf.data() + 8 + common::kHashLength, CHTRoot.data(), common::kHashLength);
  std::memcpy(buf.data() + 8 + 2 * common::kHashLength, BloomRoot.data(), common::kHashLength);
  return common::Hash(crypto::keccak::Keccak256(buf));
}

bool TrustedCheckpoint::Empty() const {
  const common::Hash zero;
  return SectionHead == zero || CHTRoot == zero || BloomRoot == zero;
}

bool TrustedCheckpoint::HashEqual(const common::Hash& hash) const {
  // Hash() of a checkpoint with a zero field is still an ordinary digest, so this case must be
  // settled before the digests are compared.
  if (Empty()) return hash == common::Hash();
  return Hash() == hash;
}

void to_json(nlohmann::json& j, const TrustedCheckpoint& c) {
  j = nlohmann::json{{"sectionIndex", c.SectionIndex},
                     {"sectionHead", c.SectionHead},
                     {"chtRoot", c.CHTRoot},
                     {"bloomRoot", c.BloomRoot}};
}

void from_json(const nlohmann::json& j, TrustedCheckpoint& c) {
  TrustedCheckpoint out;
  if (auto it = j.find("sectionIndex"); it != j.end())
    out.SectionIndex = Uint64(*it, "sectionIndex");
  if (auto it = j.find("sectionHead"); it != j.end()) out.SectionHead = it->get<common::Hash>();
  if (auto it = j.find("chtRoot"); it != j.end()) out.CHTRoot = it->get<common::Hash>();
  if (auto it = j.find("bloomRoot"); it != j.end()) out.BloomRoot = it->get<common::Hash>();
  c = out;
}

void to_json(nlohmann::json& j, const CheckpointOracleConfig& c) {
  j = nlohmann::json{{"address", c.Address}, {"signers", c.Signers}, {"threshold", c.Threshold}};
}

void from_json(const nlohmann::json& j, CheckpointOracleConfig& c) {
  CheckpointOracleConfig out;
  if (auto it = j.find("address"); it != j.end()) out.Address = it->get<common::Address>();
  if (auto it = j.find("signers"); it != j.end()) {
    out.Signers = it->get<std::vector<common::Address>>();
  }
  if (auto it = j.find("threshold"); it != j.end()) out.Threshold = Uint64(*it, "threshold");
  c = std::move(out);
}

}  // namespace state::params
