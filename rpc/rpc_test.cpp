#include "rpc/rpc.h"

#include <gtest/gtest.h>

namespace state::rpc {
namespace {

TEST(Subscription, MarshalJSONIsTheQuotedID) {
  Subscription s{"0x1f", "eth", std::make_shared<common::chan::Chan<Error>>(1)};
  auto [json, err] = s.MarshalJSON();
  EXPECT_FALSE(err);
  EXPECT_EQ(json, "\"0x1f\"");
  EXPECT_EQ(json.size(), 6u);
  // What the sender puts on the channel is what Err receives.
  ASSERT_TRUE(s.err->Send(ErrSubscriptionNotFound));
  EXPECT_TRUE(*s.Err().Recv() == ErrSubscriptionNotFound);
}

TEST(StartUp, PackageValues) {
  Init();
  EXPECT_EQ(max_path_size, 108);
  EXPECT_EQ(DefaultHTTPTimeouts.ReadTimeout, std::chrono::seconds(30));
  EXPECT_EQ(DefaultHTTPTimeouts.WriteTimeout, std::chrono::seconds(30));
  EXPECT_EQ(DefaultHTTPTimeouts.IdleTimeout, std::chrono::seconds(120));
  // The pool starts empty: what it hands out is new.
  auto buf = wsBufferPool().Get();
  ASSERT_NE(buf, nullptr);
  EXPECT_TRUE(buf->empty());
}

TEST(BufferPool, ReusesIdleBuffersEmptied) {
  BufferPool pool;
  auto a = pool.Get();
  a->assign(100, 7);
  std::vector<uint8_t>* raw = a.get();
  pool.Put(std::move(a));
  auto b = pool.Get();
  EXPECT_EQ(b.get(), raw);
  EXPECT_TRUE(b->empty());
  EXPECT_GE(b->capacity(), 100u);
  EXPECT_NE(pool.Get().get(), raw);  // only one was idle
  // Beyond 64 idle buffers the surplus is dropped, not kept.
  for (int i = 0; i < 70; ++i) pool.Put(std::make_unique<std::vector<uint8_t>>());
}

}  // namespace
}  // namespace state::rpc
