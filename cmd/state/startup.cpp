#include "cmd/state/startup.h"

#include <pthread.h>
#include <signal.h>

#include "accounts/abi/bind/bind.h"
#include "accounts/accounts.h"
#include "accounts/keystore/errors.h"
#include "accounts/scwallet/scwallet.h"
#include "accounts/abi/type.h"
#include "accounts/usbwallet/trezor/init.h"
#include "cmd/state/stateless/replay_metrics.h"
#include "cmd/utils/flags.h"
#include "common/dbutils/preimage_metrics.h"
#include "common/errors/panic.h"
#include "common/math/big.h"
#include "common/mclock/timer.h"
#include "common/pool/chunks.h"
#include "consensus/clique/clique.h"
#include "consensus/ethash/ethash.h"
#include "core/state/intermediate_hashes.h"
#include "core/tx_cacher.h"
#include "core/vm/init.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/bn256/constants.h"
#include "crypto/crypto.h"
#include "crypto/ecies/params.h"
#include "ethdb/codecpool/codecpool.h"
#include "ethdb/remote/remote.h"
#include "ethdb/remote/remotedbserver/server.h"
#include "crypto/secp256k1/secp256k1.h"
#include "eth/config.h"
#include "eth/downloader/downloader.h"
#include "eth/fetcher/fetcher.h"
#include "eth/gasprice/config.h"
#include "eth/tracers/internal/tracers/assets.h"
#include "eth/tracers/tracers.h"
#include "internal/debug/setup.h"
#include "log/logger.h"
#include "metrics/enable.h"
#include "metrics/thread.h"
#include "node/defaults.h"
#include "p2p/discover/v4.h"
#include "p2p/discv5/discv5.h"
#include "p2p/enode/schemes.h"
#include "p2p/nat/nat.h"
#include "p2p/netutil/net.h"
#include "params/init.h"
#include "p2p/init.h"
#include "rpc/rpc.h"
#include "signer/core/signer.h"
#include "trie/init.h"

namespace state::cmd::state {

void Startup(int argc, char** argv) {
  common::errors::InstallTerminateHandler();
  // Threads started during start-up (the meter ticker) inherit the blocked
  // termination signals, so those signals can only ever reach the watchers.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  // In dependency order. Hex error values, the RLP errors, the hasher pool and
  // the store's errors are constants or made on first use, so they need no call.
  common::math::Init();           // shared read-only integers
  common::pool::Init();           // byte-buffer classes, warmed
  crypto::secp256k1::Init();      // curve object and library context
  crypto::Init();                 // group order constants
  crypto::blake2b::Init();        // compression function by processor, digests registered
  crypto::ecies::Init();          // parameter sets
  crypto::bn256::Init();          // alt_bn128 constants, multiplication path
  log::Root();                    // root logger with a discarding handler
  metrics::Startup(argc, argv);   // registries, meter ticker, metrics switch
  common::mclock::SetThreadStarter(metrics::StartThread);  // timer threads like every other
  internal::debug::Startup();     // prepared terminal handler and filter
  internal::debug::SetSourceFiles(SourceFiles());  // what --backtrace may name
  common::dbutils::Startup();     // database counters, once metrics are settled
  ethdb::codecpool::Init();       // idle codec queues and their logger
  ethdb::remote::Init();          // remote client's logger and connection gauge
  trie::Init();                   // trie metrics and the node-hasher pool
  params::Init();                 // chain configurations and protocol values
  core::state::Init();            // intermediate-hashes counters
  core::vm::Init();               // precompile digests and integers, instruction sets, opcode names
  core::Init();                   // sender-recovery workers, one per processor
  consensus::ethash::Init();      // block rewards, difficulty constants
  rpc::Init();                    // subscription-id generator seeded, socket path size
  p2p::enode::Init();             // scheme maps; record errors and node-URL pattern are constants
  p2p::netutil::Init();           // LAN and special-purpose network lists
  p2p::nat::Init();               // the private networks that may hold a NAT-PMP gateway
  p2p::discv5::Init();            // node-database names, traffic meters, packet limits
  p2p::discover::Init();          // discovery v4 header space and neighbours limit
  p2p::Init();                    // traffic meters, peer gauge, node-address file name
  node::Init(argc > 0 ? argv[0] : "");  // program path, data folder, HTTP time-outs
  eth::Init();                    // protocol defaults completed, protocol tables
  eth::downloader::Init();        // downloader metrics (its errors are constants)
  eth::gasprice::Init();          // the oracle's price cap
  eth::tracers::internal::tracers::Init();  // the nine tracer assets by name
  eth::tracers::Init();           // the tracer scripts decompressed, by tracer name
  // The errors of core/bloombits, signer/storage, core/forkid, p2p/dnsdisc
  // (and its two encodings), graphql and the root package are constants.
  consensus::clique::Init();      // vote nonces, uncle hash, difficulties
  signer::core::Init();           // typed-data patterns
  ethdb::remote::remotedbserver::Init();  // the server's logger
  eth::fetcher::Init();           // fetcher metrics
  accounts::Init();               // default derivation root (the wallet errors are constants)
  accounts::scwallet::Init();     // derivation signature hash
  accounts::keystore::Init();     // ErrLocked, scrypt, key-store type, watcher count
  accounts::abi::Init();          // type pattern, integer bounds
  accounts::abi::bind::Init();    // binding name tables, integer patterns, templates
  accounts::usbwallet::trezor::Init();  // hardware-wallet enum tables and registrations
  cmd::utils::Init();             // node flag defaults and help settings
  cmd::state::stateless::Init();  // replay metrics
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace state::cmd::state
