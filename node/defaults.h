// The node package's defaults and fixed values: the default configuration,
// the RPC ports, the default data folder, the package's errors, and its
// start-up.
#pragma once

#include <array>
#include <string>

#include "common/errors/error.h"
#include "node/config.h"

namespace state::node {

using common::errors::FixedError;

inline constexpr int DefaultHTTPPort = 8545;
inline constexpr int DefaultWSPort = 8546;
inline constexpr int DefaultGraphQLPort = 8547;

inline constexpr FixedError ErrDatadirUsed{"datadir already used by another process"};
inline constexpr FixedError ErrNodeStopped{"node not started"};
inline constexpr FixedError ErrNodeRunning{"node already running"};
inline constexpr FixedError ErrServiceUnknown{"unknown service"};

// The system error numbers that mean another process holds the data
// folder's lock.
inline constexpr std::array<int, 3> datadirInUseErrnos{11, 32, 35};

// The user's home folder: $HOME when not empty, else the user database's
// entry for the current user, else "". Not cleaned.
std::string homeDir();

// homeDir() joined with ".ethereum" ("/root/" gives "/root/.ethereum"), or ""
// when no home is known.
std::string DefaultDataDir();

// Ports 8545, 8546 and 8547; HTTP and GraphQL virtual hosts "localhost";
// HTTP and WebSocket modules "net" and "web3"; 50 peers, listening on
// ":30303"; everything else zero or empty. Init sets DataDir
// (DefaultDataDir), HTTPTimeouts (rpc::DefaultHTTPTimeouts) and P2P.NAT (a
// new p2p::nat::Any() wrapper). Written only by start-up.
extern Config DefaultConfig;

// Start-up, after rpc: keeps programPath (argv[0]) for Config::name and
// completes DefaultConfig from the environment of this moment.
void Init(std::string_view programPath);

}  // namespace state::node
