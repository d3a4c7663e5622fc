// The package's start-up values, in a binary of their own: the meters are
// real only when metrics are on before Init, and a name registered once
// stays with its first meter.
#include <gtest/gtest.h>

#include "metrics/enable.h"
#include "metrics/registry.h"
#include "p2p/discv5/database.h"
#include "p2p/discv5/discv5.h"
#include "p2p/discv5/network.h"
#include "p2p/discv5/packet.h"

namespace state::p2p::discv5 {
namespace {

TEST(Startup, Values) {
  EXPECT_TRUE(nodeDBDiscoverPing.empty());
  EXPECT_EQ(maxNeighbors, 0);
  EXPECT_EQ(ingressTrafficMeter, nullptr);
  EXPECT_EQ(known, nullptr);

  metrics::Enabled = true;
  Init();

  EXPECT_EQ(nodeDBDiscoverPing, ":discover:lastping");
  EXPECT_EQ(nodeDBDiscoverPong, ":discover:lastpong");
  EXPECT_EQ(nodeDBDiscoverFindFails, ":discover:findfail");
  EXPECT_EQ(nodeDBTopicRegTickets, ":tickets");
  EXPECT_EQ(dbbucket, "b");
  EXPECT_EQ(nodeDBItemPrefix, "n:");

  struct Meter {
    const char* name;
    const std::shared_ptr<metrics::Meter>& meter;
  } meters[] = {{"discv5/InboundTraffic", ingressTrafficMeter},
                {"discv5/OutboundTraffic", egressTrafficMeter}};
  for (const Meter& m : meters) {
    SCOPED_TRACE(m.name);
    ASSERT_NE(m.meter, nullptr);
    EXPECT_EQ(metrics::DefaultRegistry().Get(m.name).As<metrics::Meter>(), m.meter);
    m.meter->Mark(5);
    EXPECT_EQ(m.meter->Count(), 5);  // a real meter
  }

  EXPECT_EQ(errInvalidEvent.Text(), "invalid in current state");
  EXPECT_EQ(errNoQuery.Text(), "no pending query");
  EXPECT_EQ(incompleteNodeURL.text, "(?i)^(?:enode://)?([0-9a-f]+)$");
  EXPECT_EQ(errPacketTooSmall.Text(), "too small");
  EXPECT_EQ(errBadPrefix.Text(), "bad prefix");
  EXPECT_EQ(versionPrefixSize, 22u);
  EXPECT_EQ(headSize, 87u);
  EXPECT_EQ(maxNeighbors, 12);
  // The seven node states, by name.
  const nodeState* states[] = {unknown, verifyinit, verifywait, remoteverifywait,
                               known,   contested,  unresponsive};
  const char* names[] = {"unknown", "verifyinit", "verifywait", "remoteverifywait",
                         "known",   "contested",  "unresponsive"};
  for (size_t i = 0; i < 7; ++i) {
    ASSERT_NE(states[i], nullptr) << names[i];
    EXPECT_EQ(states[i]->String(), names[i]);
    EXPECT_NE(states[i]->handle, nullptr);
  }
  EXPECT_EQ(maxTopicNodes, 12);
  EXPECT_EQ(headSpace, std::vector<uint8_t>(87, 0));
}

}  // namespace
}  // namespace state::p2p::discv5
