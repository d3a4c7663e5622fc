// The networks of the shared conformance fixtures as chain configurations,
// for tests and the conformance runner (library params_fixture_networks; the
// tool never links it).
//
// Names are the fixtures' "network" values and the fork keys of the state and
// transaction tests: "Frontier", "Homestead", "EIP150", "EIP158",
// "Byzantium", "Constantinople", "ConstantinopleFix", "Istanbul", and the
// transition networks "FrontierToHomesteadAt5", "HomesteadToEIP150At5",
// "HomesteadToDaoAt5", "EIP158ToByzantiumAt5",
// "ByzantiumToConstantinopleFixAt5". Every configuration has chain id 1, no
// EIP-2027 block and the proof-of-work engine; a fork that the network does
// not name is not scheduled. "Constantinople" sets Petersburg at 10^18, a
// block never reached, so that its EIP-1283 gas rules hold.
//
//   auto [config, err] = params::FixtureNetwork("Istanbul");
//   ASSERT_FALSE(err) << err;            // an unknown name is an error
//   params::Rules rules = config->Rules(blockNumber);
//
// The configurations are built on first use and never destroyed; the
// pointers stay valid for the whole run and may be read from any thread.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "params/config.h"

namespace state::params {

// The configuration of a fixture network, or nullptr and an error naming it.
std::pair<const ChainConfig*, Error> FixtureNetwork(std::string_view name);

// Every name FixtureNetwork knows, in the order above.
const std::vector<std::string_view>& FixtureNetworkNames();

}  // namespace state::params
