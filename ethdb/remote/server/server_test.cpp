// The server's own rules, spoken to in raw protocol items: the addresses it
// takes, its bounds on pages and handles, large pages, and a port in use.
#include "ethdb/remote/server/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "birch/bucket.h"
#include "birch/tx.h"
#include "common/cbor/codec.h"
#include "ethdb/remote/socket.h"

namespace state::ethdb::remote::server {
namespace {

using Bytes = std::vector<uint8_t>;
namespace cbor = common::cbor;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ResolveListenAddress, LoopbackAndErrors) {
  struct Case {
    const char* text;
    bool loopback;
    const char* err;  // part of the error text; null: no error
  };
  const Case cases[] = {
      {"127.0.0.1:0", true, nullptr},
      {"127.1.2.3:8545", true, nullptr},
      {"[::1]:0", true, nullptr},
      {"[::ffff:127.0.0.1]:0", true, nullptr},
      {"localhost:0", true, nullptr},
      {"0.0.0.0:0", false, nullptr},
      {":8545", false, nullptr},
      {"10.1.2.3:0", false, nullptr},
      {"[::]:0", false, nullptr},
      {"127.0.0.1", false, "has no port"},
      {"127.0.0.1:", false, "has no port"},
      {"127.0.0.1:65536", false, "the port must be a number from 0 to 65535"},
      {"127.0.0.1:-1", false, "the port must be a number"},
      {"127.0.0.1:http", false, "the port must be a number"},
      {"no.such.host.invalid:0", false, "address \"no.such.host.invalid:0\": "},
  };
  for (const Case& c : cases) {
    auto [addr, err] = ResolveListenAddress(c.text);
    if (c.err != nullptr) {
      // Only a part of the message is compared, because the resolver's own wording for an unknown
      // host differs between systems.
      EXPECT_NE(err.Message().find(c.err), std::string::npos) << c.text << ": " << err.Message();
      continue;
    }
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(addr.loopback, c.loopback) << c.text;
  }
}

// Runs a real server on an ephemeral loopback port over an in-memory store, with one client
// connection speaking raw items. Answers come back in the order of the requests, so a test must
// read every item of one answer before it looks at the next; a leftover item would be taken for
// the next answer's code.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    birch::Options o;
    o.MemOnly = true;
    auto [store, err] = birch::DB::Open("server-test", 0600, &o);
    ASSERT_FALSE(err) << err.Message();
    store_ = std::move(store);
    // 3000 keys of 100 bytes: a page of them is far beyond one piece.
    ASSERT_FALSE(store_->Update([](birch::Tx& tx) -> Error {
      auto [b, e] = tx.CreateBucketIfNotExists(B("CST"), false);
      if (e) return e;
      for (uint32_t i = 0; i < kKeys; ++i) {
        // The key is the index with its high byte first, so the store's byte order is also numeric
        // order: 300 becomes 01 2C. The value repeats the low byte, here 2C, a hundred times.
        Bytes k{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        if (Error pe = b->Put(k, Bytes(100, static_cast<uint8_t>(i)))) return pe;
      }
      return Error();
    }));
    auto [addr, aerr] = ResolveListenAddress("127.0.0.1:0");
    ASSERT_FALSE(aerr);
    auto [srv, serr] = Server::Start(store_.get(), addr);
    ASSERT_FALSE(serr) << serr.Message();
    server_ = std::move(srv);
    auto [sock, derr] = DialTCP(common::Background(), server_->Addr());
    ASSERT_FALSE(derr) << derr.Message();
    sock_ = sock;
    in_ = std::make_unique<cbor::BufferedSource>(*sock_);
    dec_ = std::make_unique<cbor::Decoder>(*in_);
  }
  // The server goes before the store is closed, because its sessions may still hold read
  // transactions on it.
  void TearDown() override {
    if (sock_) sock_->Close();
    server_.reset();
    store_->Close();
  }

