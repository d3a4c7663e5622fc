// NAT-PMP answers, read from the datagrams a gateway sends back. The gateway
// is untrusted: a datagram too short for its kind, of another version, for
// another request or with a failure code is an error, never a made-up value.
//
//   answer   := version u8 (0) | op u8 (128 + request op) | result u16 | epoch u32 | body
//   body     := address [4]u8                                  (op 128)
//             | private port u16 | public port u16 | lifetime u32  (op 129 udp, 130 tcp)
//
// Integers are big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "common/errors/error.h"

namespace state::p2p::nat {

using common::errors::Error;

inline constexpr uint8_t kPMPOpAddress = 0;
inline constexpr uint8_t kPMPOpMapUDP = 1;
inline constexpr uint8_t kPMPOpMapTCP = 2;

struct pmpAnswer {
  uint8_t op = 0;  // the request's op (the answer's minus 128)
  uint32_t epoch = 0;
  std::array<uint8_t, 4> address{};  // op 0
  uint16_t privatePort = 0;          // ops 1 and 2
  uint16_t publicPort = 0;
  uint32_t lifetime = 0;
};

// The answer to a request of requestOp. Errors, each starting "NAT-PMP: ":
// "answer of <n> bytes is too short", "answer of version <v>", "answer to
// operation <op>, want <op>", "gateway refused the request: <reason>"
// (1 unsupported version, 2 not authorized or refused, 3 network failure,
// 4 out of resources, 5 unsupported opcode, else "result code <n>").
std::pair<pmpAnswer, Error> DecodePMPAnswer(std::span<const uint8_t> datagram, uint8_t requestOp);

}  // namespace state::p2p::nat
