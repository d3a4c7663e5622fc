// expect: rlp: type is not RLP-serializable
#include "rlp/rlp.h"

namespace t {
struct R {
  int64_t Balance;
};
RLP_FIELDS(R, (Balance))
}  // namespace t

int main() { return state::rlp::EncodeToBytes(t::R{}).second ? 1 : 0; }