  // Sends items encoded by f.
  template <class F>
  void Send(F f) {
    // The items are gathered and handed over in one Write, so a single Send may carry many
    // requests.
    Bytes out;
    cbor::VectorSink sink(out);
    cbor::Encoder enc(sink);
    f(enc);
    ASSERT_FALSE(sock_->Write(out).second);
  }
  uint64_t Uint() {
    auto [v, err] = dec_->DecodeUint();
    EXPECT_FALSE(err) << err.Message();
    return v;
  }
  // The answer's code, and its text when the code is 1.
  std::string Code() {
    const uint64_t code = Uint();
    if (code == ResponseOk) return "ok";
    return dec_->DecodeText().first;
  }
  // Begins a transaction and opens a cursor on CST; its handle.
  uint64_t OpenCursor() {
    // On a fresh connection the bucket gets handle 1 and the cursor handle 2, as both kinds are
    // numbered by one counter. The null sent with CmdCursor means no prefix, so the cursor covers
    // the whole bucket.
    Send([](cbor::Encoder& e) { e.EncodeUint(CmdBeginTx); });
    EXPECT_EQ(Code(), "ok");
    Send([](cbor::Encoder& e) {
      e.EncodeUint(CmdBucket);
      e.EncodeBytes(B("CST"));
    });
    EXPECT_EQ(Code(), "ok");
    const uint64_t bucket = Uint();
    Send([&](cbor::Encoder& e) {
      e.EncodeUint(CmdCursor);
      e.EncodeUint(bucket);
      e.EncodeNull();
    });
    EXPECT_EQ(Code(), "ok");
    return Uint();
  }

  static constexpr uint32_t kKeys = 3000;
  std::unique_ptr<birch::DB> store_;
  std::unique_ptr<Server> server_;
  std::shared_ptr<Socket> sock_;
  std::unique_ptr<cbor::BufferedSource> in_;
  std::unique_ptr<cbor::Decoder> dec_;
};

