// Kind names and the header writers shared by the encoder and the stream.
#include "rlp/raw.h"

namespace state::rlp {

std::string String(Kind k) {
  switch (k) {
    case Kind::Byte:
      return "Byte";
    case Kind::String:
      return "String";
    case Kind::List:
      return "List";
  }
  return fmt::format("Unknown({})", static_cast<intptr_t>(k));
}

unsigned PutInt(uint8_t* b, uint64_t i) {
  unsigned n = IntSize(i);
  for (unsigned k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(i >> (8 * (n - 1 - k)));
  return n;
}

unsigned PutHead(uint8_t* buf, uint8_t smalltag, uint8_t largetag, uint64_t size) {
  if (size < 56) {
    buf[0] = static_cast<uint8_t>(smalltag + size);
    return 1;
  }
  unsigned n = PutInt(buf + 1, size);
  buf[0] = static_cast<uint8_t>(largetag + n);
  return n + 1;
}

}  // namespace state::rlp
