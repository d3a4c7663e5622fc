/*
 * Applies one message to the state: buys its full gas limit, deducts the intrinsic cost, runs a
 * call or creation, refunds unused gas and pays the coinbase. ApplyMessage is the entry point and
 * uses a StateTransition for a single message. An error in the result means that the block cannot
 * hold the message, whereas a failed execution only sets the failed flag and still pays for gas.
 * Changes made before such an error are left for the caller to revert.
 */
#include "core/state_transition.h"

#include <fmt/format.h>

#include <limits>

#include "common/u256/convert.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "log/log.h"
#include "params/protocol_params.h"

namespace state::core {

using common::math::BigInt;

// Before Istanbul, a call with data 01 00 02 costs 21,000 + 2 * 68 + 1 * 4 = 21,140.
std::pair<uint64_t, Error> IntrinsicGas(std::span<const uint8_t> data, bool contractCreation,
                                        bool isHomestead, bool isEIP2028) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t gas = contractCreation && isHomestead ? params::TxGasContractCreation : params::TxGas;
  if (data.empty()) return {gas, {}};
  uint64_t nz = 0;
  for (uint8_t b : data) nz += b != 0;
  const uint64_t price =
      isEIP2028 ? params::TxDataNonZeroGasEIP2028 : params::TxDataNonZeroGasFrontier;
  // Dividing the remaining headroom by the price detects overflow without performing the
  // multiplication that could wrap.
  if ((kMax - gas) / price < nz) return {0, vm::ErrOutOfGas};
  gas += nz * price;
  const uint64_t z = data.size() - nz;
  if ((kMax - gas) / params::TxDataZeroGas < z) return {0, vm::ErrOutOfGas};
  gas += z * params::TxDataZeroGas;
  return {gas, {}};
}

// Keeps pointers to the pool, the message and the machine, so these must outlive the object.
StateTransition::StateTransition(vm::EVM& evm, const Message& msg, GasPool& gp)
    : gp_(&gp),
      msg_(&msg),
      gasPrice_(&msg.GasPrice()),
      value_(&msg.Value()),
      data_(msg.Data()),
      state_(&evm.state()),
      evm_(&evm) {}

// The balance and the pool are tested before the sender is charged, so a refusal leaves the
// balance untouched. The product is a BigInt and cannot wrap. The transferred value is not part of
// this check.
Error StateTransition::buyGas() {
  BigInt mgval = BigInt(msg_->Gas()) * *gasPrice_;
  if (state_->GetBalance(msg_->From()) < mgval) return errInsufficientBalanceForGas;
  if (Error err = gp_->SubGas(msg_->Gas())) return err;
  gas_ += msg_->Gas();
  initialGas_ = msg_->Gas();
  state_->SubBalance(msg_->From(), mgval);
  return {};
}

Error StateTransition::preCheck() {
  if (msg_->CheckNonce()) {
    const uint64_t nonce = state_->GetNonce(msg_->From());
    if (nonce < msg_->Nonce()) {
      log::Error("Nonce too high", "from", fmt::format("0x{:x}", msg_->From()), "state nonce",
                 nonce, "tx nonce", msg_->Nonce());
      return ErrNonceTooHigh;
    }
    if (nonce > msg_->Nonce()) {
      log::Error("Nonce too low", "from", fmt::format("0x{:x}", msg_->From()), "state nonce",
                 nonce, "tx nonce", msg_->Nonce());
      return ErrNonceTooLow;
    }
  }
  return buyGas();
}

void StateTransition::refundGas() {
  // At most half of the used gas comes back: with 60,000 used and a counter of 45,000 the refund
  // is 30,000. Read this before gas_ grows, as that lowers the used amount.
  uint64_t refund = gasUsed() / 2;
  if (const uint64_t counter = state_->GetRefund(); refund > counter) refund = counter;
  gas_ += refund;
  state_->AddBalance(msg_->From(), BigInt(gas_) * *gasPrice_);
  gp_->AddGas(gas_);
}

ExecutionResult StateTransition::TransitionDb() {
  if (Error err = preCheck()) return {{}, 0, false, err};
  const params::ChainConfig& config = evm_->ChainConfig();
  const BigInt& number = evm_->context.BlockNumber;
  const bool homestead = config.IsHomestead(number);
  const bool istanbul = config.IsIstanbul(number);
  const bool contractCreation = !msg_->To();

  auto [intrinsic, ierr] = IntrinsicGas(data_, contractCreation, homestead, istanbul);
  if (ierr) return {{}, 0, false, ierr};
  if (gas_ < intrinsic) return {{}, 0, false, vm::ErrOutOfGas};
  gas_ -= intrinsic;

  vm::AccountRef sender(msg_->From());
  // A value of 257 bits or more is beyond every balance; the machine's word
  // would keep only its low bits.
  const bool valueFits = value_->BitLen() <= 256;
  const common::u256::Uint256 value = common::u256::FromBig(*value_);
  std::vector<uint8_t> ret;
  Error vmerr;
  if (contractCreation) {
    if (!valueFits) {
      vmerr = vm::ErrInsufficientBalance;
    } else {
      vm::CreateResult r = evm_->Create(sender, data_, gas_, value);
      ret = std::move(r.ret);
      gas_ = r.leftOverGas;
      vmerr = std::move(r.err);
    }
  } else {
    // A call raises the nonce here, even if it then fails. The creation branch leaves that to
    // Create, which derives the new address from the old nonce.
    state_->SetNonce(msg_->From(), state_->GetNonce(msg_->From()) + 1);
    if (!valueFits) {
      vmerr = vm::ErrInsufficientBalance;
    } else {
      vm::CallResult r = evm_->Call(sender, msg_->To().value_or(Address()), data_, gas_, value);
      ret = std::move(r.ret);
      gas_ = r.leftOverGas;
      vmerr = std::move(r.err);
    }
  }
  if (vmerr) {
    log::Debug("VM returned with error", "err", vmerr);
    // The value itself cannot be paid: the block cannot hold this message.
    if (vmerr == vm::ErrInsufficientBalance) return {{}, 0, false, vmerr};
  }
  // Must precede the coinbase payment, which covers only the gas still counted as used after the
  // refund.
  refundGas();
  state_->AddBalance(evm_->context.Coinbase, BigInt(gasUsed()) * *gasPrice_);
  return {std::move(ret), gasUsed(), static_cast<bool>(vmerr), {}};
}

ExecutionResult ApplyMessage(vm::EVM& evm, const Message& msg, GasPool& gp) {
  return StateTransition(evm, msg, gp).TransitionDb();
}

}  // namespace state::core
