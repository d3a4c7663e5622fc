// expect: (must be on last field)
#include "rlp/rlp.h"

namespace t {
struct R {
  std::vector<uint64_t> Rest;
  uint64_t A;
};
RLP_FIELDS(R, (Rest, "tail"), (A))
}  // namespace t

int main() { return state::rlp::EncodeToBytes(t::R{}).second ? 1 : 0; }
