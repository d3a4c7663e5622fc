// expect: compiles
#include "rlp/rlp.h"

namespace t {
struct R {
  uint64_t A;
  std::vector<uint64_t> Rest;
};
// Rest is last and a vector, as the tag "tail" requires.
RLP_FIELDS(R, (A), (Rest, "tail"))
}  // namespace t

int main() { return state::rlp::EncodeToBytes(t::R{}).second ? 1 : 0; }
