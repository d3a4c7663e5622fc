// Decodes arbitrary input as a run of integer items; whatever decodes must
// re-encode to its shortest form and read back to the same value.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/cbor/integer.h"

using namespace state::common::cbor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpanSource src(std::span<const uint8_t>(data, size));
  Decoder dec(src);
  const bool as_signed = size > 0 && (data[0] & 1);
  while (src.Remaining() > 0) {
    const size_t before = src.Remaining();
    std::vector<uint8_t> out;
    VectorSink sink(out);
    Encoder enc(sink);
    if (as_signed) {
      auto [v, err] = dec.DecodeInt();
      if (err) break;
      if (enc.EncodeInt(v)) abort();
      SpanSource again(out);
      Decoder d2(again);
      if (d2.DecodeInt().first != v || again.Remaining() != 0) abort();
    } else {
      auto [v, err] = dec.DecodeUint();
      if (err) break;
      if (enc.EncodeUint(v)) abort();
      SpanSource again(out);
      Decoder d2(again);
      if (d2.DecodeUint().first != v || again.Remaining() != 0) abort();
    }
    if (out.size() > before - src.Remaining()) abort();  // shortest never longer
  }
  return 0;
}
