/*
 * Checks the read-only key-value adapter by comparing it with the store behind it. The fixture
 * fills an in-memory store, puts the test server in front of it and opens a client on that
 * server's address, so the same walk can run on both sides while the server's counters show which
 * commands it took. Teardown runs in the reverse order, since each part uses the one before. The
 * last two tests build their own objects: one runs the fatal calls in child processes, the other
 * dials an in-memory stream pair without a server.
 */
#include "ethdb/remote_kv.h"

#include <gtest/gtest.h>

#include "ethdb/birch_kv.h"
#include "ethdb/remote/testserver/server.h"
#include "log/handler.h"
#include "log/testing.h"

namespace state::ethdb {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using remote::testserver::Server;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kCST = B("CST");
const Bytes kOne = B("ACS");

class RemoteKVTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = NewBirch().InMem().Path("remote-kv-test").MustOpen(ctx_);
    ASSERT_FALSE(local_->Update(ctx_, [](Tx& tx) -> Error {
      auto b = tx.Bucket(kCST);
      for (int i = 0; i < 300; ++i) {
        // The 300 keys are distinct but not inserted in key order: i = 110 gives 02 02 6E, which
        // sorts before 02 06 4A from i = 74. Value lengths run from 0 to 4, so empty values are
        // covered.
        Bytes k{static_cast<uint8_t>(i / 37), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i)};
        if (Error err = b->Put(k, Bytes(i % 5, static_cast<uint8_t>(i)))) return err;
      }
      return tx.Bucket(kOne)->Put(B("only"), B("v"));
    }));
    auto [srv, err] = Server::Start(local_->Store());
    ASSERT_FALSE(err) << err.Message();
    server_ = std::move(srv);
    auto o = NewRemote().Path(server_->Addr());
    o.Remote.RetryDialAfter = 20ms;
    o.Remote.PingEvery = 50ms;
    remote_ = o.MustOpen(ctx_);
  }
  void TearDown() override {
    // Client, then server, then store: the server must not outlive the store it serves.
    remote_->Close();
    server_.reset();
    local_->Close();
    log::Root().SetHandler(log::DiscardHandler());
  }

  Context ctx_;
  std::unique_ptr<BirchKV> local_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<remoteDB> remote_;
};

using Seq = std::vector<std::pair<Bytes, Bytes>>;

