#include "consensus/ethash/difficulty_fixture.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>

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
  if (it == t.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  return BigInt::FromString(hex ? std::string_view(text).substr(2) : std::string_view(text),
                            hex ? 16 : 10);
}

params::ChainConfig onlyFork(std::optional<BigInt> params::ChainConfig::*fork) {
  params::ChainConfig c;
  if (fork != nullptr) c.*fork = BigInt(0);
  return c;
}

const std::map<std::string, params::ChainConfig>& rules() {
  static const auto* m = new std::map<std::string, params::ChainConfig>{
      {"difficulty.json", params::MainnetChainConfig()},
      {"difficultyMainNetwork.json", params::MainnetChainConfig()},
      {"difficultyRopsten.json", params::TestnetChainConfig()},
      {"difficultyFrontier.json", onlyFork(nullptr)},
      {"difficultyHomestead.json", onlyFork(&params::ChainConfig::HomesteadBlock)},
      {"difficultyByzantium.json", onlyFork(&params::ChainConfig::ByzantiumBlock)},
      {"difficultyConstantinople.json", onlyFork(&params::ChainConfig::ConstantinopleBlock)},
      {"difficultyEIP2384_random.json", onlyFork(&params::ChainConfig::MuirGlacierBlock)},
  };
  return *m;
}

}  // namespace

const params::ChainConfig* DifficultyFileRule(const std::string& fileName) {
  auto it = rules().find(fileName);
  return it == rules().end() ? nullptr : &it->second;
}

size_t DifficultyFileRules() { return rules().size(); }

std::string CheckDifficultyCase(const params::ChainConfig& rule, const nlohmann::json& t) {
  const auto blockNumber = number(t, "currentBlockNumber");
  const auto parentTime = number(t, "parentTimestamp");
  const auto parentDifficulty = number(t, "parentDifficulty");
  const auto time = number(t, "currentTimestamp");
  const auto want = number(t, "currentDifficulty");
  if (!blockNumber || !parentTime || !parentDifficulty || !time || !want)
    return "a number field is missing or malformed";
  Header parent;
  parent.Number = *blockNumber - BigInt(1);
  parent.Time = parentTime->Uint64();
  parent.Difficulty = *parentDifficulty;
  auto uncles = t.find("parentUncles");
  if (uncles == t.end() || !uncles->is_string()) return "parentUncles is missing";
  const auto hash = common::FromHex(uncles->get<std::string>());
  if (hash.size() != 32) return "parentUncles is not a hash";
  std::copy(hash.begin(), hash.end(), parent.UncleHash.data());
  const BigInt got = CalcDifficulty(rule, time->Uint64(), parent);
  if (got != *want) return fmt::format("difficulty {}, want {}", got.String(), want->String());
  return {};
}

}  // namespace state::consensus::ethash
