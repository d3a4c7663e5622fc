// expect: EncodeRLP is pointer method
#include "rlp/rlp.h"

namespace t {
struct Counter {
  state::rlp::Error EncodeRLP(state::rlp::Writer& w) {
    ++calls;
    return state::rlp::Encode(w, calls);
  }
  uint64_t calls = 0;
};
}  // namespace t

int main() { return state::rlp::EncodeToBytes(t::Counter{}).second ? 1 : 0; }