Seq WalkOf(KV& kv, const Context& ctx, const std::optional<Bytes>& prefix, unsigned page,
           bool keysOnly) {
  Seq out;
  Error err = kv.View(ctx, [&](Tx& tx) -> Error {
    auto c = tx.Bucket(kCST)->Cursor();
    if (prefix) c->Prefix(*prefix);
    c->Prefetch(page);
    if (keysOnly) {
      return c->NoValues()->Walk([&](KVView k, uint32_t n) -> std::pair<bool, Error> {
        // Only the size is known here, so n zero bytes are recorded as the value, and comparing
        // two walks compares the sizes.
        out.emplace_back(Bytes(k.begin(), k.end()), Bytes(n, 0));
        return {true, Error()};
      });
    }
    return c->Walk([&](KVView k, KVView v) -> std::pair<bool, Error> {
      // Copied, because the views last only until the cursor's next call.
      out.emplace_back(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
      return {true, Error()};
    });
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

TEST_F(RemoteKVTest, WalksMatchTheLocalStore) {
  // 0x03 selects the 37 keys from i = 111 to 147; 0x7F matches none, as the first byte ends at 8.
  for (const std::optional<Bytes>& prefix :
       {std::optional<Bytes>(), std::optional<Bytes>(Bytes{0x03}), std::optional<Bytes>(Bytes{0x07, 0x0E}),
        std::optional<Bytes>(Bytes{0x7F})}) {
    for (unsigned page : {1u, 3u, 10000u}) {
      for (bool keysOnly : {false, true}) {
        Seq want = WalkOf(*local_, ctx_, prefix, page, keysOnly);
        EXPECT_EQ(WalkOf(*remote_, ctx_, prefix, page, keysOnly), want)
            << "prefix " << (prefix ? prefix->size() : 0) << " page " << page << " keys " << keysOnly;
        // Without this check, two empty walks would also compare equal.
        if (!prefix) {
          EXPECT_EQ(want.size(), 300u);
        }
      }
    }
  }
}

TEST_F(RemoteKVTest, KeysOnlyWalkFetchesNoValues) {
  Seq keys = WalkOf(*remote_, ctx_, std::nullopt, 10000, true);
  EXPECT_EQ(keys.size(), 300u);
  EXPECT_EQ(server_->Count(remote::CmdCursorFirstKey), 1u);
  EXPECT_EQ(server_->Count(remote::CmdCursorNextKey), 1u);
  EXPECT_EQ(server_->Count(remote::CmdCursorFirst) + server_->Count(remote::CmdCursorNext) +
                server_->Count(remote::CmdCursorSeek) + server_->Count(remote::CmdGet),
            0u);
}

TEST_F(RemoteKVTest, SingleKeyPageFetchesOnceMoreForTheEnd) {
  int calls = 0;
  ASSERT_FALSE(remote_->View(ctx_, [&](Tx& tx) -> Error {
    return tx.Bucket(kOne)->Cursor()->Walk([&](KVView, KVView) -> std::pair<bool, Error> {
      ++calls;
      return {true, Error()};
    });
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server_->Count(remote::CmdCursorFirst), 1u);
  // The first command has already brought the only key; the walk learns from this second one that
  // nothing follows.
  EXPECT_EQ(server_->Count(remote::CmdCursorNext), 1u);
}

TEST_F(RemoteKVTest, GetSeekAndUnknownBucket) {
  Bytes wantKey;
  uint32_t wantSize = 0;
  ASSERT_FALSE(local_->View(ctx_, [&](Tx& tx) -> Error {
    auto [k, v, e] = tx.Bucket(kCST)->Cursor()->Seek(Bytes{0x02});
    // Copied out, as the views don't outlive the transaction. In key order the first key from 0x02
    // on is 02 02 6E (i = 110), whose value is empty.
    wantKey.assign(k->begin(), k->end());
    wantSize = static_cast<uint32_t>(v->size());
    return e;
  }));
  ASSERT_FALSE(remote_->View(ctx_, [&](Tx& tx) -> Error {
    auto b = tx.Bucket(kOne);
    auto [v, e] = b->Get(B("only"));
    EXPECT_EQ(Bytes(v->begin(), v->end()), B("v"));
    EXPECT_FALSE(b->Get(B("none")).first.has_value());
    auto c = tx.Bucket(kCST)->Cursor();
    auto [k, val, e2] = c->Seek(Bytes{0x02});
    // k is compared before the next seek, since NoValues shares this client cursor and its next
    // call ends the view.
    EXPECT_EQ(Bytes(k->begin(), k->end()), wantKey);
    auto [k3, n3, e3] = c->NoValues()->Seek(Bytes{0x02});
    EXPECT_EQ(Bytes(k3->begin(), k3->end()), wantKey);
    EXPECT_EQ(n3, wantSize);
    EXPECT_FALSE(e || e2 || e3);
    return Error();
  }));
  // Tx::Bucket has no way to return an error, so an unknown name shows only at the first read.
  Error err = remote_->View(ctx_, [](Tx& tx) -> Error { return tx.Bucket(B("nope"))->Get(B("k")).second; });
  EXPECT_EQ(err.Message(), "could not decode errorMessage for CmdBucket: bucket not found");
  EXPECT_TRUE(common::errors::Is(err, remote::ErrBucketRefused));
}

TEST_F(RemoteKVTest, UpdateIsRefusedAndCloseLogs) {
  bool called = false;
  EXPECT_EQ(remote_->Update(ctx_, [&](Tx&) {
    called = true;
    return Error();
  }),
            ErrRemoteUpdate);
  EXPECT_FALSE(called);
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  remote_->Close();
  // Replaced before capture goes out of scope: TearDown closes the client once more, and that logs
  // again.
  log::Root().SetHandler(log::DiscardHandler());
  bool found = false;
  for (const auto& r : capture.Records()) {
    if (r.msg != "remote database closed") continue;
    found = r.ctx.size() == 2 && *r.ctx[0].Text() == "remote_db" && *r.ctx[1].Text() == server_->Addr();
  }
  EXPECT_TRUE(found);
}

TEST(RemoteKVDeathTest, WritingIsFatal) {
  // The threadsafe style starts the test binary afresh for a death check instead of only forking,
  // which matters once a process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::function<void(KV&, Tx&)> op;
    const char* msg;
  };
  const Case cases[] = {
      {[](KV& kv, Tx&) { kv.Begin(Context(), false); }, "remote db doesn't support managed transactions"},
      {[](KV&, Tx& tx) { tx.Commit(Context()); }, "remote db is read-only"},
      {[](KV&, Tx& tx) { tx.Rollback(); }, "remote db is read-only"},
      {[](KV&, Tx& tx) { tx.Bucket(kCST)->Put(B("k"), B("v")); }, "not supported"},
      {[](KV&, Tx& tx) { tx.Bucket(kCST)->Delete(B("k")); }, "not supported"},
      {[](KV&, Tx& tx) { tx.Bucket(kCST)->Cursor()->MatchBits(3); }, "not implemented yet"},
  };
  for (const Case& tc : cases) {
    // Built inside the checked statement, so store, server and client exist only in the child
    // process that dies.
    auto run = [&] {
      auto local = NewBirch().InMem().Path("death").MustOpen(Context());
      auto srv = Server::Start(local->Store()).first;
      auto kv = NewRemote().Path(srv->Addr()).MustOpen(Context());
      kv->View(Context(), [&](Tx& tx) {
        tc.op(*kv, tx);
        return Error();
      });
    };
    EXPECT_DEATH(run(), tc.msg);
  }
}

// The one pair of streams serves one connection at a time.
TEST(RemoteKVInMem, StreamPairIsLentToOneConnection) {
  Bytes in, out;
  common::io::SpanReader r(in);
  common::io::VectorWriter w(out);
  auto o = NewRemote().InMem(r, w);
  auto [first, e1] = o.Remote.Dial(Context());
  ASSERT_FALSE(e1);
  EXPECT_EQ(first.in.get(), &r);
  // The pair is still lent, so the second dial waits in 5 ms slices until the 20 ms are over and
  // then fails.
  auto [ctx, cancel] = common::WithTimeout(Context(), 20ms);
  auto [second, e2] = o.Remote.Dial(ctx);
  cancel();
  EXPECT_EQ(e2.Message(), "in-memory streams are held by another connection");
  EXPECT_FALSE(first.closer->Close());
  // No time-out here: were the pair still lent, this dial would go on waiting.
  auto [third, e3] = o.Remote.Dial(Context());
  EXPECT_FALSE(e3);
  EXPECT_EQ(third.out.get(), &w);
}

}  // namespace
}  // namespace state::ethdb
