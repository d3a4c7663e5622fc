/*
 * Runs the operations that open a frame against a test machine and checks what each leaves behind:
 * output, gas, error, created address, state and trace events. The failures are rows of one table;
 * each row carries the action and a function that turns the state before into the state expected
 * after, so one test body serves them all. The other tests cover tracing, read-only frames, the
 * code size limit, address collisions, delegation and the depth limit. Most contracts are short
 * bytecode sequences whose gas can be added up by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/u256/convert.h"
#include "core/types/accounts/account.h"
#include "core/vm/errors.h"
#include "core/vm/vm_testing.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

using testing::Concat;
using testing::Push;
using testing::kOrigin;
using testing::kOther;
using testing::kSelf;
using testing::TestMachine;
using testing::World;

// Holds only for the first creation by kOrigin, while its nonce is still 0.
const Address kCreated = crypto::CreateAddress(kOrigin, 0);

// Stores 2 under key 1: a change every failing frame must undo.
const std::vector<uint8_t> kStore = Concat({Push(Uint256(2)), Push(Uint256(1)), {0x55}});

// Gives calls and creations one shape, so that a single table can compare both. A call leaves the
// created address zero.
struct Outcome {
  std::vector<uint8_t> ret;
  uint64_t gas;
  Error err;
  Address created;
};

Outcome Of(CallResult r) { return {std::move(r.ret), r.leftOverGas, std::move(r.err), Address()}; }
Outcome Of(CreateResult r) {
  return {std::move(r.ret), r.leftOverGas, std::move(r.err), r.contractAddr};
}

struct Row {
  std::string name;
  // The row keeps only a pointer, so the configuration has to outlive the table.
  const params::ChainConfig* chain;
  bool noRecursion;
  int depth;
  std::vector<uint8_t> selfCode;  // the code at kSelf
  std::function<Outcome(EVM&, ContractRef&)> act;
  size_t retSize;
  uint64_t gas;
  std::string err;  // "" for none
  Address created;
  // Works on a copy of the world taken before the action runs, so it must add everything the
  // action itself is expected to leave.
  std::function<void(World&)> change;  // turns the state before into the state after
};

void Unchanged(World&) {}
// The balance is not touched: the value moves inside the snapshot and comes back with the revert,
// while the nonce was raised before it.
void NonceRaised(World& w) { w.Accounts[kOrigin].Nonce = 1; }
// The creation's effects that survive: nonce, the new account, the value.
std::function<void(World&)> Created(uint64_t nonce, int value) {
  return [=](World& w) {
    w.Accounts[kOrigin].Nonce = 1;
    // 1000 is the balance the test body gives kOrigin.
    w.Accounts[kOrigin].Balance = BigInt(1000 - value);
    testing::TestAccount& a = w.Accounts[kCreated];
    a.Nonce = nonce;
    a.Balance = BigInt(value);
    a.CodeHash = types::accounts::emptyCodeHash;
  };
}

auto CallSelf(uint64_t gas, int value) {
  return [=](EVM& evm, ContractRef& from) {
    return Of(evm.Call(from, kSelf, {}, gas, Uint256(static_cast<uint64_t>(value))));
  };
}
// The returned function owns the init code, and Create only gets a view of it during the call.
auto CreateWith(std::vector<uint8_t> init, uint64_t gas, int value) {
  return [=](EVM& evm, ContractRef& from) {
    return Of(evm.Create(from, init, gas, Uint256(static_cast<uint64_t>(value))));
  };
}

std::vector<Row> Rows() {
  const auto& all = testing::AllForks();
  const auto& none = testing::NoForks();
  const auto revert = Concat({kStore, testing::ReturnCode(32, 0xfd)});
  const auto fail = Concat({kStore, {0xfe}});
  // Under NoRecursion a call at depth 1 returns before it touches the state, but a creation has by
  // then raised the nonce, made the account and moved the value, hence Created(1, 5).
  // CreateOutOfGas has 5005 gas, one less than two pushes and the store need. The two unpaid
  // deposits differ by fork: from Homestead on the frame is reverted and loses its gas, before
  // that the account stays, without code, and the gas is returned.
  return {
      {"CallNoRecursion", &all, true, 1, kStore, CallSelf(1000, 5), 0, 1000, "", {}, Unchanged},
      {"CreateNoRecursion", &all, true, 1, {}, CreateWith(kStore, 1000, 5), 0, 1000, "", kCreated,
       Created(1, 5)},
      {"CallTooDeep", &all, false, 1025, kStore, CallSelf(1000, 5), 0, 1000,
       "max call depth exceeded", {}, Unchanged},
      {"StaticCallTooDeep", &all, false, 1025, kStore,
       [](EVM& evm, ContractRef& from) { return Of(evm.StaticCall(from, kSelf, {}, 1000)); }, 0,
       1000, "max call depth exceeded", {}, Unchanged},
      {"CreateTooDeep", &all, false, 1025, {}, CreateWith(kStore, 1000, 5), 0, 1000,
       "max call depth exceeded", {}, Unchanged},
      {"CallUnpayable", &all, false, 0, kStore, CallSelf(1000, 1001), 0, 1000,
       "insufficient balance for transfer", {}, Unchanged},
      {"CallCodeUnpayable", &all, false, 0, kStore,
       [](EVM& evm, ContractRef& from) {
         return Of(evm.CallCode(from, kSelf, {}, 1000, Uint256(1001)));
       },
       0, 1000, "insufficient balance for transfer", {}, Unchanged},
      {"CreateUnpayable", &all, false, 0, {}, CreateWith(kStore, 1000, 1001), 0, 1000,
       "insufficient balance for transfer", {}, Unchanged},
      {"Collision", &all, false, 0, {},
       [](EVM& evm, ContractRef& from) {
         // This happens after the expected world was copied, so the row's last function has to add
         // the account as well.
         evm.state().SetNonce(kCreated, 1);
         return Of(evm.Create(from, kStore, 1000, Uint256(5)));
       },
       0, 0, "contract address collision", {},
       [](World& w) {
         // The collision is found after the caller's nonce was raised but before any value moves,
         // so both balances stay as they were.
         NonceRaised(w);
         testing::TestAccount& a = w.Accounts[kCreated];
         a.Nonce = 1;
         a.CodeHash = types::accounts::emptyCodeHash;
       }},
      // 5015 gas: two pushes and the store, two pushes and one word of memory.
      {"Reverted", &all, false, 0, revert, CallSelf(10000, 5), 32, 10000 - 5015,
       "evm: execution reverted", {}, Unchanged},
      {"OtherError", &all, false, 0, fail, CallSelf(10000, 5), 0, 0, "invalid opcode 0xfe", {},
       Unchanged},
      {"CreateOutOfGas", &all, false, 0, {}, CreateWith(kStore, 5005, 5), 0, 0, "out of gas",
       kCreated, NonceRaised},
      {"CodeTooLong", &all, false, 0, {}, CreateWith(testing::ReturnCode(24577), 10000000, 5),
       24577, 0, "evm: max code size exceeded", kCreated, NonceRaised},
      // 18 gas: two pushes and four words of memory; the deposit is 20000.
      {"DepositUnpaidHomestead", &all, false, 0, {}, CreateWith(testing::ReturnCode(100), 10000, 5),
       100, 0, "contract creation code storage out of gas", kCreated, NonceRaised},
      {"DepositUnpaidFrontier", &none, false, 0, {}, CreateWith(testing::ReturnCode(100), 10000, 5),
       100, 10000 - 18, "contract creation code storage out of gas", kCreated, Created(0, 5)},
  };
}

class FrameFailure : public ::testing::TestWithParam<Row> {};

TEST_P(FrameFailure, OutputGasErrorAndState) {
  const Row& row = GetParam();
  TestMachine m(*row.chain, false, row.noRecursion);
  m.state.Put(kOrigin, BigInt(1000));
  // Rows without code leave kSelf out of the state altogether.
  if (!row.selfCode.empty()) m.state.Put(kSelf, BigInt(0), row.selfCode);
  // Copied after the setup and before the action, so the comparison below covers every account,
  // not just those the action names.
  World want = m.state.world;
  row.change(want);
  // Set by hand, which reaches the limit without nesting a thousand frames.
  m.evm->depth = row.depth;
  AccountRef origin(kOrigin);
  const Outcome got = row.act(*m.evm, origin);
  EXPECT_EQ(got.ret.size(), row.retSize);
  EXPECT_EQ(got.gas, row.gas);
  EXPECT_EQ(got.err.ok() ? "" : got.err.Message(), row.err);
  EXPECT_EQ(got.created, row.created);
  EXPECT_TRUE(m.state.world == want);
  // A frame that fails must put the depth back just like one that succeeds.
  EXPECT_EQ(m.evm->depth, row.depth);
}

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, FrameFailure, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

TEST(Call, MissingCalleeTracerSequences) {
  const std::string start = fmt::format("start depth=0 from={:x} to={:x} create=0 in= gas=500",
                                        kOrigin, kOther);
  const std::string create = fmt::format("create {:x} {:x}", kOrigin, kOther);
  struct Case {
    const char* name;
    const params::ChainConfig* chain;
    uint64_t value;
    std::vector<std::string> events;
    bool created;
  };
  // With EIP-158 and no value the call returns before the account is made, yet it still reports a
  // start and an end. In the other cases the account is created first, so its event comes before
  // the start.
  const Case cases[] = {
      {"after EIP-158, no value", &testing::AllForks(), 0,
       {start + " value=0", "end depth=0 out= used=0 err=<nil>"}, false},
      {"before EIP-158", &testing::NoForks(), 0,
       {create, start + " value=0", "end depth=0 out= used=0 err=<nil>"}, true},
      {"with a value", &testing::AllForks(), 3,
       {create, start + " value=3", "end depth=0 out= used=0 err=<nil>"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m(*c.chain, true);
    m.state.Put(kOrigin, BigInt(10));
    AccountRef origin(kOrigin);
    CallResult r = m.evm->Call(origin, kOther, {}, 500, Uint256(c.value));
    EXPECT_FALSE(r.err);
    // A missing callee has no code to run, so no gas is used in any of the cases.
    EXPECT_EQ(r.leftOverGas, 500u);
    EXPECT_EQ(m.tracer.events, c.events);
    EXPECT_EQ(m.state.Exist(kOther), c.created);
    EXPECT_EQ(m.state.GetBalance(kOther), BigInt(static_cast<long>(c.value)));
  }
}

TEST(Call, FrameTracedWithDepthAndGasUsed) {
  TestMachine m(testing::AllForks(), true);
  m.state.Put(kOrigin, BigInt(10));
  m.state.Put(kSelf, BigInt(0), testing::ReturnCode(1));
  AccountRef origin(kOrigin);
  CallResult r = m.evm->Call(origin, kSelf, std::vector<uint8_t>{0xee}, 100, Uint256());
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.ret, std::vector<uint8_t>{0});
  // Two pushes cost 6 and the one word of memory 3.
  EXPECT_EQ(r.leftOverGas, 100u - 9);
  // A start, one state event for each of the three opcodes, and an end.
  ASSERT_EQ(m.tracer.events.size(), 5u);
  EXPECT_EQ(m.tracer.events.front(),
            fmt::format("start depth=0 from={:x} to={:x} create=0 in=ee gas=100 value=0", kOrigin,
                        kSelf));
  // State events count the running frame, so they show depth 1 where the start and end show 0.
  EXPECT_EQ(m.tracer.events[1], "state pc=0 op=0x60 gas=100 cost=3 depth=1 err=<nil>");
  EXPECT_EQ(m.tracer.events.back(), "end depth=0 out=00 used=9 err=<nil>");
}

TEST(StaticCall, TouchesAMissingCallee) {
  TestMachine m;
  AccountRef origin(kOrigin);
  CallResult r = m.evm->StaticCall(origin, kOther, {}, 100);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.leftOverGas, 100u);
  // Adding a zero balance is enough to bring the account into being, even in a read-only call.
  EXPECT_TRUE(m.state.Exist(kOther));
}

TEST(StaticCall, ReadOnlyReachesNestedFramesAndEnds) {
  TestMachine m;
  m.state.Put(kOrigin, BigInt(10));
  m.state.Put(kOther, BigInt(0), kStore);
  // kSelf calls kOther with no value; kOther stores.
  const auto call_other = Concat({{0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00},
                                  Push(common::u256::FromAddress(kOther)), Push(Uint256(50000)),
                                  {0xf1}, Push(Uint256(0)), {0x52}, testing::ReturnCode(32)});
  // The code stores the result of its CALL at memory 0 and returns that word, so the output is 1
  // if the nested frame succeeded and 0 if it failed.
  m.state.Put(kSelf, BigInt(0), call_other);
  AccountRef origin(kOrigin);
  // The nested failure costs the gas passed to kOther but does not fail the outer frame, so the
  // error has to be looked for in the output.
  CallResult r = m.evm->StaticCall(origin, kSelf, {}, 100000);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(common::u256::FromBytes(r.ret), Uint256(0));  // the nested store failed
  // After the static frame a plain call writes.
  r = m.evm->Call(origin, kSelf, {}, 100000, Uint256());
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(common::u256::FromBytes(r.ret), Uint256(1));
  // The write also shows that the read-only mode ended with the static frame.
  EXPECT_EQ(m.state.GetState(kOther, common::u256::ToHash(Uint256(1))),
            common::u256::ToHash(Uint256(2)));
}

TEST(Create, CodeSizeLimitWithTheDeposit) {
  // 24576 bytes: 3456 gas of memory, 6 of pushes and a 4,915,200 deposit.
  const uint64_t need = 4915200 + 3456 + 6;
  struct Case {
    uint64_t size, gas;
    std::string err;
    uint64_t left;
  };
  // The deposit is 200 gas a byte. With exactly the needed gas nothing is left, and one less fails
  // at the deposit, after the init code has run. One byte over the limit fails however much gas
  // there is.
  const Case cases[] = {
      {24576, need, "", 0},
      {24576, need + 7, "", 7},
      {24576, need - 1, "contract creation code storage out of gas", 0},
      {24577, 10000000, "evm: max code size exceeded", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TestMachine m;
    m.state.Put(kOrigin, BigInt(0));
    AccountRef origin(kOrigin);
    CreateResult r = m.evm->Create(origin, testing::ReturnCode(c.size), c.gas, Uint256());
    EXPECT_EQ(r.err.ok() ? "" : r.err.Message(), c.err);
    EXPECT_EQ(r.leftOverGas, c.left);
    // A failed creation is reverted, so no code may remain, though the nonce checked below still
    // counts the attempt.
    EXPECT_EQ(CodeBytes(m.state.GetCode(kCreated)).size(), c.err.empty() ? c.size : 0);
    EXPECT_EQ(m.state.GetNonce(kOrigin), 1u);
  }
}

TEST(Create, CollisionNeedsNonceOrCode) {
  struct Case {
    const char* name;
    uint64_t nonce;
    std::vector<uint8_t> code;
    bool collides;
  };
  // A balance alone does not occupy an address: ether may have been sent there before the contract
  // exists.
  const Case cases[] = {
      {"empty account", 0, {}, false},
      {"nonce 1", 1, {}, true},
      {"code", 0, {0x00}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    m.state.Put(kOrigin, BigInt(0));
    m.state.Put(kCreated, BigInt(4), c.code, c.nonce);
    AccountRef origin(kOrigin);
    CreateResult r = m.evm->Create(origin, {}, 100, Uint256());
    EXPECT_EQ(r.err == ErrContractAddressCollision, c.collides);
    // Empty init code costs nothing, so a successful creation returns all 100, while a collision
    // takes everything.
    EXPECT_EQ(r.leftOverGas, c.collides ? 0u : 100u);
    if (!c.collides) {
      EXPECT_EQ(m.state.GetBalance(kCreated), BigInt(4));  // carried over
    }
  }
}

TEST(Create2, RepeatedCollides) {
  TestMachine m;
  m.state.Put(kOrigin, BigInt(0));
  AccountRef origin(kOrigin);
  // This returns no bytes, so the new account has no code, and it is its nonce of 1 that makes the
  // second attempt collide. The address depends on the sender, salt and init code but not on the
  // sender's nonce, so both attempts aim at the same one.
  const std::vector<uint8_t> init = testing::ReturnCode(0);
  const Uint256 salt(42);
  CreateResult first = m.evm->Create2(origin, init, 1000, Uint256(), salt);
  ASSERT_FALSE(first.err) << first.err.Message();
  const Address want =
      crypto::CreateAddress2(kOrigin, common::u256::ToBytes(salt), crypto::Keccak256Hash(init).View());
  EXPECT_EQ(first.contractAddr, want);
  EXPECT_EQ(m.state.GetNonce(want), 1u);
  CreateResult second = m.evm->Create2(origin, init, 1000, Uint256(), salt);
  EXPECT_TRUE(second.err == ErrContractAddressCollision);
  EXPECT_EQ(second.leftOverGas, 0u);
  EXPECT_EQ(second.contractAddr, Address());
  // The colliding attempt used up a nonce too.
  EXPECT_EQ(m.state.GetNonce(kOrigin), 2u);
}

TEST(DelegateCall, KeepsCallerAndValue) {
  TestMachine m(testing::AllForks(), true);
  // A single PUSH1 for 3 gas; running off the end then stops the frame, which leaves 497 of 500.
  m.state.Put(kOther, BigInt(0), {0x60, 0x01});
  Address caller, self;
  Uint256 value;
  // Reads the contract while its frame is running, since DelegateCall builds it internally and it
  // is gone once the call returns.
  m.tracer.onState = [&](EVM&, const Contract& c) {
    caller = c.Caller();
    self = c.Address();
    value = c.Value();
  };
  AccountRef origin(kOrigin);
  Contract parent(origin, kSelf, Uint256(7), 1000);
  CallResult r = m.evm->DelegateCall(parent, kOther, {}, 500);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.leftOverGas, 497u);
  // The delegate sees what its parent sees: the parent's caller, address and value, not kOther's.
  EXPECT_EQ(caller, kOrigin);
  EXPECT_EQ(self, kSelf);
  EXPECT_EQ(value, Uint256(7));
}

TEST(DelegateCallDeath, AccountCallerStops) {
  TestMachine m;
  AccountRef origin(kOrigin);
  // An account is refused by ending the process, not by an error the caller could handle.
  EXPECT_DEATH(m.evm->DelegateCall(origin, kOther, {}, 500), "caller is an account");
}

TEST(Call, DepthLimitStopsTheRecursion) {
  // kSelf calls itself with all its gas until the depth limit refuses.
  TestMachine m(testing::AllForks(), true);
  const auto recurse = Concat({{0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00},
                               Push(common::u256::FromAddress(kSelf)), Push(Uint256(1u << 30)),
                               {0xf1}});
  m.state.Put(kSelf, BigInt(0), recurse);
  AccountRef origin(kOrigin);
  CallResult r = m.evm->Call(origin, kSelf, {}, 1u << 30, Uint256());
  // An inner call that is refused or fails only puts 0 on its caller's stack, so no error climbs
  // to the outermost frame.
  EXPECT_FALSE(r.err) << r.err.Message();
  // The traced depth is one more than the EVM's own, so 1025 belongs to a frame opened at depth
  // 1024.
  EXPECT_EQ(m.tracer.depthMax, 1025);
  EXPECT_EQ(m.evm->depth, 0);
}

}  // namespace
}  // namespace state::core::vm
