// Decodes arbitrary input as a run of items of every kind (a map's head as
// an item of its own), each with the decoder call its initial byte asks for
// (and a mismatched one for the others). Whatever decodes must re-encode to a form no longer than the one
// read and read back to the same value; a reader-backed exact source must
// give the same results as the in-memory one.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/cbor/codec.h"

using namespace state::common::cbor;

namespace {

// One decoded item, as comparable data.
struct Item {
  int kind = -1;  // -1: a decoding error
  uint64_t u = 0;
  int64_t i = 0;
  std::optional<std::vector<uint8_t>> bytes;
  std::string text;
  bool operator==(const Item&) const = default;
};

Item DecodeOne(Decoder& dec, uint8_t initial) {
  Item it;
  const int major = initial >> 5;
  switch (major) {
    case 0: {
      auto [v, err] = dec.DecodeUint();
      if (!err) it.kind = 0, it.u = v;
      break;
    }
    case 1: {
      auto [v, err] = dec.DecodeInt();
      if (!err) it.kind = 1, it.i = v;
      break;
    }
    case 3: {
      auto [v, err] = dec.DecodeText();
      if (!err) it.kind = 3, it.text = std::move(v);
      break;
    }
    case 5: {
      auto [v, err] = dec.DecodeMapHead();
      if (!err) it.kind = 5, it.u = v;
      break;
    }
    case 7:
      if (initial == 0xf6) {
        if (!dec.DecodeNull()) it.kind = 7;
        break;
      }
      [[fallthrough]];
    default: {  // byte strings, and every kind a byte string must refuse
      auto [v, err] = dec.DecodeBytes();
      if (!err) it.kind = 2, it.bytes = std::move(v);
      break;
    }
  }
  return it;
}

std::vector<uint8_t> Encode(const Item& it) {
  std::vector<uint8_t> out;
  VectorSink sink(out);
  Encoder enc(sink);
  Error err;
  switch (it.kind) {
    case 0: err = enc.EncodeUint(it.u); break;
    case 1: err = enc.EncodeInt(it.i); break;
    case 2: err = enc.EncodeBytesOrNull(it.bytes); break;
    case 3: err = enc.EncodeText(it.text); break;
    case 5: err = enc.EncodeMapHead(it.u); break;
    case 7: err = enc.EncodeNull(); break;
  }
  if (err) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  SpanSource src(in);
  Decoder dec(src);
  state::common::io::SpanReader reader(in);
  ExactSource exact(reader);
  Decoder dec2(exact);
  while (src.Remaining() > 0) {
    const size_t before = src.Remaining();
    const uint8_t initial = data[size - before];
    Item it = DecodeOne(dec, initial);
    Item again = DecodeOne(dec2, initial);
    if (!(it == again)) abort();
    if (it.kind < 0) break;
    if (reader.Remaining() != src.Remaining()) abort();  // no read-ahead
    std::vector<uint8_t> out = Encode(it);
    if (out.size() > before - src.Remaining()) abort();  // shortest never longer
    SpanSource back(out);
    Decoder d3(back);
    if (!(DecodeOne(d3, out[0]) == it) || back.Remaining() != 0) abort();
  }
  return 0;
}
