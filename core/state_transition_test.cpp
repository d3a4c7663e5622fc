/*
 * Runs single messages through ApplyMessage over an in-memory state and checks what they leave
 * behind: result, balances, nonce and gas pool. A test puts accounts into the fixture's reader,
 * adjusts its config or pool, calls Apply, and then reads balances and nonces from the intra-block
 * state that Apply built. The other tests need no fixture: they cover the gas pool's limits, the
 * intrinsic gas table, the cached block hash lookup over a chain that counts its reads, and the
 * context made from a header.
 */
#include "core/state_transition.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/evm.h"
#include "core/gaspool.h"
#include "core/records_testing.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "core/vm/errors.h"
#include "core/vm/state_adapter.h"

namespace state::core {
namespace {

using common::math::BigInt;
using core::state::testing::Addr;
using core::state::testing::Word;

// The expected log lines in NonceChecks spell this address out in full, so changing it means
// changing them.
const Address kSender = Addr(0xaa);
const Address kCoinbase = Addr(0xcc);
// Has no code unless a test puts some in the reader; a call to it then costs the intrinsic gas
// alone, which is why a limit of 21000 is enough.
const Address kContract = Addr(0xc0de);

using testing::Records;

// With byzantium false just the Homestead rules hold from block 0; the later forks stay unset. The
// istanbul flag adds its forks on top and does not set the Byzantium group itself.
params::ChainConfig Config(bool byzantium, bool istanbul = false) {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  if (byzantium) {
    c.EIP150Block = c.EIP155Block = c.EIP158Block = c.ByzantiumBlock = BigInt(0);
  }
  if (istanbul) c.ConstantinopleBlock = c.PetersburgBlock = c.IstanbulBlock = BigInt(0);
  return c;
}

// One message run over a state double: the reader's accounts are the state
// before, the intra-block state the state after.
struct Transition {
  // Members are destroyed in reverse order, so the adapter goes before the state it was built on,
  // and the state before the reader.
  core::state::testing::MapReader reader;
  std::unique_ptr<core::state::IntraBlockState> ibs;
  std::unique_ptr<vm::IntraBlockStateAdapter> adapter;
  params::ChainConfig config = Config(true);
  // Also becomes the block's gas limit in Apply. It is not reset between calls, so gas taken by
  // one message is missing for the next.
  GasPool pool{1'000'000};

