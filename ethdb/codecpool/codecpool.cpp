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

// An idle codec moved onto stream, or a new one.
template <class T, class S>
std::unique_ptr<T> Take(Queue<T>& q, S& stream) {
  T* c = nullptr;
  if (q.TryPop(c)) {
    c->Reset(stream);
    return std::unique_ptr<T>(c);
  }
  return std::make_unique<T>(stream);
}

template <class T>
void Give(Queue<T>& q, std::unique_ptr<T> c, log::Message dropped) {
  if (!c) return;
  if (q.TryPush(c.get())) {
    c.release();
    return;
  }
  Logger().Trace(dropped);
}

}  // namespace

void Init() {
  Decoders();
  Encoders();
  Logger();
}

std::unique_ptr<PooledDecoder> Decoder(common::io::Reader& in) { return Take(Decoders(), in); }

std::unique_ptr<PooledEncoder> Encoder(common::cbor::Sink& out) { return Take(Encoders(), out); }

void Return(std::unique_ptr<PooledDecoder> d) {
  Give(Decoders(), std::move(d), "Allowing decoder to be garbage collected, pool is full");
}

void Return(std::unique_ptr<PooledEncoder> e) {
  Give(Encoders(), std::move(e), "Allowing encoder to be garbage collected, pool is full");
}

}  // namespace state::ethdb::codecpool
