// Reads three words from the input (missing bytes are zero) and checks every
// word operation against its GMP model, with the operands in every order, so
// the divisor and modulus positions see each of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/u256/convert.h"
#include "common/u256/word_testing.h"

using namespace state::common::u256;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t buf[96] = {};
  std::memcpy(buf, data, size < sizeof(buf) ? size : sizeof(buf));
  const Uint256 w[3] = {FromBytes({buf, 32}), FromBytes({buf + 32, 32}), FromBytes({buf + 64, 32})};
  static constexpr int kOrders[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1},
                                        {0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
  for (const testing::Op& op : testing::Ops()) {
    // The first three orders start with each word once: enough for NOT and the like.
    for (int k = 0; k < (op.arity == 1 ? 3 : 6); ++k) {
      const int* o = kOrders[k];
      const Uint256& a = w[o[0]];
      const Uint256& b = w[o[1]];
      const Uint256& c = w[o[2]];
      Uint256 got = op.ours(a, b, c);
      Uint256 want = testing::WordOf(
          op.model(testing::ModelOf(a), testing::ModelOf(b), testing::ModelOf(c)));
      if (got != want) {
        std::fprintf(stderr, "%s mismatch\n", op.name);
        std::abort();
      }
    }
  }
  // The conversions agree with the model as well.
  for (const Uint256& x : w) {
    if (testing::ModelOf(x) != ToBig(x) || FromBig(ToBig(x)) != x) std::abort();
  }
  return 0;
}
