/*
 * Enforces the extra-data rule around a configured fork block and moves the drained balances into
 * one refund account. The header check asks InDAOExtraRange first and compares bytes just inside
 * that range. The state change does not look at the configuration, so its caller has to consult
 * IsDAOForkBlock beforehand.
 */
#include "consensus/misc/dao.h"

#include <algorithm>

#include "params/dao.h"

namespace state::consensus::misc {

bool IsDAOForkBlock(const params::ChainConfig& config, const common::math::BigInt& number) {
  return config.DAOForkSupport && config.DAOForkBlock && *config.DAOForkBlock == number;
}

bool InDAOExtraRange(const params::ChainConfig& config, const common::math::BigInt& number) {
  if (!config.DAOForkBlock) return false;
  const common::math::BigInt& fork = *config.DAOForkBlock;
  // The upper bound is exclusive: with the fork at 1920000 and a range of ten, 1920009 is inside
  // and 1920010 is not.
  return number >= fork && number < fork + params::DAOForkExtraRange();
}

common::errors::Error VerifyDAOHeaderExtraData(const params::ChainConfig& config,
                                               const core::types::Header& header) {
  if (!InDAOExtraRange(config, header.Number.value_or(common::math::BigInt()))) return {};
  const std::vector<uint8_t>& extra = params::DAOForkBlockExtra();
  // The four-iterator form also compares lengths, so extra data that merely begins with the mark
  // is not marked.
  const bool marked = std::equal(header.Extra.begin(), header.Extra.end(), extra.begin(),
                                 extra.end());
  if (config.DAOForkSupport) {
    if (!marked) return ErrBadProDAOExtra;
  } else if (marked) {
    return ErrBadNoDAOExtra;
  }
  return {};
}

void ApplyDAOHardFork(core::state::IntraBlockState& statedb) {
  const common::Address& refund = params::DAORefundContract();
  if (!statedb.Exist(refund)) statedb.CreateAccount(refund, false);
  static const common::math::BigInt zero;
  for (const common::Address& addr : params::DAODrainList()) {
    // A copy: the balance reference may not survive the credit below.
    const common::math::BigInt balance = statedb.GetBalance(addr);
    statedb.AddBalance(refund, balance);
    statedb.SetBalance(addr, zero);
  }
}

}  // namespace state::consensus::misc
