/*
 * Checks how a machine is set up for a fork and how a precompiled contract is charged. The fork
 * tests compare precompile sets by address, so an equal copy of a set would not pass. The charging
 * test uses a contract priced by its input length, which makes the gas left easy to work out.
 */
#include <gtest/gtest.h>

#include "core/vm/errors.h"
#include "core/vm/precompiled.h"
#include "core/vm/vm_testing.h"

namespace state::core::vm {
namespace {

using testing::MemoryState;

TEST(NewEVM, RulesAndPrecompileSetsByFork) {
  MemoryState state;
  Config cfg;
  cfg.JumpTable = testing::TestTable();
  auto frontier = NewEVM(testing::TestContext(0), state, testing::NoForks(), cfg);
  EXPECT_EQ(frontier->chainRules(), params::Rules());
  // Rules with no fork flag set select the Homestead set.
  EXPECT_EQ(&ActivePrecompiles(frontier->chainRules()), &PrecompiledContractsHomestead());
  EXPECT_EQ(frontier->depth, 0);
  EXPECT_EQ(&frontier->ChainConfig(), &testing::NoForks());

  auto istanbul = NewEVM(testing::TestContext(5), state, testing::AllForks(), cfg);
  EXPECT_TRUE(istanbul->chainRules().IsIstanbul);
  EXPECT_EQ(istanbul->chainRules().ChainID, BigInt(1));
  EXPECT_EQ(&ActivePrecompiles(istanbul->chainRules()), &PrecompiledContractsIstanbul());

  // The lookup depends on the rules alone, so no machine is built for this fork.
  params::Rules byzantium;
  byzantium.IsByzantium = true;
  EXPECT_EQ(&ActivePrecompiles(byzantium), &PrecompiledContractsByzantium());
}

TEST(NewEVMDeath, EWASMBlockReached) {
  MemoryState state;
  params::ChainConfig chain = testing::AllForks();
  chain.EWASMBlock = BigInt(10);
  // Below the block, and without one, the machine is built.
  EXPECT_NE(NewEVM(testing::TestContext(9), state, chain, Config()), nullptr);
  EXPECT_NE(NewEVM(testing::TestContext(10), state, testing::AllForks(), Config()), nullptr);
  // The death test runs the statement in a child process, so the fatal stop does not end the test
  // run.
  EXPECT_DEATH(NewEVM(testing::TestContext(10), state, chain, Config()),
               "No supported ewasm interpreter yet\\.");
}

// Costs one gas per input byte and echoes the input.
class Echo final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override { return input.size(); }
  PrecompiledOutput Run(std::span<const uint8_t> input) const override {
    return {{input.begin(), input.end()}, Error()};
  }
};

TEST(RunPrecompiledContract, ChargesGasFirst) {
  const Echo echo;
  AccountRef origin(Address{});
  const std::vector<uint8_t> input = {1, 2, 3};
  // Three input bytes cost 3 and the frame holds 2, so the call fails and the 2 stays uncharged.
  Contract poor(origin, Address{}, Uint256(), 2);
  PrecompiledOutput out = RunPrecompiledContract(echo, input, poor);
  EXPECT_TRUE(out.err == ErrOutOfGas);
  EXPECT_TRUE(out.output.empty());
  EXPECT_EQ(poor.Gas, 2u);

  // 5 less the price of 3 leaves 2.
  Contract rich(origin, Address{}, Uint256(), 5);
  out = RunPrecompiledContract(echo, input, rich);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(out.output, input);
  EXPECT_EQ(rich.Gas, 2u);
}

}  // namespace
}  // namespace state::core::vm
