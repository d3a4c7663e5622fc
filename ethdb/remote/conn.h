// Internals shared by the client's files: a pooled connection, its closer
// and the exchange helpers.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "common/cbor/codec.h"
#include "ethdb/codecpool/codecpool.h"
#include "ethdb/remote/remote.h"
#include "ethdb/remote/wait_queue.h"

namespace state::ethdb::remote::detail {

struct Token {};

// The closer the pool hands out in place of a connection's own: closing puts
// the connection's dial token back first. Only the first Close has an
// effect, so a connection never yields two tokens.
class NotifyOnClose final : public Closer {
 public:
  NotifyOnClose(std::shared_ptr<Closer> inner, std::shared_ptr<WaitQueue<Token>> tokens)
      : inner_(std::move(inner)), tokens_(std::move(tokens)) {}
  Error Close() override;
  void Interrupt() override {
    if (inner_) inner_->Interrupt();
  }

 private:
  std::shared_ptr<Closer> inner_;
  std::shared_ptr<WaitQueue<Token>> tokens_;
  std::atomic<bool> closed_{false};
};

// Hands every encoded item to the connection's writer at once.
class WriterSink final : public common::cbor::Sink {
 public:
  explicit WriterSink(common::io::Writer& w) : w_(&w) {}
  Error Write(std::span<const uint8_t> bytes) override { return w_->Write(bytes).second; }

 private:
  common::io::Writer* w_;
};

struct Conn {
  explicit Conn(Streams s) : streams(std::move(s)), sink(*streams.out) {}
  Streams streams;  // closer: a NotifyOnClose
  WriterSink sink;
  // Set by a failed exchange: the stream may stand inside an answer.
  bool broken = false;
};

// One exchange's pooled encoder and decoder, given back at scope exit.
class Codecs {
 public:
  explicit Codecs(Conn& c)
      : enc_(codecpool::Encoder(c.sink)), dec_(codecpool::Decoder(*c.streams.in)) {}
  ~Codecs() {
    codecpool::Return(std::move(enc_));
    codecpool::Return(std::move(dec_));
  }
  Codecs(const Codecs&) = delete;
  Codecs& operator=(const Codecs&) = delete;
  common::cbor::Encoder& enc() { return *enc_; }
  common::cbor::Decoder& dec() { return *dec_; }

 private:
  std::unique_ptr<codecpool::PooledEncoder> enc_;
  std::unique_ptr<codecpool::PooledDecoder> dec_;
};

// After a response code other than ResponseOk: the server's message for
// ResponseErr, "unknown response code: %d" (nothing more read) otherwise.
// whole, when given, is set to true only when the server's message was read
// whole.
Error DecodeErr(common::cbor::Decoder& dec, uint64_t code, bool* whole = nullptr);

// True for the end of the input stream, however it is wrapped.
bool IsEndOfStream(const Error& err);

}  // namespace state::ethdb::remote::detail
