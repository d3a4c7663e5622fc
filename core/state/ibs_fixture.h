// Shared fixture of the intra-block state tests: a map reader, the state
// over it, and contexts with EIP-158 on and off.
#pragma once

#include <gtest/gtest.h>

#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "params/config.h"
#include "params/networks.h"

namespace state::core::state {

using testing::Addr;
using testing::MapReader;
using testing::RecordingWriter;
using testing::Word;

inline Context EIP158(bool on) {
  params::ChainConfig cfg;
  if (on) cfg = params::TestChainConfig();
  return cfg.WithEIPsFlags(Context(), BigInt(1));
}

class IbsTest : public ::testing::Test {
 protected:
  MapReader reader;
  IntraBlockState s{reader};
  Context on = EIP158(true);
  Context off = EIP158(false);
  int sink_ = 0;
};

}  // namespace state::core::state
