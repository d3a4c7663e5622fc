/*
 * Maps the name of a difficulty fixture file to a chain configuration and checks single cases
 * under it. A case is checked by rebuilding the parent header from the JSON fields, running
 * CalcDifficulty and comparing the result. Missing or badly typed fields come back as a message,
 * in the same way as a wrong difficulty, so a caller needs to test only for an empty string.
 */
#include "consensus/ethash/difficulty_fixture.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "consensus/ethash/difficulty.h"
#include "params/networks.h"

namespace state::consensus::ethash {

using common::math::BigInt;
using core::types::Header;

namespace {

// "0x" hex or decimal (difficulty.json is decimal).
std::optional<BigInt> number(const nlohmann::json& t, const char* key) {
  auto it = t.find(key);
  // A bare JSON number is refused like a missing key; only strings are parsed.
  if (it == t.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  // The prefix is cut off before parsing, so "0x20000" is read in base 16 as 131072 and "131072"
  // in base 10 as the same value.
  return BigInt::FromString(hex ? std::string_view(text).substr(2) : std::string_view(text),
                            hex ? 16 : 10);
}

params::ChainConfig onlyFork(std::optional<BigInt> params::ChainConfig::*fork) {
  params::ChainConfig c;
  // A null member pointer leaves the default configuration unchanged, which serves as the Frontier
  // rule.
  if (fork != nullptr) c.*fork = BigInt(0);
  return c;
}

// The network part of a difficulty file's name and the rule it stands for.
struct NamePart {
  std::string_view part;
  params::ChainConfig rule;
};

const std::vector<NamePart>& nameParts() {
  // Never freed or changed after it is built, since DifficultyFileRule hands out pointers to the
  // rules inside it.
  static const auto* v = new std::vector<NamePart>{
      {"EIP2384", onlyFork(&params::ChainConfig::MuirGlacierBlock)},
      {"Constantinople", onlyFork(&params::ChainConfig::ConstantinopleBlock)},
      {"Byzantium", onlyFork(&params::ChainConfig::ByzantiumBlock)},
      {"Homestead", onlyFork(&params::ChainConfig::HomesteadBlock)},
      {"Frontier", onlyFork(nullptr)},
      {"Ropsten", params::TestnetChainConfig()},
      {"MainNetwork", params::MainnetChainConfig()},
      {"CustomMainNetwork", params::MainnetChainConfig()},
  };
  return *v;
}

}  // namespace

const params::ChainConfig* DifficultyFileRule(std::string_view fileName) {
  constexpr std::string_view kPrefix = "difficulty", kSuffix = ".json";
  // The prefix holds no dot, so the two matches cannot overlap. A name that passes has at least 15
  // characters and the length computed below cannot wrap.
  if (!fileName.starts_with(kPrefix) || !fileName.ends_with(kSuffix)) return nullptr;
  const std::string_view rest =
      fileName.substr(kPrefix.size(), fileName.size() - kPrefix.size() - kSuffix.size());
  static const params::ChainConfig& mainnet = params::MainnetChainConfig();
  if (rest.empty()) return &mainnet;
  // Parts match anywhere in the rest of the name. "Homestead_Constantinople" matches two, and 14
  // characters beat 9. On equal lengths the earlier table entry stays, because the comparison is
  // strict.
  const NamePart* best = nullptr;
  for (const NamePart& p : nameParts())
    if (rest.find(p.part) != rest.npos && (best == nullptr || p.part.size() > best->part.size()))
      best = &p;
  return best == nullptr ? nullptr : &best->rule;
}

std::string CheckDifficultyCase(const params::ChainConfig& rule, const nlohmann::json& t) {
  const auto blockNumber = number(t, "currentBlockNumber");
  const auto parentTime = number(t, "parentTimestamp");
  const auto parentDifficulty = number(t, "parentDifficulty");
  const auto time = number(t, "currentTimestamp");
  const auto want = number(t, "currentDifficulty");
  // Must come before the values are dereferenced below.
  if (!blockNumber || !parentTime || !parentDifficulty || !time || !want)
    return "a number field is missing or malformed";
  Header parent;
  // The case names the new block, while CalcDifficulty takes the parent and adds the 1 back to
  // choose the fork.
  parent.Number = *blockNumber - BigInt(1);
  parent.Time = parentTime->Uint64();
  parent.Difficulty = *parentDifficulty;
  auto uncles = t.find("parentUncles");
  if (uncles == t.end() || !uncles->is_string()) return "parentUncles is missing";
  const auto hash = common::FromHex(uncles->get<std::string>());
  // The copy below writes as many bytes as were decoded, so the length has to match the 32-byte
  // hash first.
  if (hash.size() != 32) return "parentUncles is not a hash";
  // The rules only compare this hash with the empty-uncles hash, so it decides between a base of 1
  // and 2 from Byzantium on.
  std::copy(hash.begin(), hash.end(), parent.UncleHash.data());
  const BigInt got = CalcDifficulty(rule, time->Uint64(), parent);
  if (got != *want) return fmt::format("difficulty {}, want {}", got.String(), want->String());
  return {};
}

}  // namespace state::consensus::ethash
