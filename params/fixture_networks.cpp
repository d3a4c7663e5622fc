/*
 * Builds a table of chain configurations on the first request and answers lookups by name from it.
 * A mask of fork bits becomes a configuration with those forks at block 0, and the table's
 * constructor adjusts some of these before registering them. Both public functions reach the one
 * table through Get, and nothing changes it afterwards.
 */
#include "params/fixture_networks.h"

#include <initializer_list>
#include <map>
#include <string>

#include "common/errors/quote.h"

namespace state::params {

namespace {

enum Fork : unsigned {
  kHomestead = 1u << 0,
  kEIP150 = 1u << 1,
  kEIP155 = 1u << 2,
  kEIP158 = 1u << 3,
  kByzantium = 1u << 4,
  kConstantinople = 1u << 5,
  kPetersburg = 1u << 6,
  kIstanbul = 1u << 7,
};

// Each set contains the one before it: 15, then 31, then 127.
constexpr unsigned kEIP158Set = kHomestead | kEIP150 | kEIP155 | kEIP158;
constexpr unsigned kByzantiumSet = kEIP158Set | kByzantium;
constexpr unsigned kPetersburgSet = kByzantiumSet | kConstantinople | kPetersburg;

// The forks in force from block 0.
ChainConfig FromGenesis(unsigned forks) {
  ChainConfig c;
  c.ChainID = BigInt(1);
  c.Ethash = EthashConfig{};
  // A fork without its bit keeps an empty optional, which means not scheduled.
  auto set = [&](Fork f, std::optional<BigInt>& block) {
    if (forks & f) block = BigInt(0);
  };
  set(kHomestead, c.HomesteadBlock);
  set(kEIP150, c.EIP150Block);
  set(kEIP155, c.EIP155Block);
  set(kEIP158, c.EIP158Block);
  set(kByzantium, c.ByzantiumBlock);
  set(kConstantinople, c.ConstantinopleBlock);
  set(kPetersburg, c.PetersburgBlock);
  set(kIstanbul, c.IstanbulBlock);
  return c;
}

struct Networks {
  std::vector<std::string_view> names;
  std::map<std::string_view, ChainConfig> configs;

  // Keeps only a view of the name, so the characters must outlive the table, as string literals
  // do. A repeated name would be listed twice, while emplace keeps the first configuration.
  void Add(std::string_view name, ChainConfig c) {
    names.push_back(name);
    configs.emplace(name, std::move(c));
  }

  Networks() {
    const BigInt five(5);
    Add("Frontier", FromGenesis(0));
    Add("Homestead", FromGenesis(kHomestead));
    Add("EIP150", FromGenesis(kHomestead | kEIP150));
    Add("EIP158", FromGenesis(kEIP158Set));
    Add("Byzantium", FromGenesis(kByzantiumSet));
    ChainConfig constantinople = FromGenesis(kByzantiumSet | kConstantinople);
    // The mask can only place a fork at block 0, so this later block is assigned afterwards.
    constantinople.PetersburgBlock = *BigInt::FromString("1000000000000000000", 10);
    Add("Constantinople", std::move(constantinople));
    Add("ConstantinopleFix", FromGenesis(kPetersburgSet));
    Add("Istanbul", FromGenesis(kPetersburgSet | kIstanbul));

    // The transition networks: forks from genesis, then more at block 5.
    using Block = std::optional<BigInt> ChainConfig::*;
    // With kHomestead and EIP150Block, Homestead is at 0 and EIP150 at 5, so block 4 still runs
    // without EIP150.
    auto at5 = [&](unsigned forks, std::initializer_list<Block> later) {
      ChainConfig c = FromGenesis(forks);
      for (Block b : later) c.*b = five;
      return c;
    };
    Add("FrontierToHomesteadAt5", at5(0, {&ChainConfig::HomesteadBlock}));
    Add("HomesteadToEIP150At5", at5(kHomestead, {&ChainConfig::EIP150Block}));
    ChainConfig dao = at5(kHomestead, {&ChainConfig::DAOForkBlock});
    // at5 sets only block numbers, so this flag needs its own step.
    dao.DAOForkSupport = true;
    Add("HomesteadToDaoAt5", std::move(dao));
    Add("EIP158ToByzantiumAt5", at5(kEIP158Set, {&ChainConfig::ByzantiumBlock}));
    Add("ByzantiumToConstantinopleFixAt5",
        at5(kByzantiumSet, {&ChainConfig::ConstantinopleBlock, &ChainConfig::PetersburgBlock}));
  }
};

const Networks& Get() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build one table.
  static const Networks* n = new Networks();
  return *n;
}

}  // namespace

std::pair<const ChainConfig*, Error> FixtureNetwork(std::string_view name) {
  const Networks& n = Get();
  auto it = n.configs.find(name);
  if (it == n.configs.end()) {
    return {nullptr,
            common::errors::Errorf("unknown fixture network {}", common::errors::Quote(name))};
  }
  return {&it->second, Error()};
}

const std::vector<std::string_view>& FixtureNetworkNames() { return Get().names; }

}  // namespace state::params
