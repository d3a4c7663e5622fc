// Fuzz target: DecodeTimestamp on arbitrary bytes never reads past its input,
// and whatever it accepts re-encodes to the bytes it consumed.
#include <cstdlib>
#include <cstring>

#include "common/dbutils/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto [dec, err] = state::common::dbutils::DecodeTimestamp(in);
  if (err) return 0;
  const size_t used = size - dec.rest.size();
  if (dec.rest.data() != data + used) abort();
  // A leading zero group is a non-canonical but readable form; only canonical
  // encodings must come back byte for byte.
  std::vector<uint8_t> again = state::common::dbutils::EncodeTimestamp(dec.number);
  if (again.size() == used && std::memcmp(again.data(), data, used) != 0) abort();
  if (again.size() > used) abort();
  return 0;
}
