// Pooled CBOR encoders and decoders.
//
// Code that encodes or decodes many small values (the remote database
// protocol, the typed counters) takes a codec bound to its stream and gives it
// back when the operation ends, on every path, so codec objects and their
// 64 KiB read buffers are reused instead of made each time.
//
//   auto dec = codecpool::Decoder(reader);
//   ... dec->DecodeUint() ...
//   codecpool::Return(std::move(dec));
//
// A pooled decoder reads up to 64 KiB ahead of the item it returns; taking one
// from the pool drops whatever it had buffered from its previous stream, so
// consume an answer completely with one decoder before giving it back. A
// pooled encoder hands each item whole to its sink before the call returns.
//
// At most 128 idle decoders and 128 idle encoders are kept; a codec returned
// to a full pool is dropped with a Trace record on the package logger
// ("package" = "codecpool"). Return takes only the two codec types, so no
// other object can reach the pool.
//
// Thread-safety: Decoder, Encoder and Return may be called from any thread and
// never wait. A codec belongs to one caller between taking and returning it.
#pragma once

#include <memory>

#include "common/cbor/codec.h"
#include "common/io/io.h"

namespace state::ethdb::codecpool {

inline constexpr size_t kPoolCapacity = 128;

namespace detail {
struct BufferedInput {
  explicit BufferedInput(common::io::Reader& in) : source(in) {}
  common::cbor::BufferedSource source;
};
}  // namespace detail

class PooledDecoder final : private detail::BufferedInput, public common::cbor::Decoder {
 public:
  explicit PooledDecoder(common::io::Reader& in)
      : detail::BufferedInput(in), common::cbor::Decoder(source) {}
  // Moves onto another stream, dropping buffered input.
  void Reset(common::io::Reader& in) { source.Reset(in); }
  // Bytes read ahead from the stream and not decoded yet.
  size_t Buffered() const { return source.Buffered(); }
};

class PooledEncoder final : public common::cbor::Encoder {
 public:
  explicit PooledEncoder(common::cbor::Sink& out) : common::cbor::Encoder(out) {}
};

// Creates the two queues and the package logger; called at start-up (later
// first uses would make them too).
void Init();

// An idle decoder reset onto in, or a new one.
std::unique_ptr<PooledDecoder> Decoder(common::io::Reader& in);
// An idle encoder moved onto out, or a new one.
std::unique_ptr<PooledEncoder> Encoder(common::cbor::Sink& out);

// Give a codec back; null is ignored. When the pool is full the codec is
// dropped and "Allowing decoder (encoder) to be garbage collected, pool is
// full" is logged at Trace level.
void Return(std::unique_ptr<PooledDecoder> d);
void Return(std::unique_ptr<PooledEncoder> e);

}  // namespace state::ethdb::codecpool
