// The name of the node-address file, from the environment.
#include "p2p/init.h"

#include <gtest/gtest.h>

#include "testutil/environment.h"

namespace state::p2p {
namespace {

TEST(EnodeAddressFileName, InTheTemporaryFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "/tmp/enode_address.tmp"},
      {"", "/tmp/enode_address.tmp"},
      {"/var/tmp/", "/var/tmp/enode_address.tmp"},
      {"/var//tmp/./", "/var/tmp/enode_address.tmp"},
      {"/home/u/../tmp", "/home/tmp/enode_address.tmp"},
      {"scratch", "scratch/enode_address.tmp"},
  };
  for (const auto& [tmpdir, want] : cases) {
    // Lives for one pass of the loop, so the variable is set anew for each case.
    testutil::ScopedEnv env("TMPDIR", tmpdir);
    // The lower-case function reads the environment at each call; EnodeAddressFileName would give
    // the one name fixed by Init.
    EXPECT_EQ(enodeAddressFileName(), want) << (tmpdir ? tmpdir : "(unset)");
  }
}

}  // namespace
}  // namespace state::p2p
