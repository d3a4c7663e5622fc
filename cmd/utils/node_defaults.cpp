/*
 * Supplies the default values that other code copies: the transaction pool settings, the data
 * folder and the protocol service's configuration. EthDefaultConfig takes over DefaultTxPoolConfig
 * and adds the values that need an allocation or the home folder.
 */
#include "cmd/utils/node_defaults.h"

#include "cmd/utils/customflags.h"
#include "internal/debug/expand_home.h"

namespace state::cmd::utils {

using namespace std::chrono_literals;

const TxPoolConfig DefaultTxPoolConfig{
    .Locals = {},
    .NoLocals = false,
    .Journal = "transactions.rlp",
    .Rejournal = 1h,
    .PriceLimit = 1,
    .PriceBump = 10,
    .AccountSlots = 16,
    .GlobalSlots = 4096,
    .AccountQueue = 64,
    .GlobalQueue = 1024,
    .Lifetime = 3h,
};

std::string StorageMode::ToString() const {
  std::string s;
  if (History) s += 'h';
  if (Preimages) s += 'p';
  if (Receipts) s += 'r';
  if (TxIndex) s += 't';
  return s;
}

std::string DefaultDataDir() {
  std::string home = homeDir();
  if (home.empty()) return {};
  return internal::debug::CleanPath(home + "/.ethereum");
}

const EthDefaults& EthDefaultConfig() {
  // The static's initialiser runs once, even when several threads make the first call. The object
  // is never deleted, so the returned reference stays valid until the process ends.
  static const EthDefaults* cfg = [] {
    auto* c = new EthDefaults();
    c->TxPool = DefaultTxPoolConfig;
    c->Miner.GasPrice = std::make_shared<common::math::BigInt>(1000000000);
    // Unlike the data folder, an unknown home gives the relative ".ethash".
    std::string home = homeDir();
    c->Ethash.DatasetDir =
        home.empty() ? ".ethash" : internal::debug::CleanPath(home + "/.ethash");
    return c;
  }();
  return *cfg;
}

}  // namespace state::cmd::utils
