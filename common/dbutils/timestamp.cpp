// Block-number encoding of the change-set keys; see timestamp.h.
#include "common/dbutils/timestamp.h"

#include "common/errors/panic.h"

namespace state::common::dbutils {

std::vector<uint8_t> EncodeTimestamp(uint64_t number) {
  if (number > kMaxTimestamp) {
    // Eight bytes would need a count of 8 in three bits: no encoding reads back.
    errors::Fatalf("EncodeTimestamp: block number {} has no encoding (limit {})", number,
                   kMaxTimestamp);
  }
  size_t k = 1;
  while (number >= (uint64_t{1} << (8 * k - 3))) ++k;
  std::vector<uint8_t> out(k);
  uint64_t v = number;
  for (size_t i = k - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  out[0] = static_cast<uint8_t>((k << 5) | v);
  return out;
}

std::pair<DecodedTimestamp, errors::Error> DecodeTimestamp(std::span<const uint8_t> in) {
  if (in.empty()) return {{}, errors::New("decode timestamp: empty input")};
  const size_t k = in[0] >> 5;
  if (k == 0) {
    return {{}, errors::Errorf("decode timestamp: byte count 0 in first byte {:02x}", in[0])};
  }
  if (in.size() < k) {
    return {{}, errors::Errorf("decode timestamp: {} bytes needed, got {}", k, in.size())};
  }
  uint64_t v = in[0] & 0x1f;
  for (size_t i = 1; i < k; ++i) v = (v << 8) | in[i];
  return {{v, in.subspan(k)}, {}};
}

}  // namespace state::common::dbutils
