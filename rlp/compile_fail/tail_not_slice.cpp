// expect: (field type is not slice)
#include "rlp/rlp.h"

namespace t {
struct R {
  uint64_t A;
  std::array<uint64_t, 2> Rest;
};
RLP_FIELDS(R, (A), (Rest, "tail"))
}  // namespace t

int main() {
  t::R r;
  uint8_t in[] = {0xC0};
  return state::rlp::DecodeBytes(in, &r) ? 1 : 0;
}
