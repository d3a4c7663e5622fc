// expect: rlp: type is not RLP-serializable
#include "rlp/rlp.h"

int main() {
  std::vector<double> v;
  uint8_t in[] = {0xC0};
  return state::rlp::DecodeBytes(in, &v) ? 1 : 0;
}
