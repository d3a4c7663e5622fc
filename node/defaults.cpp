/*
 * Fills DefaultConfig in two steps: fixed values during static initialization, then, in Init,
 * those that depend on the environment or on other packages' start-up.
 */
#include "node/defaults.h"

#include "internal/debug/expand_home.h"
#include "p2p/nat/nat.h"

namespace state::node {

Config DefaultConfig = [] {
  Config c;
  c.HTTPPort = DefaultHTTPPort;
  c.HTTPModules = {"net", "web3"};
  c.HTTPVirtualHosts = {"localhost"};
  c.WSPort = DefaultWSPort;
  c.WSModules = {"net", "web3"};
  c.GraphQLPort = DefaultGraphQLPort;
  c.GraphQLVirtualHosts = {"localhost"};
  c.P2P.ListenAddr = ":30303";
  c.P2P.MaxPeers = 50;
  return c;
}();

std::string homeDir() { return internal::debug::HomeDir(); }

std::string DefaultDataDir() {
  std::string home = homeDir();
  // An empty result means that there is no data folder, and NodeKey then makes a key that it does
  // not save.
  if (home.empty()) return {};
  return JoinPath({home, ".ethereum"});
}

void Init(std::string_view programPath) {
  SetProgramPath(programPath);
  DefaultConfig.DataDir = DefaultDataDir();
  DefaultConfig.HTTPTimeouts = rpc::DefaultHTTPTimeouts;
  DefaultConfig.P2P.NAT = p2p::nat::Any();  // discovers on first use; nothing is sent now
}

}  // namespace state::node