  ExecutionResult Apply(const Message& msg) {
    // Each call starts again from the reader's accounts. The state is a member, not a local, so
    // that tests can inspect it after the machine is gone.
    ibs = std::make_unique<core::state::IntraBlockState>(reader);
    adapter = std::make_unique<vm::IntraBlockStateAdapter>(*ibs);
    types::Header h;
    h.Number = BigInt(1);
    h.GasLimit = pool.Gas();
    // No chain is given: the code run by these tests does not ask for block hashes. The
    // beneficiary is passed explicitly and so need not come from the header or an engine.
    auto evm = vm::NewEVM(NewEVMContext(msg, h, nullptr, kCoinbase), *adapter, config, {});
    return ApplyMessage(*evm, msg, pool);
  }
  // Valid only after Apply; before that there is no state to ask.
  BigInt Balance(const Address& a) { return ibs->GetBalance(a); }
};

Message Msg(uint64_t nonce, uint64_t gas, uint64_t price, std::optional<Address> to = kContract,
            std::vector<uint8_t> data = {}, bool checkNonce = true, BigInt value = BigInt(0)) {
  return Message(to, kSender, nonce, std::move(value), gas, BigInt(price), std::move(data),
                 checkNonce);
}

TEST(GasPool, AddSubAndText) {
  GasPool gp(10);
  // A refused subtraction must leave the pool as it was, since the caller goes on using it.
  EXPECT_EQ(gp.SubGas(11), ErrGasLimitReached);
  EXPECT_EQ(gp.Gas(), 10u);
  EXPECT_FALSE(gp.SubGas(10));
  EXPECT_EQ(gp.AddGas(7).String(), "7");
  // The pool holds 7 here (10 - 10 + 7), so this brings it exactly to the maximum, which is still
  // allowed; one more unit is fatal.
  gp.AddGas(UINT64_MAX - 7);
  EXPECT_EQ(gp.Gas(), UINT64_MAX);
  EXPECT_DEATH(gp.AddGas(1), "gas pool pushed above uint64");
}

TEST(IntrinsicGas, Table) {
  // Two non-zero and three zero bytes: 136 + 12 gas at the old price, 32 + 12 with EIP-2028.
  const std::vector<uint8_t> mixed = {0, 1, 0, 2, 0};
  struct Case {
    std::vector<uint8_t> data;
    bool create, homestead, eip2028;
    uint64_t want;
  } cases[] = {
      {{}, false, false, false, 21000},
      {{}, true, true, false, 53000},
      {{}, true, false, false, 21000},  // a creation before Homestead
      {mixed, false, true, false, 21000 + 2 * 68 + 3 * 4},
      {mixed, false, true, true, 21000 + 2 * 16 + 3 * 4},
      {mixed, true, true, true, 53000 + 2 * 16 + 3 * 4},
  };
  for (const auto& c : cases) {
    auto [gas, err] = IntrinsicGas(c.data, c.create, c.homestead, c.eip2028);
    EXPECT_FALSE(err);
    EXPECT_EQ(gas, c.want) << c.create << c.homestead << c.eip2028 << " " << c.data.size();
  }
}

TEST(StateTransition, NonceChecks) {
  struct Case {
    uint64_t txNonce;
    bool check;
    Error want;
    std::string line;
  } cases[] = {
      {5, true, {}, ""},
      {6, true, ErrNonceTooHigh,
       "Nonce too high from=0x00000000000000000000000000000000000000aa state nonce=5 tx "
       "nonce=6"},
      {4, true, ErrNonceTooLow,
       "Nonce too low from=0x00000000000000000000000000000000000000aa state nonce=5 tx nonce=4"},
      {9, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.txNonce);
    // Set up before the message runs, so that the line logged by the nonce check can be read back
    // below.
    Records records;
    Transition r;
    r.reader.Put(kSender, BigInt(1'000'000), 5);
    ExecutionResult res = r.Apply(Msg(c.txNonce, 21000, 1, kContract, {}, c.check));
    EXPECT_EQ(res.err, c.want);
    const auto lines = records.Pairs(log::LvlError);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
      // The nonce goes up by one from the state's 5. For the unchecked message with nonce 9 the
      // result is also 6, not 10.
      EXPECT_EQ(r.ibs->GetNonce(kSender), 6u);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    // Nothing was bought.
    EXPECT_EQ(r.Balance(kSender), BigInt(1'000'000));
    EXPECT_EQ(r.pool.Gas(), 1'000'000u);
  }
}

TEST(StateTransition, GasPurchase) {
  // Balance exactly gas x price passes; one unit less does not; a pool
  // holding less than the gas changes nothing.
  struct Case {
    uint64_t balance, pool;
    Error want;
  } cases[] = {
      {21000 * 3, 1'000'000, {}},
      {21000 * 3 - 1, 1'000'000, errInsufficientBalanceForGas},
      {1'000'000, 20999, ErrGasLimitReached},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.balance);
    Transition r;
    // The cost is 21000 * 3 = 63000. In the last case the balance covers it, so the pool, one unit
    // short, is what refuses.
    r.pool = GasPool(c.pool);
    r.reader.Put(kSender, BigInt(c.balance));
    ExecutionResult res = r.Apply(Msg(0, 21000, 3));
    EXPECT_EQ(res.err, c.want);
    if (!c.want) {
      // A call to an account without code uses up the whole limit, so nothing is returned and the
      // full price reaches the beneficiary.
      EXPECT_EQ(res.usedGas, 21000u);
      EXPECT_EQ(r.Balance(kSender), BigInt(0));
      EXPECT_EQ(r.Balance(kCoinbase), BigInt(21000 * 3));
      EXPECT_EQ(r.pool.Gas(), c.pool - 21000);
      continue;
    }
    EXPECT_EQ(r.Balance(kSender), BigInt(c.balance));
    EXPECT_EQ(r.pool.Gas(), c.pool);
    EXPECT_EQ(r.ibs->GetNonce(kSender), 0u);
  }
}

TEST(StateTransition, IntrinsicGasAboveLimitKeepsPurchase) {
  Transition r;
  r.reader.Put(kSender, BigInt(100'000));
  // The one data byte is non-zero and costs 68 under this config. The limit is checked after the
  // purchase, so the sender is left with 100000 - 42002 = 57998 and nothing is rolled back.
  ExecutionResult res = r.Apply(Msg(0, 21001, 2, kContract, {1}));  // needs 21068
  EXPECT_EQ(res.err, vm::ErrOutOfGas);
  EXPECT_EQ(r.Balance(kSender), BigInt(100'000 - 21001 * 2));
  EXPECT_EQ(r.pool.Gas(), 1'000'000u - 21001);
  EXPECT_EQ(r.Balance(kCoinbase), BigInt(0));
}

TEST(StateTransition, RevertPaysUsedGas) {
  Transition r;
  r.reader.Put(kSender, BigInt(1'000'000));
  r.reader.Put(kContract, BigInt(0), 1, {0x60, 0x00, 0x60, 0x00, 0xfd});  // REVERT(0, 0)
  ExecutionResult res = r.Apply(Msg(0, 50'000, 2));
  // A revert is a failure of the machine, not of the message: err stays empty and failed is set.
  ASSERT_FALSE(res.err) << res.err.Message();
  EXPECT_TRUE(res.failed);
  // The two pushes cost 3 each, and REVERT over an empty memory range adds nothing. The unused
  // 28994 gas goes back to sender and pool.
  const uint64_t used = 21000 + 3 + 3;
  EXPECT_EQ(res.usedGas, used);
  EXPECT_EQ(r.Balance(kSender), BigInt(1'000'000 - used * 2));
  EXPECT_EQ(r.Balance(kCoinbase), BigInt(used * 2));
  // The nonce increase survives the revert, otherwise the same message could run again.
  EXPECT_EQ(r.ibs->GetNonce(kSender), 1u);
  EXPECT_EQ(r.pool.Gas(), 1'000'000u - used);
}

TEST(StateTransition, RefundCappedAtHalf) {
  // Clearing a slot refunds 15000, more than half of what the call used.
  Transition r;
  r.config = Config(false);
  r.reader.Put(kSender, BigInt(1'000'000));
  r.reader.Put(kContract, BigInt(0), 1, {0x60, 0x00, 0x60, 0x00, 0x55});  // SSTORE(0, 0)
  // The slot must be non-zero beforehand; storing zero over zero would clear nothing and earn no
  // refund.
  r.reader.PutStorage(kContract, 0, Word(0), {1});
  ExecutionResult res = r.Apply(Msg(0, 50'000, 1));
  ASSERT_FALSE(res.err) << res.err.Message();
  EXPECT_FALSE(res.failed);
  // 26006 gas is spent, so the cap is 13003. The 15000 earned is cut to that, and 13003 gas
  // remains to be paid.
  const uint64_t spent = 21000 + 3 + 3 + 5000;
  EXPECT_EQ(res.usedGas, spent - spent / 2);
  EXPECT_EQ(r.Balance(kCoinbase), BigInt(spent - spent / 2));
  EXPECT_EQ(r.Balance(kSender), BigInt(1'000'000 - (spent - spent / 2)));
}

TEST(StateTransition, InsufficientBalanceForValue) {
  // The value check of the machine is an error of the message: no refund,
  // no fee, used gas 0. A value of more than 256 bits is never truncated
  // into an affordable word.
  BigInt huge = BigInt(1).Lsh(256) + BigInt(1);
  // The first value fits a word but exceeds the 40000 left after the gas purchase. The low 256
  // bits of the second are 1, which the sender could afford if the rest were dropped.
  for (const BigInt& value : {BigInt(1'000'000), huge}) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(create);
      Transition r;
      r.reader.Put(kSender, BigInt(100'000));
      // An empty recipient makes the message a creation; the 60000 limit covers its 53000
      // intrinsic gas, so the run gets as far as the value check.
      std::optional<Address> to;
      if (!create) to = kContract;
      ExecutionResult res = r.Apply(Msg(0, 60'000, 1, to, {}, true, value));
      EXPECT_EQ(res.err, vm::ErrInsufficientBalance) << res.err.Message();
      EXPECT_EQ(res.usedGas, 0u);
      EXPECT_EQ(r.Balance(kSender), BigInt(100'000 - 60'000));
      EXPECT_EQ(r.Balance(kCoinbase), BigInt(0));
      EXPECT_EQ(r.Balance(kContract), BigInt(0));
    }
  }
}

// A chain of headers by number, counting the lookups.
class CountingChain final : public ChainContext {
 public:
  // Builds headers 0 to n. A header is linked to the hash of the one before it, so that one must
  // be finished before its successor is made.
  explicit CountingChain(uint64_t n) {
    for (uint64_t i = 0; i <= n; ++i) {
      types::Header h;
      h.Number = BigInt(i);
      if (i > 0) h.ParentHash = headers_[i - 1].Hash();
      headers_.push_back(h);
    }
  }
  consensus::Engine* Engine() override { return nullptr; }
  std::shared_ptr<const types::Header> GetHeader(const Hash& hash, uint64_t number) override {
    // Counted before the check, so failed lookups count too. Number and hash must both match; the
    // range test comes first because it guards the index.
    ++lookups;
    if (number >= headers_.size() || headers_[number].Hash() != hash) return nullptr;
    return std::make_shared<types::Header>(headers_[number]);
  }
  const types::Header& operator[](uint64_t n) const { return headers_[n]; }
  int lookups = 0;

 private:
  std::vector<types::Header> headers_;
};

TEST(GetHashFn, WalksAndCaches) {
  CountingChain chain(10);
  // The returned function keeps the hashes it has found between calls, so the order of the calls
  // below determines the counts.
  auto get = GetHashFn(chain[10], &chain);
  EXPECT_EQ(get(9), chain[9].Hash());
  EXPECT_EQ(chain.lookups, 0);  // from the seeded parent hash
  EXPECT_EQ(get(6), chain[6].Hash());
  EXPECT_EQ(chain.lookups, 3);  // headers 9, 8, 7
  EXPECT_EQ(get(7), chain[7].Hash());
  EXPECT_EQ(get(8), chain[8].Hash());
  EXPECT_EQ(chain.lookups, 3);
  EXPECT_EQ(get(5), chain[5].Hash());
  EXPECT_EQ(chain.lookups, 4);  // walk goes on from header 6
  // Headers 5, 4, 3, 2 and 1 are read, each giving its parent's hash: five more lookups.
  EXPECT_EQ(get(0), chain[0].Hash());
  EXPECT_EQ(chain.lookups, 9);
  // At or above the reference, the walk runs off the start of the chain.
  EXPECT_EQ(get(10), Hash());
  EXPECT_EQ(get(11), Hash());

  // A missing header ends the walk with the zero hash.
  types::Header orphan = chain[10];
  orphan.ParentHash = Word(1);
  auto lost = GetHashFn(orphan, &chain);
  // Block 9's hash is the reference's own parent hash and needs no header; block 8's would have to
  // come from a header that the chain does not hold.
  EXPECT_EQ(lost(9), Word(1));
  EXPECT_EQ(lost(8), Hash());
}

TEST(NewEVMContext, Fields) {
  types::Header h;
  h.Number = BigInt(7);
  h.Time = 99;
  h.Difficulty = BigInt(131072);
  h.GasLimit = 8'000'000;
  h.Coinbase = kCoinbase;
  Message msg = Msg(0, 21000, 5);
  // The explicit beneficiary 0x11 must win over the one in the header.
  vm::Context ctx = NewEVMContext(msg, h, nullptr, Addr(0x11));
  EXPECT_EQ(ctx.Coinbase, Addr(0x11));
  EXPECT_EQ(ctx.Origin, kSender);
  EXPECT_EQ(ctx.BlockNumber, BigInt(7));
  EXPECT_EQ(ctx.Time, BigInt(99));
  EXPECT_EQ(ctx.Difficulty, BigInt(131072));
  EXPECT_EQ(ctx.GasLimit, 8'000'000u);
  EXPECT_EQ(ctx.GasPrice, BigInt(5));
}

}  // namespace
}  // namespace state::core
