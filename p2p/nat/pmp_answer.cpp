/*
 * Decodes one gateway datagram in steps: the 4-byte header, the version, the operation, the result
 * code, then the full length for that kind of request. The remaining fields are read only when all
 * of these pass, which keeps Get16 and Get32, with no bounds checks of their own, inside the
 * datagram.
 */
#include "p2p/nat/pmp_answer.h"

#include <string>

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;

uint16_t Get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  // Widened before the shift: a byte of 128 or more promoted to int would reach the sign bit at <<
  // 24.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::string ResultText(uint16_t code) {
  switch (code) {
    case 1:
      return "unsupported version";
    case 2:
      return "not authorized or refused";
    case 3:
      return "network failure";
    case 4:
      return "out of resources";
    case 5:
      return "unsupported opcode";
    default:
      return "result code " + std::to_string(code);
  }
}

}  // namespace

std::pair<pmpAnswer, Error> DecodePMPAnswer(std::span<const uint8_t> d, uint8_t requestOp) {
  auto tooShort = [&] {
    return std::pair<pmpAnswer, Error>{
        {}, Errorf("NAT-PMP: answer of {} bytes is too short", d.size())};
  };
  if (d.size() < 4) return tooShort();
  if (d[0] != 0) return {{}, Errorf("NAT-PMP: answer of version {}", d[0])};
  if (d[1] != 128 + requestOp) {
    return {{}, Errorf("NAT-PMP: answer to operation {}, want {}", d[1], 128 + requestOp)};
  }
  // Comes before the full-length check, so a refusal of just 4 bytes still reports its code.
  if (uint16_t result = Get16(d, 2); result != 0) {
    return {{}, Errorf("NAT-PMP: gateway refused the request: {}", ResultText(result))};
  }
  size_t want = requestOp == kPMPOpAddress ? 12 : 16;
  if (d.size() < want) return tooShort();
  pmpAnswer a;
  a.op = requestOp;
  a.epoch = Get32(d, 4);
  if (requestOp == kPMPOpAddress) {
    for (size_t i = 0; i < 4; ++i) a.address[i] = d[8 + i];
  } else {
    a.privatePort = Get16(d, 8);
    a.publicPort = Get16(d, 10);
    a.lifetime = Get32(d, 12);
  }
  return {a, Error()};
}

}  // namespace state::p2p::nat
