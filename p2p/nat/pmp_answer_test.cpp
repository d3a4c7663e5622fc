/*
 * Feeds literal datagrams to DecodePMPAnswer and compares the error texts, then checks the decoded
 * fields of the two well-formed ones.
 */
#include "p2p/nat/pmp_answer.h"

#include <gtest/gtest.h>

#include <vector>

namespace state::p2p::nat {
namespace {

// Several rows depend on the order of the checks. The 2-byte echo fails on length before its
// operation is looked at, and the 8-byte unknown result, shorter than the 12 bytes of an address
// answer, reports code 0x0100 = 256 and not its length.
TEST(DecodePMPAnswer, AnswersAndRefusedDatagrams) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* name;
    Bytes datagram;
    uint8_t op;
    const char* want;  // error text, "" for success
  } cases[] = {
      {"address", {0, 128, 0, 0, 0, 0, 1, 0, 203, 0, 113, 7}, kPMPOpAddress, ""},
      {"tcp mapping",
       {0, 130, 0, 0, 0, 0, 0, 9, 0x76, 0x5f, 0x76, 0x60, 0, 0, 0x0e, 0x10},
       kPMPOpMapTCP,
       ""},
      {"address cut short",
       {0, 128, 0, 0},
       kPMPOpAddress,
       "NAT-PMP: answer of 4 bytes is too short"},
      {"mapping cut short",
       {0, 129, 0, 0, 0, 0, 0, 9, 0, 1, 0, 1},
       kPMPOpMapUDP,
       "NAT-PMP: answer of 12 bytes is too short"},
      {"empty", {}, kPMPOpAddress, "NAT-PMP: answer of 0 bytes is too short"},
      {"version 1",
       {1, 128, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},
       kPMPOpAddress,
       "NAT-PMP: answer of version 1"},
      {"an address answer to a mapping request",
       {0, 128, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0},
       kPMPOpMapTCP,
       "NAT-PMP: answer to operation 128, want 130"},
      {"a request echoed back", {0, 0}, kPMPOpAddress, "NAT-PMP: answer of 2 bytes is too short"},
      {"refused",
       {0, 130, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
       kPMPOpMapTCP,
       "NAT-PMP: gateway refused the request: not authorized or refused"},
      {"unknown result",
       {0, 128, 0x01, 0x00, 0, 0, 0, 0},
       kPMPOpAddress,
       "NAT-PMP: gateway refused the request: result code 256"},
  };
  for (const Case& c : cases) {
    auto [a, err] = DecodePMPAnswer(c.datagram, c.op);
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
  // The first two rows must stay the good answers, as they are decoded again by index.
  auto [addr, aerr] = DecodePMPAnswer(cases[0].datagram, kPMPOpAddress);
  EXPECT_EQ(addr.address, (std::array<uint8_t, 4>{203, 0, 113, 7}));
  // Bytes 0, 0, 1, 0 read big-endian: 1 * 256.
  EXPECT_EQ(addr.epoch, 256u);
  auto [m, merr] = DecodePMPAnswer(cases[1].datagram, kPMPOpMapTCP);
  EXPECT_EQ(m.privatePort, 30303);
  EXPECT_EQ(m.publicPort, 30304);
  // 0x0e10 is 14 * 256 + 16 = 3600.
  EXPECT_EQ(m.lifetime, 3600u);
}

}  // namespace
}  // namespace state::p2p::nat
