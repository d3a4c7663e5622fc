// Encoding and checked decoding of counter values.
#include "ethdb/typedbucket/codec.h"

#include <fmt/format.h>

#include "common/cbor/codec.h"

namespace state::ethdb::typedbucket {

namespace {

namespace cbor = common::cbor;

std::string Hex(ByteView b) {
  std::string s;
  s.reserve(2 * b.size());
  for (uint8_t c : b) fmt::format_to(std::back_inserter(s), "{:02x}", c);
  return s;
}

template <class T, class F>
std::pair<T, Error> Decode(ByteView key, std::optional<ByteView> value, const char* kind, F read) {
  if (!value) {
    return {0, common::errors::Errorf("typedbucket: key {}: a nested bucket, not a {} counter",
                                      Hex(key), kind)};
  }
  cbor::SpanSource src(*value);
  cbor::Decoder dec(src);
  auto [v, err] = read(dec);
  if (!err && src.Remaining() != 0) {
    err = common::errors::New(fmt::format("{} bytes after the item", src.Remaining()));
  }
  if (err) {
    return {0, common::errors::Errorf("typedbucket: key {}: value {} is not a {} counter: {}",
                                      Hex(key), Hex(*value), kind, err)};
  }
  return {v, Error()};
}

}  // namespace

std::vector<uint8_t> EncodeUint64(uint64_t v) {
  std::vector<uint8_t> out;
  out.reserve(9);
  cbor::VectorSink sink(out);
  cbor::Encoder(sink).EncodeUint(v);  // a vector sink never fails
  return out;
}

std::vector<uint8_t> EncodeInt(int64_t v) {
  std::vector<uint8_t> out;
  out.reserve(9);
  cbor::VectorSink sink(out);
  cbor::Encoder(sink).EncodeInt(v);
  return out;
}

std::pair<uint64_t, Error> DecodeUint64(ByteView key, std::optional<ByteView> value) {
  return Decode<uint64_t>(key, value, "uint64", [](cbor::Decoder& d) { return d.DecodeUint(); });
}

std::pair<int64_t, Error> DecodeInt(ByteView key, std::optional<ByteView> value) {
  return Decode<int64_t>(key, value, "int", [](cbor::Decoder& d) { return d.DecodeInt(); });
}

}  // namespace state::ethdb::typedbucket
