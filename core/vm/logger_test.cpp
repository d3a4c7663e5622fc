/*
 * Runs short bytecode programs and conformance fixtures through an EVM whose Config carries a
 * StructLogger, then compares the recorded steps with what the program must have done. The
 * fixture's Trace sets up the accounts, attaches the logger and makes the call; the test then
 * reads StructLogs, Output and Error from that logger. The StructLog tests need no EVM: they fill
 * a step by hand and check its opcode name and its JSON form. Init runs before the tests that
 * execute code or look up opcode names.
 */
#include "core/vm/logger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/math/big.h"
#include "common/u256/convert.h"
#include "core/vm/errors.h"
#include "core/vm/init.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "core/vm/vm_testing.h"
#include "crypto/crypto.h"
#include "testutil/fixtures.h"

namespace state::core::vm {
namespace {

using testing::AllForks;
using testing::kOrigin;
using testing::kSelf;
using testing::MemoryState;

// GoogleTest builds a new fixture object for each test, so state starts fresh there, but several
// Trace calls within one test share it.
class StructLoggerTest : public ::testing::Test {
 protected:
  // Runs once before the first test of this suite. The tests of the other suites are outside its
  // reach and call Init themselves where they need it.
  static void SetUpTestSuite() { Init(); }

  // Calls kSelf holding code with the fork's own instructions, traced.
  CallResult Trace(StructLogger& logger, const std::vector<uint8_t>& code,
                   uint64_t gas = 100'000) {
    state.Put(kOrigin, BigInt(1'000'000));
    state.Put(kSelf, BigInt(0), code);
    Config cfg;
    cfg.Debug = true;
    // The config holds a plain pointer, so the logger stays the caller's and has to outlive the
    // call. The steps are read from it after Trace has returned.
    cfg.Tracer = &logger;
    auto evm = NewEVM(testing::TestContext(), state, AllForks(), cfg);
    AccountRef origin(kOrigin);
    return evm->Call(origin, kSelf, {}, gas, Uint256());
  }
  MemoryState state;
};

// Storage keys and values are 32-byte hashes; this builds one from a small number, so slot 5 is
// Word(5).
Hash Word(uint64_t v) { return common::u256::ToHash(Uint256(v)); }

TEST_F(StructLoggerTest, LimitStopsRecordingNotExecution) {
  LogConfig cfg;
  cfg.Limit = 2;
  StructLogger logger(cfg);
  // PUSH1 1, PUSH1 2, ADD, PUSH1 0, SSTORE: five steps, the last one writes.
  const CallResult r = Trace(logger, {0x60, 0x01, 0x60, 0x02, 0x01, 0x60, 0x00, 0x55});
  ASSERT_FALSE(r.err);
  ASSERT_EQ(logger.StructLogs().size(), 2u);
  // The second PUSH1 sits at pc 2, because the first one takes bytes 0 and 1 with its operand.
  EXPECT_EQ(logger.StructLogs()[1].Pc, 2u);
  // Slot 0 can hold 1 + 2 = 3 only if SSTORE ran, and that is the fifth step, three after the last
  // recorded one.
  EXPECT_EQ(state.GetState(kSelf, Word(0)), Word(3)) << "execution went on past the limit";

  // The refusal itself, at the limit.
  MemoryState st;
  auto evm = NewEVM(testing::TestContext(), st, AllForks(), Config{});
  Memory mem;
  Stack stack;
  AccountRef self(kSelf);
  Contract contract(self, kSelf, Uint256(), 0);
  EXPECT_EQ(logger.CaptureState(*evm, 5, 0x00, 0, 0, mem, stack, contract, 0, {}),
            ErrTraceLimitReached);
  EXPECT_EQ(logger.StructLogs().size(), 2u);
}

TEST_F(StructLoggerTest, StoreValuesAreRecordedBeforeTheStoreRuns) {
  StructLogger logger;
  // SSTORE(5, 7), SSTORE(5, 9), then PUSH1 0, STOP.
  const CallResult r =
      Trace(logger, {0x60, 0x07, 0x60, 0x05, 0x55, 0x60, 0x09, 0x60, 0x05, 0x55, 0x60, 0x00, 0x00});
  ASSERT_FALSE(r.err);
  const auto& logs = logger.StructLogs();
  ASSERT_EQ(logs.size(), 8u);
  // Only pushes have run by step 1, so no slot has been seen yet.
  EXPECT_TRUE(logs[1].Storage.empty());
  ASSERT_EQ(logs[2].Op, 0x55);
  EXPECT_EQ(logs[2].Storage.at(Word(5)), Word(7)) << "the store's own step shows its value";
  EXPECT_EQ(logs[5].Storage.at(Word(5)), Word(9));
  // Both stores hit slot 5, so the second replaces the entry and the map stays at one.
  EXPECT_EQ(logs[7].Storage.size(), 1u);
  EXPECT_EQ(logs[7].Storage.at(Word(5)), Word(9));
  // Each step's storage is its own copy.
  EXPECT_EQ(logs[3].Storage.at(Word(5)), Word(7));
}

TEST_F(StructLoggerTest, StoreWithOneItemRecordsNothing) {
  StructLogger logger;
  // SSTORE needs a key and a value, but only one item was pushed. The logger must not look for a
  // value below the only item, and the failing step must still appear in the trace with its error.
  const CallResult r = Trace(logger, {0x60, 0x01, 0x55});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Message().find("stack underflow"), std::string::npos) << r.err.Message();
  const auto& logs = logger.StructLogs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().Op, 0x55);
  EXPECT_EQ(logs.back().ErrorString(), r.err.Message());
  EXPECT_TRUE(logs.back().Storage.empty());
  // The same error shows up twice: on the step that failed and on the logger as the outcome of the
  // whole call.
  EXPECT_EQ(logger.Error().Message(), r.err.Message());
}

