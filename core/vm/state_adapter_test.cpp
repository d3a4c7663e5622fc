// Frames over the intra-block state itself, through the adapter.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/u256/convert.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "core/vm/state_adapter.h"
#include "core/vm/vm_testing.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

using testing::Concat;
using testing::Push;
using testing::kOrigin;
using testing::kOther;
using testing::kSelf;


TEST(IntraBlockStateAdapter, FramesChangeAndRevertTheState) {
  core::state::testing::MapReader reader;
  reader.Put(kOrigin, BigInt(100));
  // Stores 2 under key 1, then returns one byte.
  reader.Put(kSelf, BigInt(0), 0, Concat({Push(Uint256(2)), Push(Uint256(1)), {0x55},
                                          testing::ReturnCode(1)}));
  core::state::IntraBlockState ibs(reader);
  IntraBlockStateAdapter adapter(ibs);
  testing::RecordingTracer tracer;
  ibs.SetTracer(&tracer);  // a machine tracer observes the state's accounts

  Config cfg;
  cfg.JumpTable = testing::TestTable();
  auto evm = NewEVM(testing::TestContext(), adapter, testing::AllForks(), cfg);
  AccountRef origin(kOrigin);

  CallResult r = evm->Call(origin, kSelf, {}, 10000, Uint256(30));
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.ret.size(), 1u);
  EXPECT_EQ(ibs.GetBalance(kSelf), BigInt(30));
  EXPECT_EQ(ibs.GetBalance(kOrigin), BigInt(70));
  EXPECT_EQ(ibs.GetState(kSelf, common::u256::ToHash(Uint256(1))), common::u256::ToHash(Uint256(2)));
  EXPECT_NE(std::find(tracer.events.begin(), tracer.events.end(), fmt::format("write {:x}", kSelf)),
            tracer.events.end());

  // A creation that fails in its init code keeps only the creator's nonce.
  CreateResult c = evm->Create(origin, std::vector<uint8_t>{0xfe}, 1000, Uint256(5));
  EXPECT_EQ(c.err.Message(), "invalid opcode 0xfe");
  EXPECT_EQ(c.leftOverGas, 0u);
  EXPECT_EQ(ibs.GetNonce(kOrigin), 1u);
  EXPECT_FALSE(ibs.Exist(crypto::CreateAddress(kOrigin, 0)));
  EXPECT_EQ(ibs.GetBalance(kOrigin), BigInt(70));

  // A successful one installs its code.
  c = evm->Create(origin, testing::ReturnCode(3), 100000, Uint256());
  ASSERT_FALSE(c.err) << c.err.Message();
  EXPECT_EQ(c.contractAddr, crypto::CreateAddress(kOrigin, 1));
  EXPECT_TRUE(std::ranges::equal(CodeBytes(adapter.GetCode(c.contractAddr)), std::vector<uint8_t>(3)));
  EXPECT_EQ(adapter.GetCodeSize(c.contractAddr), 3);
  EXPECT_EQ(ibs.GetNonce(c.contractAddr), 1u);
}

}  // namespace
}  // namespace state::core::vm
