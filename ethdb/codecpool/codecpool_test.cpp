// The pool's bound, its Trace record, and reuse that never mixes streams.
#include "ethdb/codecpool/codecpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "log/testing.h"

namespace state::ethdb::codecpool {
namespace {

namespace cbor = common::cbor;
using Bytes = std::vector<uint8_t>;

class CodecPool : public ::testing::Test {
 protected:
  void SetUp() override { log::Root().SetHandler(capture_.Handler()); }
  void TearDown() override { log::Root().SetHandler(log::DiscardHandler()); }

  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : capture_.Records()) out.push_back(r.msg);
    return out;
  }
  log::testing::Capture capture_;
};

// Taking and returning one more than the capacity keeps 128 and drops one with
// a single record; the same holds for decoders.
TEST_F(CodecPool, KeepsAtMost128AndLogsTheSurplusOnce) {
  Bytes out;
  cbor::VectorSink sink(out);
  // Taking 129 empties the pool whatever earlier tests left in it.
  std::vector<std::unique_ptr<PooledEncoder>> encs;
  for (size_t i = 0; i <= kPoolCapacity; ++i) encs.push_back(Encoder(sink));
  std::set<PooledEncoder*> returned;
  for (auto& e : encs) returned.insert(e.get());
  for (auto& e : encs) Return(std::move(e));
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Allowing encoder to be garbage collected, pool is full"});
  for (const auto& r : capture_.Records()) {
    EXPECT_EQ(r.lvl, log::LvlTrace);
    ASSERT_EQ(r.ctx.size(), 2u);
    EXPECT_EQ(*r.ctx[0].Text(), "package");
    EXPECT_EQ(*r.ctx[1].Text(), "codecpool");
  }
  // The 128 kept are the ones returned, each once.
  std::set<PooledEncoder*> again;
  for (size_t i = 0; i < kPoolCapacity; ++i) {
    encs[i] = Encoder(sink);
    EXPECT_TRUE(returned.count(encs[i].get()));
    again.insert(encs[i].get());
  }
  EXPECT_EQ(again.size(), kPoolCapacity);
  for (size_t i = 0; i < kPoolCapacity; ++i) Return(std::move(encs[i]));
  EXPECT_EQ(Messages().size(), 1u);

  const Bytes in;
  common::io::SpanReader r(in);
  std::vector<std::unique_ptr<PooledDecoder>> decs;
  for (size_t i = 0; i <= kPoolCapacity; ++i) decs.push_back(Decoder(r));
  for (auto& d : decs) Return(std::move(d));
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Allowing encoder to be garbage collected, pool is full",
                                      "Allowing decoder to be garbage collected, pool is full"}));
}

TEST_F(CodecPool, ReusedDecoderReadsOnlyItsNewStream) {
  const Bytes first = {0x01, 0x02, 0x03}, second = {0x18, 0x2a};
  common::io::SpanReader r1(first), r2(second);
  auto d = Decoder(r1);
  EXPECT_EQ(d->DecodeUint().first, 1u);
  EXPECT_EQ(d->Buffered(), 2u);  // 02 03 read ahead
  PooledDecoder* raw = d.get();
  Return(std::move(d));
  // Reuse whichever idle decoder comes out; ours is among the idle ones.
  std::vector<std::unique_ptr<PooledDecoder>> taken;
  for (size_t i = 0; i < kPoolCapacity; ++i) {
    taken.push_back(Decoder(r2));
    if (taken.back().get() == raw) break;
  }
  ASSERT_EQ(taken.back().get(), raw);
  EXPECT_EQ(taken.back()->Buffered(), 0u);
  EXPECT_EQ(taken.back()->DecodeUint().first, 42u);
  EXPECT_TRUE(taken.back()->DecodeUint().second);
  for (auto& t : taken) Return(std::move(t));
}

TEST_F(CodecPool, ReusedEncoderWritesToItsNewSink) {
  Bytes a, b;
  cbor::VectorSink sa(a), sb(b);
  auto e = Encoder(sa);
  ASSERT_FALSE(e->EncodeUint(1));
  Return(std::move(e));
  e = Encoder(sb);
  ASSERT_FALSE(e->EncodeBytes(Bytes{9}));
  Return(std::move(e));
  // Each item is in its sink at once: nothing was held back for a flush.
  EXPECT_EQ(a, Bytes{0x01});
  EXPECT_EQ(b, (Bytes{0x41, 0x09}));
}

TEST_F(CodecPool, ManyThreadsTakeAndReturn) {
  std::vector<std::thread> threads;
  std::vector<int> bad(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        Bytes out;
        cbor::VectorSink sink(out);
        auto e = Encoder(sink);
        if (e->EncodeUint(static_cast<uint64_t>(t * 100000 + i))) ++bad[t];
        Return(std::move(e));
        common::io::SpanReader r(out);
        auto d = Decoder(r);
        if (d->DecodeUint().first != static_cast<uint64_t>(t * 100000 + i)) ++bad[t];
        Return(std::move(d));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace state::ethdb::codecpool
