// Encoding and checked decoding of counter values.
#include "ethdb/typedbucket/codec.h"

#include <fmt/format.h>

#include <memory>

#include "common/cbor/codec.h"
#include "ethdb/codecpool/codecpool.h"

namespace state::ethdb::typedbucket {

namespace {

namespace cbor = common::cbor;

std::string Hex(ByteView b) {
  std::string s;
  s.reserve(2 * b.size());
  for (uint8_t c : b) fmt::format_to(std::back_inserter(s), "{:02x}", c);
  return s;
}

// A pooled codec, given back on every path out of the operation.
template <class C>
struct Lease {
  std::unique_ptr<C> c;
  ~Lease() { codecpool::Return(std::move(c)); }
};

// Reads one item through `read` and then insists that nothing follows it. For 01 02 the item is 1
// and one byte is left, so the value is refused. Each failure returns 0 beside the error.
template <class T, class F>
std::pair<T, Error> Decode(ByteView key, std::optional<ByteView> value, const char* kind, F read) {
  if (!value) {
    return {0, common::errors::Errorf("typedbucket: key {}: a nested bucket, not a {} counter",
                                      Hex(key), kind)};
  }
  common::io::SpanReader in(*value);
  // Declared after `in`, so the decoder goes back to the pool while the reader it was set up on
  // still exists.
  Lease<codecpool::PooledDecoder> dec{codecpool::Decoder(in)};
  auto [v, err] = read(*dec.c);
  // The decoder may have taken in more than the item needed, so unread bytes can be in its buffer
  // as well as in the reader.
  const size_t left = dec.c->Buffered() + in.Remaining();
  // An error from the read itself is kept, as it says more than a count of leftover bytes.
  if (!err && left != 0) err = common::errors::New(fmt::format("{} bytes after the item", left));
  if (err) {
    return {0, common::errors::Errorf("typedbucket: key {}: value {} is not a {} counter: {}",
                                      Hex(key), Hex(*value), kind, err)};
  }
  return {v, Error()};
}

}  // namespace

std::vector<uint8_t> EncodeUint64(uint64_t v) {
  std::vector<uint8_t> out;
  // The longest CBOR integer is a head byte and eight more, so the vector never has to grow.
  out.reserve(9);
  cbor::VectorSink sink(out);
  Lease<codecpool::PooledEncoder> enc{codecpool::Encoder(sink)};
  enc.c->EncodeUint(v);  // a vector sink never fails
  return out;
}

// CBOR stores a negative v as -1 - v under another head: -25 becomes 24, hence 38 18. Values from
// zero up get the same bytes as from EncodeUint64.
std::vector<uint8_t> EncodeInt(int64_t v) {
  std::vector<uint8_t> out;
  out.reserve(9);
  cbor::VectorSink sink(out);
  Lease<codecpool::PooledEncoder> enc{codecpool::Encoder(sink)};
  enc.c->EncodeInt(v);
  return out;
}

std::pair<uint64_t, Error> DecodeUint64(ByteView key, std::optional<ByteView> value) {
  return Decode<uint64_t>(key, value, "uint64", [](codecpool::PooledDecoder& d) { return d.DecodeUint(); });
}

std::pair<int64_t, Error> DecodeInt(ByteView key, std::optional<ByteView> value) {
  return Decode<int64_t>(key, value, "int", [](codecpool::PooledDecoder& d) { return d.DecodeInt(); });
}

}  // namespace state::ethdb::typedbucket
