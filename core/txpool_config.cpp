/*
 * Defines the one default settings object; the chrono literals give its two durations, which
 * convert to nanoseconds without loss.
 */
#include "core/txpool_config.h"

namespace state::core {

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

}  // namespace state::core
