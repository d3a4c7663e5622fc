#include "common/debug/get_node_data.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace state::common::debug {
namespace {

// The decision follows the variable's presence, not its value, and stays
// cached until it is restored.
TEST(GetNodeData, PresenceOfTheVariableDecides) {
  unsetenv("DISABLE_GET_NODE_DATA");
  RestoreGetNodeData();
  EXPECT_TRUE(IsGetNodeData());

  setenv("DISABLE_GET_NODE_DATA", "", 1);
  EXPECT_TRUE(IsGetNodeData()) << "the decision is cached until restored";
  RestoreGetNodeData();
  EXPECT_FALSE(IsGetNodeData()) << "an empty value disables too";

  setenv("DISABLE_GET_NODE_DATA", "0", 1);
  RestoreGetNodeData();
  EXPECT_FALSE(IsGetNodeData());

  unsetenv("DISABLE_GET_NODE_DATA");
  RestoreGetNodeData();
  EXPECT_TRUE(IsGetNodeData());
}

}  // namespace
}  // namespace state::common::debug