// A refused page size is an error answer, not the end of the connection, and it leaves the cursor
// usable.
TEST_F(ServerTest, PageSizesOutsideTheBoundsAreRefusedAndTheCursorGoesOn) {
  const uint64_t c = OpenCursor();
  // Zero, one above the limit (1000001) and the largest 64-bit number: both edges and the extreme.
  for (uint64_t size : {uint64_t{0}, uint64_t{CursorMaxBatchSize} + 1, ~uint64_t{0}}) {
    Send([&](cbor::Encoder& e) {
      e.EncodeUint(CmdCursorFirst);
      e.EncodeUint(c);
      e.EncodeUint(size);
    });
    EXPECT_EQ(Code(), "page size must be from 1 to 1000000") << size;
  }
  // The largest page the protocol allows holds the whole bucket and ends it.
  Send([&](cbor::Encoder& e) {
    // The key-only command answers with each key and the size of its value, so every pair reads as
    // a key and the number 100.
    e.EncodeUint(CmdCursorFirstKey);
    e.EncodeUint(c);
    e.EncodeUint(CursorMaxBatchSize);
  });
  EXPECT_EQ(Code(), "ok");
  for (uint32_t i = 0; i < kKeys; ++i) {
    auto [k, kerr] = dec_->DecodeBytes();
    ASSERT_FALSE(kerr);
    ASSERT_TRUE(k);
    ASSERT_EQ(*k, (Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    ASSERT_EQ(Uint(), 100u);
  }
  // The bucket ran out before the page was full, so a closing pair follows: a null key and, in
  // this form, size 0 in place of a null value.
  EXPECT_FALSE(dec_->DecodeBytes().first);
  EXPECT_EQ(Uint(), 0u);
}

// 2000 pairs carry 102 bytes each of key and value, at least 204000 bytes in all, so the server
// sends the page in several pieces. The reader must see one unbroken run of pairs.
TEST_F(ServerTest, APageLargerThanOnePieceArrivesWhole) {
  const uint64_t c = OpenCursor();
  Send([&](cbor::Encoder& e) {
    e.EncodeUint(CmdCursorFirst);
    e.EncodeUint(c);
    e.EncodeUint(2000);
  });
  EXPECT_EQ(Code(), "ok");
  for (uint32_t i = 0; i < 2000; ++i) {
    auto [k, kerr] = dec_->DecodeBytes();
    auto [v, verr] = dec_->DecodeBytes();
    ASSERT_FALSE(kerr || verr) << i;
    ASSERT_EQ(*k, (Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    ASSERT_EQ(*v, Bytes(100, static_cast<uint8_t>(i)));
  }
  // The rest comes with the next page, which ends the data.
  Send([&](cbor::Encoder& e) {
    e.EncodeUint(CmdCursorNext);
    e.EncodeUint(c);
    e.EncodeUint(2000);
  });
  EXPECT_EQ(Code(), "ok");
  // This page starts at key 2000 exactly: the server does not step the cursor past the last pair
  // of a full page, so none is skipped or repeated. The remaining 1000 pairs leave room for the
  // closing pair.
  for (uint32_t i = 2000; i < kKeys; ++i) {
    auto [k, kerr] = dec_->DecodeBytes();
    ASSERT_FALSE(kerr);
    ASSERT_EQ(*k, (Bytes{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
    ASSERT_FALSE(dec_->DecodeBytes().second);
  }
  // The closing pair of a page with values is two nulls.
  EXPECT_FALSE(dec_->DecodeBytes().first);
  EXPECT_FALSE(dec_->DecodeBytes().first);
}

// Checks the limit on handles, and that handles of an ended transaction are not accepted in the
// next one.
TEST_F(ServerTest, HandlesAreBoundedPerTransaction) {
  Send([](cbor::Encoder& e) { e.EncodeUint(CmdBeginTx); });
  ASSERT_EQ(Code(), "ok");
  // Every request at once, then every answer.
  Send([](cbor::Encoder& e) {
    // The loop runs to kMaxHandles inclusive, which makes 65537 requests: 65536 are granted and
    // the last is refused. Opening the same bucket again takes a new handle each time.
    for (size_t i = 0; i <= kMaxHandles; ++i) {
      e.EncodeUint(CmdBucket);
      e.EncodeBytes(B("CST"));
    }
  });
  for (uint64_t i = 1; i <= kMaxHandles; ++i) {
    ASSERT_EQ(Code(), "ok") << i;
    ASSERT_EQ(Uint(), i);
  }
  EXPECT_EQ(Code(), "too many handles in one transaction");
  // A new transaction has the whole allowance again; its handles are new
  // ones, so none of the old transaction's can reach it.
  Send([](cbor::Encoder& e) {
    e.EncodeUint(CmdBeginTx);
    e.EncodeUint(CmdBucket);
    e.EncodeBytes(B("CST"));
    e.EncodeUint(CmdGet);
    e.EncodeUint(1);
    e.EncodeBytes(B("x"));
  });
  EXPECT_EQ(Code(), "ok");
  EXPECT_EQ(Code(), "ok");
  // The counter carries on across transactions. The refused request used no number, so the first
  // handle here is 65537.
  EXPECT_EQ(Uint(), kMaxHandles + 1);
  // Handle 1 belonged to the old transaction, so the lookup fails before any key is read.
  EXPECT_EQ(Code(), "unknown bucket handle");
}

// The first server still listens on the port, and SO_REUSEADDR does not let a second listener
// share it. The message must carry the address asked for.
TEST_F(ServerTest, ABusyPortIsAnErrorNamingIt) {
  auto [addr, aerr] = ResolveListenAddress(server_->Addr());
  ASSERT_FALSE(aerr);
  auto [second, err] = Server::Start(store_.get(), addr);
  EXPECT_FALSE(second);
  EXPECT_EQ(err.Message(), "listen on " + server_->Addr() + ": Address already in use");
}

// The session is left with an open transaction, waiting for its next request. Stop must wake it
// and join its thread; the later reset in TearDown then finds the work done.
TEST_F(ServerTest, StopEndsOpenConnections) {
  OpenCursor();
  server_->Stop();
  EXPECT_TRUE(dec_->DecodeUint().second);  // the connection was closed
}

}  // namespace
}  // namespace state::ethdb::remote::server