TEST_F(StructLoggerTest, DisabledCopies) {
  struct Case {
    const char* name;
    LogConfig cfg;
    bool memory, stack;
  };
  // Each case turns off at most one copy, so a switch that affected the other copy as well would
  // show.
  const Case cases[] = {
      {"all", {}, true, true},
      {"no memory", {.DisableMemory = true}, false, true},
      {"no stack", {.DisableStack = true}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructLogger logger(c.cfg);
    // MSTORE8(0, 0xab), then PUSH1 0, STOP.
    ASSERT_FALSE(Trace(logger, {0x60, 0xab, 0x60, 0x00, 0x53, 0x60, 0x00, 0x00}).err);
    const StructLog& last = logger.StructLogs().back();
    // MSTORE8 writes one byte, yet memory grows by whole 32-byte words. The size is reported even
    // when the content is not copied.
    EXPECT_EQ(last.MemorySize, 32);
    EXPECT_EQ(last.Memory.size(), c.memory ? 32u : 0u);
    // Stack is optional so that "not recorded" (null in JSON) differs from "recorded and empty".
    // At STOP the stack holds the one zero pushed just before.
    EXPECT_EQ(last.Stack.has_value(), c.stack);
    const nlohmann::json j = nlohmann::json::parse(last.MarshalJSON());
    EXPECT_EQ(j["memSize"], 32);
    if (!c.memory) {
      EXPECT_EQ(j["memory"], "0x");
    }
    if (c.stack) {
      EXPECT_EQ(j["stack"], nlohmann::json::array({"0x0"}));
    } else {
      EXPECT_TRUE(j["stack"].is_null());
    }
  }
}

TEST_F(StructLoggerTest, OnlyTheTopFrameEndKeepsOutput) {
  LogConfig cfg;
  cfg.Debug = true;
  StructLogger logger(cfg);
  const std::vector<uint8_t> out = {0xde, 0xad};
  ::testing::internal::CaptureStdout();
  // The first argument is the call depth. A nested frame's end, here depth 1, must neither print
  // nor replace the output and error that belong to the whole call.
  logger.CaptureEnd(1, out, 10, {}, ErrOutOfGas);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(logger.Output().empty());
  EXPECT_FALSE(logger.Error());

  ::testing::internal::CaptureStdout();
  logger.CaptureEnd(0, out, 10, {}, ErrOutOfGas);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0xdead\n error: out of gas\n");
  EXPECT_EQ(logger.Output(), out);
  EXPECT_EQ(logger.Error(), ErrOutOfGas);
}

TEST(StructLog, OpNames) {
  Init();
  StructLog l;
  // 0x0c lies in the gap between SIGNEXTEND (0x0b) and LT (0x10), so it has no name; the number is
  // printed without zero padding.
  l.Op = 0x0c;
  EXPECT_EQ(l.OpName(), "Missing opcode 0xc");
  l.Op = 0x55;
  EXPECT_EQ(l.OpName(), "SSTORE");
}

TEST(StructLog, JSONRoundTrip) {
  Init();
  StructLog l;
  l.Pc = 7;
  l.Op = 0x01;
  l.Gas = 0x2710;
  l.GasCost = 3;
  l.Memory = {0x00, 0xff};
  l.MemorySize = 2;
  l.Stack = std::vector<Uint256>{Uint256(0), Uint256(0x1234)};
  // Set so that the expected text, which has no storage key, proves that storage is left out of
  // the JSON.
  l.Storage[Word(1)] = Word(2);
  l.Depth = 1;
  l.RefundCounter = 15000;
  l.Err = ErrOutOfGas;
  const std::string text = l.MarshalJSON();
  EXPECT_EQ(text,
            R"({"pc":7,"op":1,"gas":"0x2710","gasCost":"0x3","memory":"0x00ff","memSize":2,)"
            R"("stack":["0x0","0x1234"],"depth":1,"refund":15000,"opName":"ADD",)"
            R"("error":"out of gas"})");
  StructLog back;
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back.Pc, l.Pc);
  EXPECT_EQ(back.Op, l.Op);
  EXPECT_EQ(back.Gas, l.Gas);
  EXPECT_EQ(back.GasCost, l.GasCost);
  EXPECT_EQ(back.Memory, l.Memory);
  EXPECT_EQ(back.MemorySize, l.MemorySize);
  EXPECT_EQ(back.Stack, l.Stack);
  EXPECT_EQ(back.Depth, l.Depth);
  EXPECT_EQ(back.RefundCounter, l.RefundCounter);
  EXPECT_TRUE(back.Storage.empty());
  // The error text and opName are written for readers but not restored, so a step read back has no
  // error even though the original had one.
  EXPECT_FALSE(back.Err);
  // An empty stack is an empty array, not null.
  back.Stack = std::vector<Uint256>{};
  EXPECT_NE(back.MarshalJSON().find(R"("stack":[])"), std::string::npos);
}

