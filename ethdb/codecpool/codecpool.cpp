// The two process-wide queues of idle codecs.
#include "ethdb/codecpool/codecpool.h"

#include "common/pool/bounded_queue.h"
#include "log/logger.h"

namespace state::ethdb::codecpool {

namespace {

template <class T>
using Queue = common::pool::BoundedQueue<T*, kPoolCapacity>;

// Used from any thread until exit, so never destroyed; idle codecs stay
// reachable from them.
Queue<PooledDecoder>& Decoders() {
  static auto* q = new Queue<PooledDecoder>();
  return *q;
}
Queue<PooledEncoder>& Encoders() {
  static auto* q = new Queue<PooledEncoder>();
  return *q;
}
log::Logger& Logger() {
  static auto* l = new log::LoggerPtr(log::New("package", "codecpool"));
  return **l;
}

}  // namespace

void Init() {
  Decoders();
  Encoders();
  Logger();
}

std::unique_ptr<PooledDecoder> Decoder(common::cbor::Reader& in) {
  PooledDecoder* d = nullptr;
  if (Decoders().TryPop(d)) {
    d->Reset(in);
    return std::unique_ptr<PooledDecoder>(d);
  }
  return std::make_unique<PooledDecoder>(in);
}

std::unique_ptr<PooledEncoder> Encoder(common::cbor::Sink& out) {
  PooledEncoder* e = nullptr;
  if (Encoders().TryPop(e)) {
    e->Reset(out);
    return std::unique_ptr<PooledEncoder>(e);
  }
  return std::make_unique<PooledEncoder>(out);
}

void Return(std::unique_ptr<PooledDecoder> d) {
  if (!d) return;
  if (Decoders().TryPush(d.get())) {
    d.release();
    return;
  }
  Logger().Trace("Allowing decoder to be garbage collected, pool is full");
}

void Return(std::unique_ptr<PooledEncoder> e) {
  if (!e) return;
  if (Encoders().TryPush(e.get())) {
    e.release();
    return;
  }
  Logger().Trace("Allowing encoder to be garbage collected, pool is full");
}

}  // namespace state::ethdb::codecpool
