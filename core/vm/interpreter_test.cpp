#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/u256/convert.h"
#include "common/u256/word_testing.h"
#include "core/vm/errors.h"
#include "core/vm/interpreter.h"
#include "core/vm/vm_testing.h"
#include "testutil/alloc_counter.h"

namespace state::core::vm {
namespace {

using common::u256::testing::Pow2;
using testing::Concat;
using testing::Push;
using testing::kOrigin;
using testing::kOther;
using testing::kSelf;
using testing::TestMachine;


std::vector<uint8_t> Repeat(std::vector<uint8_t> piece, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Runs code as the interpreter's frame of kSelf called by kOrigin.
struct Frame {
  Interpreter::Result result;
  uint64_t gasLeft;
};
Frame RunFrame(TestMachine& m, const std::vector<uint8_t>& code, uint64_t gas,
               bool read_only = false) {
  AccountRef origin(kOrigin);
  Contract c(origin, kSelf, Uint256(), gas);
  c.SetCallCode(kSelf, common::Hash(), code);
  Interpreter::Result r = m.evm->interpreter().Run(c, {}, read_only);
  return {std::move(r), c.Gas};
}

// Each row fails at one check; the rows together pin the order of the checks.
TEST(Interpreter, CheckOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint64_t gas;
    bool readOnly;
    std::string want;
  };
  const std::vector<uint8_t> sstore_args = Concat({Push(Uint256(1)), Push(Uint256(2))});
  const std::vector<Case> cases = {
      {"invalid opcode", {0xfe}, 100, false, "invalid opcode 0xfe"},
      {"invalid opcode before the stack", {0x0e}, 0, false, "invalid opcode 0xe"},
      {"POP on empty", {0x50}, 100, false, "stack underflow (0 <=> 1)"},
      {"underflow before write protection", {0x55}, 100, true, "stack underflow (0 <=> 2)"},
      {"PUSH at 1024", Repeat({0x60, 0x00}, 1025), 100000, false, "stack limit reached 1024 (1023)"},
      {"static write", Concat({sstore_args, {0x55}}), 6, true, "evm: write protection"},
      {"static CALL with a value",
       Concat({Repeat(Push(Uint256(0)), 4), Push(Uint256(1)), Push(Uint256(0)), Push(Uint256(0)),
               {0xf1}}),
       100000, true, "evm: write protection"},
      {"constant gas shortfall", {0x60, 0x01}, 2, false, "out of gas"},
      {"write allowed outside a static frame, out of gas", Concat({sstore_args, {0x55}}), 4999 + 6,
       false, "out of gas"},
      {"offset 2^64 - 1 with size 1",
       Concat({Push(Uint256(1)), Push(Uint256(UINT64_MAX)), {0xf3}}), 100, false,
       "gas uint64 overflow"},
      {"store at 2^64 - 1", Concat({Push(Uint256(1)), Push(Uint256(UINT64_MAX)), {0x52}}), 100,
       false, "gas uint64 overflow"},
      {"size past 2^64 - 32", Concat({Push(Uint256(UINT64_MAX - 30)), Push(Uint256(0)), {0xf3}}),
       100, false, "gas uint64 overflow"},
      {"memory gas overflow is out of gas",
       Concat({Push(Uint256(0x2000000000)), Push(Uint256(0)), {0xf3}}), 100, false, "out of gas"},
      {"failing dynamic gas", {testing::kFailingGasOp}, 100, false, "out of gas"},
      {"failing body", Concat({Push(Uint256(3)), {0x56}}), 100, false,
       "evm: invalid jump destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    Frame f = RunFrame(m, c.code, c.gas, c.readOnly);
    EXPECT_EQ(f.result.err.Message(), c.want);
    EXPECT_TRUE(f.result.output.empty());
  }
  // The fixed errors are the package's own values, not lookalikes.
  TestMachine m;
  EXPECT_TRUE(RunFrame(m, {testing::kFailingGasOp}, 100).result.err == ErrOutOfGas);
  EXPECT_TRUE(RunFrame(m, Concat({Push(Uint256(1)), Push(Uint256(UINT64_MAX)), {0xf3}}), 100)
                  .result.err == errGasUintOverflow);
}

TEST(Interpreter, StaticRulesNeedByzantium) {
  // Before Byzantium a static frame writes (the static call does not exist yet).
  TestMachine m(testing::NoForks());
  Frame f = RunFrame(m, Concat({Push(Uint256(1)), Push(Uint256(2)), {0x55}}), 6000, true);
  EXPECT_FALSE(f.result.err) << f.result.err.Message();
  // CALL with value 0 is allowed in a static frame.
  TestMachine b;
  f = RunFrame(b, Concat({Repeat(Push(Uint256(0)), 5), Push(common::u256::FromAddress(kOther)), Push(Uint256(0)),
                          {0xf1}}),
               100000, true);
  EXPECT_FALSE(f.result.err) << f.result.err.Message();
}

TEST(Interpreter, EndingsAndGas) {
  TestMachine m;
  // Empty code: nothing runs, no gas used.
  Frame f = RunFrame(m, {}, 50);
  EXPECT_FALSE(f.result.err);
  EXPECT_EQ(f.gasLeft, 50u);

  // Falling off the end halts; 3 + 3 + 3 gas.
  f = RunFrame(m, Concat({Push(Uint256(1)), Push(Uint256(2)), {0x01}}), 50);
  EXPECT_FALSE(f.result.err);
  EXPECT_EQ(f.gasLeft, 41u);

  // RETURN of 32 bytes: 4 pushes and MSTORE at 3 each, memory 3 for one word.
  const auto ret = Concat({Push(Uint256(0xab)), Push(Uint256(0)), {0x52}, testing::ReturnCode(32)});
  f = RunFrame(m, ret, 100);
  EXPECT_FALSE(f.result.err);
  ASSERT_EQ(f.result.output.size(), 32u);
  EXPECT_EQ(f.result.output[31], 0xab);
  EXPECT_EQ(f.gasLeft, 100u - 15 - 3);

  // REVERT keeps its output and the remaining gas.
  const auto rev =
      Concat({Push(Uint256(0xab)), Push(Uint256(0)), {0x52}, testing::ReturnCode(32, 0xfd)});
  f = RunFrame(m, rev, 100);
  EXPECT_TRUE(f.result.err == errExecutionReverted);
  EXPECT_EQ(f.result.output.size(), 32u);
  EXPECT_EQ(f.gasLeft, 100u - 15 - 3);

  // JUMPI not taken advances; a taken JUMP lands on its JUMPDEST.
  f = RunFrame(m, Concat({Push(Uint256(0)), Push(Uint256(0)), {0x57}, Push(Uint256(9)), {0x56},
                          {0xfe, 0x5b}}),
               100);
  EXPECT_FALSE(f.result.err) << f.result.err.Message();
}

TEST(Interpreter, CancelStopsBeforeTheNextStep) {
  TestMachine fresh;
  EXPECT_FALSE(fresh.evm->Cancelled());

  TestMachine m;
  m.evm->Cancel();
  EXPECT_TRUE(m.evm->Cancelled());
  Frame f = RunFrame(m, {0xfe}, 100);  // would fail if it ran
  EXPECT_FALSE(f.result.err);
  EXPECT_TRUE(f.result.output.empty());
  EXPECT_EQ(f.gasLeft, 100u);

  // Cancelled from inside the first step: the second never runs.
  TestMachine t(testing::AllForks(), true);
  t.tracer.onState = [](EVM& evm, const Contract&) { evm.Cancel(); };
  f = RunFrame(t, Concat({Push(Uint256(1)), {0xfe}}), 100);
  EXPECT_FALSE(f.result.err);
  EXPECT_EQ(t.tracer.events.size(), 1u);
  EXPECT_EQ(f.gasLeft, 97u);
}

TEST(Interpreter, TracerSequences) {
  {
    // Fails in its body after being reported: state, then fault.
    TestMachine m(testing::AllForks(), true);
    RunFrame(m, Concat({Push(Uint256(3)), {0x56}}), 100);
    EXPECT_EQ(m.tracer.events,
              (std::vector<std::string>{
                  "state pc=0 op=0x60 gas=100 cost=3 depth=1 err=<nil>",
                  "state pc=2 op=0x56 gas=97 cost=8 depth=1 err=<nil>",
                  "fault pc=2 op=0x56 gas=97 cost=8 depth=1 err=evm: invalid jump destination"}));
  }
  {
    // Fails before being reported: one state line carrying the error.
    TestMachine m(testing::AllForks(), true);
    RunFrame(m, {0x60, 0x01, 0x60}, 5);
    EXPECT_EQ(m.tracer.events,
              (std::vector<std::string>{"state pc=0 op=0x60 gas=5 cost=3 depth=1 err=<nil>",
                                        "state pc=2 op=0x60 gas=2 cost=3 depth=1 err=out of gas"}));
  }
  {
    // The cost reported covers the dynamic part.
    TestMachine m(testing::AllForks(), true);
    RunFrame(m, Concat({Push(Uint256(7)), Push(Uint256(32)), {0x52}}), 100);
    ASSERT_EQ(m.tracer.events.size(), 4u);  // falling off the end runs STOP
    EXPECT_EQ(m.tracer.events[2], "state pc=4 op=0x52 gas=94 cost=9 depth=1 err=<nil>");
  }
}

TEST(Interpreter, NoAllocationPerInstruction) {
  // The same frame run short and long allocates the same: nothing per step.
  auto allocations = [](size_t n) {
    TestMachine m;
    const auto code = Concat({Push(Uint256(1)), Repeat(Concat({Push(Uint256(3)), {0x02}}), n),
                              Push(Uint256(0)), {0x52}});
    RunFrame(m, code, 1u << 30);  // warms the frame arena
    return testutil::CountAllocations([&] { RunFrame(m, code, 1u << 30); }).allocs;
  };
  EXPECT_EQ(allocations(10), allocations(5000));
}

}  // namespace
}  // namespace state::core::vm