TEST(StructLog, LenientReads) {
  struct Case {
    const char* doc;
    bool ok;
    uint64_t gas;
  };
  // Numbers may be decimal or 0x hex strings. The refused cases cover bad hex digits, a stack item
  // that is no string, an oversized stack word, an odd count of hex digits, values outside their
  // field's range, a fraction, cut-off text and a document that is no object.
  const Case cases[] = {
      {R"({"gas":"100","gasCost":"0x5","stack":["10","0xa"]})", true, 100},
      {R"({"gas":"0x64","opName":"junk","error":"ignored"})", true, 100},
      {R"({"pc":3})", true, 9},  // absent keys keep their values
      {R"({"gas":"0xzz","pc":3})", false, 9},
      {R"({"pc":3,"stack":["0x1", 5]})", false, 9},
      {R"({"pc":3,"stack":["0x10000000000000000000000000000000000000000000000000000000000000000"]})",
       false, 9},
      {R"({"pc":3,"memory":"0x0"})", false, 9},
      {R"({"pc":-1})", false, 9},
      {R"({"pc":3,"op":256})", false, 9},
      {R"({"pc":3,"depth":1.5})", false, 9},
      {R"({"pc":3)", false, 9},
      {R"([1])", false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    StructLog l;
    // Starting values that tell untouched from overwritten. Most refused documents also carry a
    // valid "pc":3, so Pc staying 1 shows that nothing is applied until the whole document has
    // been accepted.
    l.Gas = 9;
    l.Pc = 1;
    const Error err = l.UnmarshalJSON(c.doc);
    EXPECT_EQ(!err, c.ok) << (err ? err.Message() : "");
    EXPECT_EQ(l.Gas, c.gas);
    if (!c.ok) {
      EXPECT_EQ(l.Pc, 1u) << "a failed read changed the step";
    }
  }
  StructLog l;
  ASSERT_FALSE(l.UnmarshalJSON(R"({"gasCost":"0x5","stack":["10","0xa"]})"));
  EXPECT_EQ(l.GasCost, 5u);
  EXPECT_EQ(l.Stack, (std::vector<Uint256>{Uint256(10), Uint256(10)}));
}

// Text that does not parse counts as 0 without any report, while a JSON value that is not a string
// throws from get.
BigInt Num(const nlohmann::json& v) {
  return common::math::ParseBig256(v.get<std::string>()).value_or(BigInt(0));
}

params::ChainConfig HomesteadOnly() {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  return c;
}

// Opcodes after which the caller's gas comes back from another frame, so the
// next step does not start with what this one left.
bool EntersAnotherFrame(OpCode op) {
  // Opcodes are compared by name, which keeps this list independent of numeric values.
  static const std::vector<std::string> names{"CALL",   "CALLCODE", "DELEGATECALL",
                                              "STATICCALL", "CREATE", "CREATE2"};
  return std::find(names.begin(), names.end(), String(op)) != names.end();
}

// The conformance cases of the VMTests files that succeed, traced: one step
// per executed instruction, each starting with the gas the previous one left,
// and the costs adding up to the gas the call used. A case that enters
// another frame is left out; a trace cut at the logger's limit is checked up
// to there.
TEST(StructLoggerFixtures, TracedVMTestsAddUpToTheGasUsed) {
  Init();
  const params::ChainConfig chain = HomesteadOnly();
  constexpr int kLimit = 1 << 16;
  int traced = 0;
  for (const auto& path : ::state::testutil::FixtureFiles("VMTests")) {
    const nlohmann::json doc = nlohmann::json::parse(::state::testutil::ReadFile(path));
    for (const auto& [name, t] : doc.items()) {
      // A case without "post" is one whose execution is expected to fail, so it has no gas sum to
      // check.
      if (!t.contains("post")) continue;
      SCOPED_TRACE(path.filename().string() + " " + name);
      const auto& exec = t.at("exec");
      const auto& env = t.at("env");
      MemoryState st;
      for (const auto& [addr, acc] : t.at("pre").items()) {
        auto& a = st.Put(common::HexToAddress(addr), Num(acc.at("balance")),
                         common::FromHex(acc.at("code").get<std::string>()),
                         Num(acc.at("nonce")).Uint64());
        for (const auto& [k, v] : acc.at("storage").items()) {
          const Hash key = common::u256::ToHash(common::u256::FromBig(Num(k)));
          // The starting value goes into both maps, so it counts as the value from before the
          // transaction as well as the current one.
          a.Storage[key] = a.Committed[key] = common::u256::ToHash(common::u256::FromBig(Num(v)));
        }
      }
      Context ctx = testing::TestContext();
      // Every transfer is allowed and moves nothing, so a case cannot fail because its caller
      // lacks the balance.
      ctx.CanTransfer = [](IntraBlockState&, const Address&, const BigInt&) { return true; };
      ctx.Transfer = [](IntraBlockState&, const Address&, const Address&, const BigInt&) {};
      // The hash of block n is the Keccak-256 of its decimal text: block 5 hashes the single
      // character "5".
      ctx.GetHash = [](uint64_t n) {
        const std::string text = std::to_string(n);
        return crypto::Keccak256Hash(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      };
      ctx.Origin = common::HexToAddress(exec.at("origin").get<std::string>());
      ctx.GasPrice = Num(exec.at("gasPrice"));
      ctx.Coinbase = common::HexToAddress(env.at("currentCoinbase").get<std::string>());
      ctx.GasLimit = Num(env.at("currentGasLimit")).Uint64();
      ctx.BlockNumber = Num(env.at("currentNumber"));
      ctx.Time = Num(env.at("currentTimestamp"));
      ctx.Difficulty = Num(env.at("currentDifficulty"));
      LogConfig logCfg;
      // The checks below use only the opcode, pc and gas of a step, and copying memory, stack and
      // storage for up to 65536 steps would be costly.
      logCfg.DisableMemory = logCfg.DisableStack = logCfg.DisableStorage = true;
      logCfg.Limit = kLimit;
      StructLogger logger(logCfg);
      Config cfg;
      cfg.Debug = true;
      cfg.Tracer = &logger;
      auto evm = NewEVM(ctx, st, chain, cfg);
      AccountRef caller(common::HexToAddress(exec.at("caller").get<std::string>()));
      const uint64_t gas = Num(exec.at("gas")).Uint64();
      const CallResult r =
          evm->Call(caller, common::HexToAddress(exec.at("address").get<std::string>()),
                    common::FromHex(exec.at("data").get<std::string>()), gas,
                    common::u256::FromBig(Num(exec.at("value"))));
      // A failed ASSERT returns from the test body, so the first case that errors also ends the
      // remaining files.
      ASSERT_FALSE(r.err);
      const auto& logs = logger.StructLogs();
      if (std::any_of(logs.begin(), logs.end(),
                      [](const StructLog& l) { return EntersAnotherFrame(l.Op); }))
        continue;
      uint64_t spent = 0;
      for (const StructLog& l : logs) {
        // With 100 gas and a first step costing 3, the second step must report 97.
        EXPECT_EQ(l.Gas, gas - spent) << "at pc " << l.Pc;
        spent += l.GasCost;
      }
      // A trace of exactly kLimit steps may be missing its tail, so its sum cannot be compared
      // with the call's total.
      if (logs.size() == static_cast<size_t>(kLimit)) continue;  // cut short
      EXPECT_EQ(spent, gas - r.leftOverGas);
      if (spent == gas - r.leftOverGas && !logs.empty()) ++traced;
    }
  }
  RecordProperty("traced", traced);
  // Keeps the test from passing emptily when there are no fixtures or all of them were skipped.
  EXPECT_GT(traced, 0) << "no conformance case was traced";
}

}  // namespace
}  // namespace state::core::vm
