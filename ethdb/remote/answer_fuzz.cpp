// Arbitrary bytes as the server's answers to a transaction that touches
// every exchange: never a crash, a hang or an unbounded allocation.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ethdb/remote/remote.h"
#include "log/handler.h"
#include "log/logger.h"

namespace {

using namespace state;
using namespace std::chrono_literals;
using state::ethdb::remote::Bytes;

// One byte per read: the decoders never buffer past an answer, so every
// exchange sees the input that follows the previous one.
class Trickle final : public common::io::Reader {
 public:
  Trickle(const uint8_t* d, size_t n) : d_(d, d + n) {}
  std::pair<size_t, common::errors::Error> Read(std::span<uint8_t> out) override {
    if (out.empty()) return {0, {}};
    if (pos_ == d_.size()) return {0, common::io::ErrEOF};
    out[0] = d_[pos_++];
    return {1, {}};
  }

 private:
  Bytes d_;
  size_t pos_ = 0;
};

class Discard final : public common::io::Writer {
 public:
  std::pair<size_t, common::errors::Error> Write(std::span<const uint8_t> b) override {
    return {b.size(), {}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace remote = ethdb::remote;
  remote::DbOpts o = remote::DefaultOpts();
  o.PingEvery = 1h;
  o.RetryDialAfter = 1ms;
  static const bool quiet = [] {
    log::Root().SetHandler(log::DiscardHandler());
    return true;
  }();
  (void)quiet;
  // The maintenance thread may dial again after this call returns, so the
  // dialler owns what it uses.
  auto answers = std::make_shared<Trickle>(data, size);
  auto dialled = std::make_shared<std::atomic<bool>>(false);
  o.Dial = [answers, dialled](const common::Context&)
      -> std::pair<remote::Streams, common::errors::Error> {
    if (dialled->exchange(true)) return {remote::Streams{}, common::errors::New("once")};
    return {remote::Streams{answers, std::make_shared<Discard>(), nullptr}, {}};
  };
  auto db = remote::Open(common::Context(), o).first;
  auto [ctx, cancel] = common::WithTimeout(common::Context(), 2s);
  const Bytes name{'C', 'S', 'T'}, key{0x01};
  db->View(ctx, [&](remote::Tx& tx) -> common::errors::Error {
    remote::Bucket b = tx.Bucket(name);
    b.Get(key);
    remote::Cursor c = b.Cursor();
    c.Prefetch(3);
    int steps = 0;
    for (auto [k, v, e] = c.First(); k && !e && steps < 64; std::tie(k, v, e) = c.Next()) ++steps;
    c.Seek(key);
    c.SeekTo(key);
    c.SeekKey(key);
    for (auto [k, n, e] = c.FirstKey(); k && !e && steps < 128; std::tie(k, n, e) = c.NextKey()) ++steps;
    return {};
  });
  cancel();
  db->Close();
  return 0;
}
