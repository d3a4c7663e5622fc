// expect: rlp: unknown struct tag
#include "rlp/rlp.h"

namespace t {
struct R {
  uint64_t A;
};
RLP_FIELDS(R, (A, "optional"))
}  // namespace t

int main() { return state::rlp::EncodeToBytes(t::R{}).second ? 1 : 0; }
