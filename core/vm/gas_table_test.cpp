// The gas functions at their boundaries: memory's quadratic charge, the
// callee's share of a call, the storage-write rules and the refunds.
#include <gtest/gtest.h>

#include <memory>

#include "common/u256/convert.h"
#include "common/u256/word_testing.h"
#include "core/state/intra_block_state.h"
#include "core/state/noop_writer.h"
#include "core/state/state_testing.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/gas_table.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "core/vm/state_adapter.h"
#include "core/vm/vm_testing.h"

namespace state::core::vm {
namespace {

using testing::kOrigin;
using testing::kSelf;

// The single word costs 3, as 1 / 512 rounds down to 0. Each Resize stands in for the
// instruction's own growth, which the next pricing builds on.
TEST(MemoryGasCost, QuadraticChargeOnGrowthOnly) {
  Memory m;
  EXPECT_EQ(memoryGasCost(m, 32).gas, 3u);
  m.Resize(32);
  // 1024 bytes are 32 words: 96 + 32 * 32 / 512 = 98 in total, 95 more.
  EXPECT_EQ(memoryGasCost(m, 1024).gas, 95u);
  EXPECT_EQ(m.lastGasCost, 98u);
  m.Resize(1024);
  EXPECT_EQ(memoryGasCost(m, 1024).gas, 0u);
  // A size of 0 means no memory is touched, whatever the current length.
  EXPECT_EQ(memoryGasCost(m, 0).gas, 0u);
}

TEST(MemoryGasCost, LargestPricedSize) {
  Memory m;
  const GasResult at = memoryGasCost(m, 0x1FFFFFFFE0);
  ASSERT_FALSE(at.err);
  // 0x1FFFFFFFE0 / 32, the largest word count whose square still fits.
  const uint64_t words = 0xFFFFFFFF;
  EXPECT_EQ(at.gas, words * 3 + words * words / 512);
  // Recorded although nothing can pay for it.
  EXPECT_EQ(m.lastGasCost, at.gas);
  // A new Memory, so the charge recorded above cannot influence the result.
  Memory fresh;
  EXPECT_EQ(memoryGasCost(fresh, 0x1FFFFFFFE1).err, errGasUintOverflow);
}

// With base 0 the cap for 64000 is 64000 - 1000 = 63000. Requests above it are cut, a smaller one
// passes unchanged, and 2^64 is an error only without EIP-150.
TEST(CallGas, CapAndOverflow) {
  const Uint256 huge = common::u256::testing::Pow2(64);
  struct Case {
    bool eip150;
    uint64_t available;
    Uint256 requested;
    uint64_t want;
    bool overflow;
  } cases[] = {
      {true, 64000, Uint256(100000), 63000, false},
      {true, 64000, Uint256(10000), 10000, false},
      {true, 64000, huge, 63000, false},
      {false, 64000, huge, 0, true},
      {false, 64000, Uint256(100000), 100000, false},
  };
  for (const Case& c : cases) {
    const GasResult g = callGas(c.eip150, c.available, 0, c.requested);
    EXPECT_EQ(g.gas, c.want);
    EXPECT_EQ(g.err == errGasUintOverflow, c.overflow);
  }
}

// A machine and a running contract for calling gas functions directly.
struct Bench {
  // Members are initialised in declaration order, and contract is built from origin, so origin has
  // to stay declared before it.
  explicit Bench(const params::ChainConfig& chain, IntraBlockState& st, uint64_t gas)
      : evm(NewEVM(testing::TestContext(), st, chain, Config{})),
        origin(kOrigin),
        contract(origin, kSelf, Uint256(), gas) {}
  std::unique_ptr<EVM> evm;
  AccountRef origin;
  Contract contract;
  std::unique_ptr<Stack> stack = std::make_unique<Stack>();
  Memory mem;
};

params::ChainConfig Chain(bool constantinople, bool petersburg, bool istanbul) {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  // These forks are active from block 0 in every chain built here; a test that needs one off moves
  // its block afterwards.
  for (auto* f : {&c.HomesteadBlock, &c.EIP150Block, &c.EIP155Block, &c.EIP158Block,
                  &c.ByzantiumBlock}) {
    *f = BigInt(0);
  }
  if (constantinople) c.ConstantinopleBlock = BigInt(0);
  // Without its own block Petersburg follows Constantinople; a far block keeps it off.
  c.PetersburgBlock = BigInt(petersburg ? 0 : 1'000'000);
  if (istanbul) c.IstanbulBlock = BigInt(0);
  return c;
}

TEST(GasSStore, SentryOfTheIstanbulRule) {
  const params::ChainConfig chain = Chain(true, true, true);
  // The two amounts on either side of the limit: 2300 is refused and 2301 passes. The price of
  // 20000 is far above the gas held, which is fine because the function only computes it and
  // deducts nothing.
  for (uint64_t gas : {2300u, 2301u}) {
    testing::MemoryState st;
    Bench b(chain, st, gas);
    // The value is pushed first so that the key ends up on top.
    b.stack->push(Uint256(1));  // value
    b.stack->push(Uint256(0));  // key
    const GasResult g = gasSStoreEIP2200(*b.evm, b.contract, *b.stack, b.mem, 0);
    EXPECT_EQ(static_cast<bool>(g.err), gas == 2300) << gas;
    if (gas == 2301) {
      EXPECT_EQ(g.gas, 20000u);
    }
  }
}

// Writes 0 -> 1 -> 0 into one slot in one transaction, then the next
// transaction writes 2 over the flushed 1.
TEST(GasSStore, NetMeteringAgainstLegacy) {
  struct Case {
    const char* name;
    params::ChainConfig chain;
    uint64_t first, second, refund, next;
  } cases[] = {
      {"net metering", Chain(true, false, false), 20000, 200, 19800, 5000},
      {"legacy (Petersburg)", Chain(true, true, false), 20000, 5000, 15000, 5000},
      {"legacy (Byzantium)", Chain(false, false, false), 20000, 5000, 15000, 5000},
      {"EIP-2200", Chain(true, true, true), 20000, 800, 19200, 5000},
  };
  // The first write costs 20000 under every rule. Writing 0 back is a dirty write under the net
  // rules, 200 with refund 19800 or 800 with refund 19200, as the slot returns to its committed
  // zero. The legacy rule sees a plain clear: 5000 with refund 15000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::state::testing::MapReader reader;
    core::state::IntraBlockState ibs(reader);
    IntraBlockStateAdapter st(ibs);
    st.CreateAccount(kSelf, false);
    Bench b(c.chain, st, 100000);
    auto store = [&](uint64_t value) {
      // Operands are not popped by the gas function, so the stack is emptied before each write.
      b.stack->Reset();
      b.stack->push(Uint256(value));
      b.stack->push(Uint256(0));
      const auto gas_fn = c.chain.IsIstanbul(BigInt(0)) ? gasSStoreEIP2200 : gasSStore;
      const GasResult g = gas_fn(*b.evm, b.contract, *b.stack, b.mem, 0);
      // The state changes only after pricing, because the gas function compares the new value with
      // the one still stored.
      st.SetState(kSelf, Hash(), common::u256::ToHash(Uint256(value)));
      return g.gas;
    };
    EXPECT_EQ(store(1), c.first);
    EXPECT_EQ(store(0), c.second);
    EXPECT_EQ(st.GetRefund(), c.refund);
    // Leaves 1 in the slot for the flush; its price is not under test.
    store(1);
    core::state::NoopWriter w;
    // Ends the transaction, so that 1 becomes the committed value.
    ASSERT_FALSE(ibs.FinalizeTx(common::Context(), w));
    EXPECT_EQ(st.GetCommittedState(kSelf, Hash()), common::u256::ToHash(Uint256(1)));
    // Committed and current are both 1 now, so the net rules charge their clean price, not the
    // dirty one.
    EXPECT_EQ(store(2), c.next);
  }
}

TEST(GasCall, NewAccountCharge) {
  const Address empty = testing::Addr(0x77);
  const Address existing = testing::Addr(0x78);
  struct Case {
    const char* name;
    bool eip158;
    Address to;
    uint64_t value;
    uint64_t want;  // before the callee's share
  } cases[] = {
      {"value to an empty account", true, empty, 1, 25000 + 9000},
      {"no value to an empty account", true, empty, 0, 0},
      {"value to an existing empty account", true, existing, 1, 25000 + 9000},
      {"before EIP-158, no value, missing", false, empty, 0, 25000},
      {"before EIP-158, existing", false, existing, 1, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params::ChainConfig chain = Chain(false, false, false);
    // Moves the fork far ahead, so the account check asks whether the address exists instead of
    // whether it is empty.
    if (!c.eip158) chain.EIP158Block = BigInt(1'000'000);
    testing::MemoryState st;
    // A zero balance makes this account exist and yet count as empty, which separates the two
    // checks.
    st.Put(existing, BigInt(0));
    Bench b(chain, st, 100000);
    // Pushed from the deepest operand up: return size and offset, argument size and offset, value,
    // address, gas. The zero sizes keep memory out of the price.
    for (const Uint256& v : {Uint256(0), Uint256(0), Uint256(0), Uint256(0), Uint256(c.value),
                             common::u256::FromAddress(c.to), Uint256(0)}) {
      b.stack->push(v);
    }
    const GasResult g = gasCall(*b.evm, b.contract, *b.stack, b.mem, 0);
    ASSERT_FALSE(g.err);
    // A request of 0 is below the cap, so g.gas holds the base cost alone.
    EXPECT_EQ(b.evm->callGasTemp, 0u);  // the request was 0
    EXPECT_EQ(g.gas, c.want);
  }
}

TEST(GasSelfdestruct, RefundOnlyOnce) {
  testing::MemoryState st;
  st.Put(kSelf, BigInt(5));
  // The beneficiary has a balance and is not empty, so no charge for a new account joins the 5000.
  st.Put(kOrigin, BigInt(1));
  Bench b(Chain(false, false, false), st, 100000);
  b.stack->push(common::u256::FromAddress(kOrigin));
  EXPECT_EQ(gasSelfdestruct(*b.evm, b.contract, *b.stack, b.mem, 0).gas, 5000u);
  EXPECT_EQ(st.GetRefund(), 24000u);
  // Pricing does not mark the account, so the test does it; the second pricing must then leave the
  // refund at 24000.
  st.Suicide(kSelf);
  gasSelfdestruct(*b.evm, b.contract, *b.stack, b.mem, 0);
  EXPECT_EQ(st.GetRefund(), 24000u);
}

TEST(GasExp, PerExponentByte) {
  testing::MemoryState st;
  Bench b(Chain(false, false, false), st, 100000);
  b.stack->push(Uint256(0));  // exponent
  b.stack->push(Uint256(7));  // base
  // An exponent of 0 has no bytes, which leaves the fixed 10.
  EXPECT_EQ(gasExpFrontier(*b.evm, b.contract, *b.stack, b.mem, 0).gas, 10u);
  // 256 needs 9 bits and so 2 bytes: 10 + 2 * 10 = 30 under the old rate, 10 + 2 * 50 = 110 under
  // the new one.
  b.stack->Back(1) = Uint256(256);
  EXPECT_EQ(gasExpFrontier(*b.evm, b.contract, *b.stack, b.mem, 0).gas, 30u);
  EXPECT_EQ(gasExpEIP158(*b.evm, b.contract, *b.stack, b.mem, 0).gas, 110u);
}

TEST(MemorySize, CallReportsReturnAreaOverflowFirst) {
  auto stack = std::make_unique<Stack>();
  // ret size, ret offset, in size, in offset, value, address, gas.
  for (const Uint256& v : {Uint256(1), Uint256::Max(), Uint256(64), Uint256(0), Uint256(0),
                           Uint256(0), Uint256(0)}) {
    stack->push(v);
  }
  // The arguments end at 64 and fit, so the overflow can only come from the return area.
  EXPECT_TRUE(memoryCall(*stack).overflow);
  stack->Back(5) = Uint256(100);  // ret area 100..101, args 0..64
  const MemSize m = memoryCall(*stack);
  EXPECT_FALSE(m.overflow);
  EXPECT_EQ(m.size, 101u);
  // The single byte at this offset would end at 2^64, one past the largest size.
  stack->Back(0) = Uint256(UINT64_MAX);
  EXPECT_TRUE(memoryMStore8(*stack).overflow);
}

}  // namespace
}  // namespace state::core::vm
