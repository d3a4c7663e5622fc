/*
 * Runs the remote client against an in-process server that serves a memory-only store, and against
 * scripted bytes where the answer must be malformed or the request bytes are compared. The fixture
 * fills the store, starts the server on it and opens a client with short intervals. Its tests
 * drive Views and then check the returned data, the errors, and what the server counted. Faults,
 * stalls and dropped connections are switched on at the server while the client runs. Pool refills
 * and pings happen on the client's own threads, so their effects are polled with a time limit
 * rather than expected at once.
 */
#include "ethdb/remote/remote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "birch/bucket.h"
#include "birch/tx.h"
#include "ethdb/remote/conn.h"
#include "ethdb/remote/testserver/server.h"
#include "log/handler.h"
#include "log/logger.h"
#include "log/testing.h"

namespace state::ethdb::remote {
namespace {

using namespace std::chrono_literals;
namespace errors = common::errors;
using testserver::Server;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Copies the view, so the result stays valid after the cursor or bucket reuses its buffer. An
// absent value becomes a marker text, which keeps it distinct from a present but empty value.
Bytes Of(const std::optional<ByteView>& v) {
  return v ? Bytes(v->begin(), v->end()) : B("<absent>");
}

const Bytes kCST = B("CST");
const Bytes kTwo = B("TWO");

// The error logged under "err" by a record, or the empty text.
std::string ErrOf(const log::Record& r) {
  // The context alternates keys and values, hence the step of two. Testing i + 1 keeps an empty
  // list or a trailing key without a value from being read past its end.
  for (size_t i = 0; i + 1 < r.ctx.size(); i += 2) {
    if (r.ctx[i].Text() && *r.ctx[i].Text() == "err") {
      if (auto* e = std::get_if<errors::Error>(&r.ctx[i + 1].storage())) return e->Message();
    }
  }
  return "";
}

// Waits (bounded) until pred holds.
template <class P>
bool Eventually(P pred, std::chrono::milliseconds limit = 5000ms) {
  // The limit bounds the wait between checks, not pred itself: a pred that blocks can overrun it.
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last check, so that a condition that came true during the final sleep still counts.
  return pred();
}

// Short intervals let several dial retries or pings happen well within Eventually's default limit
// of 5 s.
DbOpts FastOpts(std::string addr) {
  DbOpts o = DefaultOpts().Addr(std::move(addr));
  o.DialTimeout = 1s;
  o.PingTimeout = 200ms;
  o.RetryDialAfter = 20ms;
  o.PingEvery = 20ms;
  return o;
}

// Each test gets a fresh store, server and client, so the server's command counts start from
// nothing.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    birch::Options o;
    o.MemOnly = true;
    auto [store, err] = birch::DB::Open("remote-test", 0600, &o);
    ASSERT_FALSE(err) << err.Message();
    store_ = std::move(store);
    ASSERT_FALSE(store_->Update([](birch::Tx& tx) -> Error {
      auto [b, e] = tx.CreateBucketIfNotExists(kCST, false);
      if (e) return e;
      for (int i = 0; i < 40; ++i) {
        // Ten keys share each first byte from 0x08 to 0x0B, and the second byte rises with i, so
        // keys go in in ascending order. For i = 23 the key is {0x0A, 0x17} and the value is 23 %
        // 4 = 3 bytes of 0x17. Every fourth value is empty, which covers present values of length
        // zero.
        Bytes k{static_cast<uint8_t>(0x08 + i / 10), static_cast<uint8_t>(i)};
        if (Error pe = b->Put(k, Bytes(i % 4, static_cast<uint8_t>(i)))) return pe;
      }
      auto [t, e2] = tx.CreateBucketIfNotExists(kTwo, false);
      if (e2) return e2;
      if (Error pe = t->Put(B("a"), B("1"))) return pe;
      return t->Put(B("b"), B("2"));
    }));
    auto [srv, serr] = Server::Start(store_.get());
    ASSERT_FALSE(serr) << serr.Message();
    server_ = std::move(srv);
    // Open's error is always absent, so just the client is taken. No connection need exist yet;
    // the first View waits for one.
    db_ = Open(ctx_, FastOpts(server_->Addr())).first;
  }
  void TearDown() override {
    // The client goes before the server it talks to, and the server before the store, which it was
    // given as a plain pointer.
    db_.reset();
    server_.reset();
    log::Root().SetHandler(log::DiscardHandler());
  }

  std::unique_ptr<birch::DB> store_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<DB> db_;
  Context ctx_;
};

TEST_F(RemoteTest, GetOpensTheBucketOnce) {
  ASSERT_FALSE(db_->View(ctx_, [](Tx& tx) -> Error {
    Bucket b = tx.Bucket(kTwo);
    auto [v1, e1] = b.Get(B("a"));
    EXPECT_EQ(Of(v1), B("1"));
    auto [v2, e2] = b.Get(B("zz"));
    EXPECT_FALSE(v2.has_value()) << "an absent key gives an absent value";
    EXPECT_FALSE(e1 || e2);
    return Error();
  }));
  // Two Gets on the same Bucket object share one handle: the first opens the bucket, the second
  // reuses it.
  EXPECT_EQ(server_->Count(CmdBucket), 1u);
  EXPECT_EQ(server_->Count(CmdGet), 2u);
  EXPECT_EQ(server_->Count(CmdBeginTx), 1u);
  EXPECT_EQ(server_->Count(CmdEndTx), 1u);
}

TEST_F(RemoteTest, PageOfThreeOverTwoKeysCostsOneMoreFetch) {
  ASSERT_FALSE(db_->View(ctx_, [](Tx& tx) -> Error {
    Bucket b = tx.Bucket(kTwo);
    Cursor c = b.Cursor();
    // First brings both keys in a page with room for three. The first Next takes "b" from the
    // cache. The held page is then used up, so the second Next asks the server again and learns
    // that the data has ended: one CmdCursorFirst and one CmdCursorNext.
    c.Prefetch(3);
    auto [k1, v1, e1] = c.First();
    auto [k2, v2, e2] = c.Next();
    auto [k3, v3, e3] = c.Next();
    EXPECT_EQ(Of(k1), B("a"));
    EXPECT_EQ(Of(v1), B("1"));
    EXPECT_EQ(Of(k2), B("b"));
    EXPECT_FALSE(k3.has_value());
    EXPECT_FALSE(e1 || e2 || e3);
    // Positioned already: no second cursor.
    auto [k4, v4, e4] = c.Seek(B("b"));
    EXPECT_EQ(Of(k4), B("b"));
    EXPECT_EQ(Of(v4), B("2"));
    auto [k5, s5, e5] = c.SeekKey(B("a"));
    EXPECT_EQ(Of(k5), B("a"));
    // SeekKey gives the size of the value instead of its bytes; the value "1" is one byte long.
    EXPECT_EQ(s5, 1u);
    auto [k6, v6, e6] = c.SeekTo(B("c"));
    EXPECT_FALSE(k6.has_value()) << "past the last key";
    EXPECT_FALSE(e4 || e5 || e6);
    return Error();
  }));
  EXPECT_EQ(server_->Count(CmdCursorFirst), 1u);
  EXPECT_EQ(server_->Count(CmdCursorNext), 1u);
  EXPECT_EQ(server_->Count(CmdCursor), 1u);
  EXPECT_EQ(server_->Count(CmdBucket), 1u);
}

// Every page size and prefix yields the store's own sequence.
TEST_F(RemoteTest, WalksMatchTheStore) {
  struct Case {
    uint32_t page;
    std::optional<Bytes> prefix;
    bool keysOnly;
  };
  // Prefix 0x09 matches ten keys, which pages of 3 do not divide evenly. 0x0B matches the last
  // ten, so that walk ends with the data itself. 0x0C matches nothing, and {0x09, 0x0F} matches
  // the single key for i = 15. Page size 10000 exceeds the 40 keys stored.
  const Case cases[] = {{1, std::nullopt, false}, {3, std::nullopt, false}, {10000, std::nullopt, true},
                        {3, Bytes{0x09}, false},  {1, Bytes{0x0B}, true},   {10, Bytes{0x0C}, false},
                        {7, Bytes{0x09, 0x0F}, true}};
  for (const Case& tc : cases) {
    std::vector<std::pair<Bytes, Bytes>> want;
    store_->View([&](birch::Tx& tx) -> Error {
      birch::Cursor c(tx.Bucket(kCST));
      for (auto [k, v] = c.First(); k; std::tie(k, v) = c.Next()) {
        Bytes key(k->begin(), k->end());
        // The length test must come first: std::equal reads as many key bytes as the prefix has.
        if (tc.prefix && (key.size() < tc.prefix->size() ||
                          !std::equal(tc.prefix->begin(), tc.prefix->end(), key.begin()))) {
          continue;
        }
        // A keys-only walk yields sizes, so both sides store a run of zero bytes of that length. A
        // three-byte value becomes three zeros, and one comparison serves both kinds of walk.
        want.emplace_back(key, tc.keysOnly ? Bytes(v->size(), 0) : Bytes(v->begin(), v->end()));
      }
      return Error();
    });
    std::vector<std::pair<Bytes, Bytes>> got;
    ASSERT_FALSE(db_->View(ctx_, [&](Tx& tx) -> Error {
      Bucket b = tx.Bucket(kCST);
      Cursor c = b.Cursor();
      c.Prefetch(tc.page);
      if (tc.prefix) c.Prefix(*tc.prefix);
      if (tc.keysOnly) {
        // An error may come with an absent key. Testing k || e enters the body for it, so it is
        // returned instead of being taken for the end of the data.
        for (auto [k, n, e] = c.FirstKey(); k || e; std::tie(k, n, e) = c.NextKey()) {
          if (e) return e;
          got.emplace_back(Of(k), Bytes(n, 0));
        }
      } else {
        for (auto [k, v, e] = c.First(); k || e; std::tie(k, v, e) = c.Next()) {
          if (e) return e;
          got.emplace_back(Of(k), Of(v));
        }
      }
      return Error();
    })) << tc.page;
    EXPECT_EQ(got, want) << "page " << tc.page << " keys only " << tc.keysOnly;
  }
}

TEST_F(RemoteTest, ServerErrorsReachTheCaller) {
  struct Case {
    std::function<void(Server&)> fault;
    std::string want;
    // Only a whole error message in answer to CmdBucket marks a bucket the
    // server would not open.
    bool refused = false;
  };
  const Case cases[] = {
      {[](Server& s) { s.FailCommand(CmdGet, "no such thing"); },
       "could not decode errorMessage for CmdGet: no such thing"},
      {[](Server& s) { s.UnknownCode(CmdGet, 7); },
       "could not decode errorMessage for CmdGet: unknown response code: 7"},
      {[](Server& s) { s.FailCommand(CmdBucket, "gone"); },
       "could not decode errorMessage for CmdBucket: gone", true},
      {[](Server& s) { s.UnknownCode(CmdBucket, 7); },
       "could not decode errorMessage for CmdBucket: unknown response code: 7"},
      {[](Server& s) { s.FailCommand(CmdBeginTx, "busy"); }, "busy"},
  };
  for (const Case& tc : cases) {
    // Faults stay set on the server until cleared, so each case starts without the previous one's.
    server_->ClearFaults();
    tc.fault(*server_);
    // A fault on CmdBeginTx fails the View before this function runs; the others surface through
    // Get, which opens the bucket first.
    Error err = db_->View(ctx_, [](Tx& tx) -> Error { return tx.Bucket(kTwo).Get(B("a")).second; });
    EXPECT_EQ(err.Message(), tc.want);
    EXPECT_EQ(errors::Is(err, ErrBucketRefused), tc.refused) << tc.want;
  }
  // The last case left CmdBeginTx failing, which would also fail the closing View.
  server_->ClearFaults();
  // The failed transactions' connections were closed and re-dialled.
  EXPECT_TRUE(Eventually([&] { return server_->Accepted() >= 6; }));
  EXPECT_FALSE(db_->View(ctx_, [](Tx& tx) -> Error { return tx.Bucket(kTwo).Get(B("a")).second; }));
}

TEST_F(RemoteTest, PingsCheckTheVersionAndRedial) {
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  // A ping needs a pooled connection, so the version is changed once one is idle.
  ASSERT_TRUE(Eventually([&] { return db_->IdleConnections() > 0; }));
  const uint64_t before = server_->Accepted();
  server_->SetVersion(3);
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : capture.Records()) {
      if (r.msg == "ping failed" && ErrOf(r) == "server protocol version 3, expected 2") return true;
    }
    return false;
  }));
  EXPECT_TRUE(Eventually([&] { return server_->Accepted() > before; }))
      << "a failed ping closes its connection, which is dialled again";
  // The client's threads are still running and may log, so the handler is replaced before capture
  // goes out of scope.
  log::Root().SetHandler(log::DiscardHandler());
}

TEST(RemoteOpen, EmptyAddressDialsAndFailsEveryRetry) {
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  DbOpts o = FastOpts("");
  auto [db, err] = Open(Context(), o);
  ASSERT_FALSE(err);
  // Adds one for each record with both the message and the exact error text, so other log records
  // do not count.
  auto count = [&] {
    int n = 0;
    for (const auto& r : capture.Records()) {
      n += r.msg == "dial failed" && ErrOf(r) == "please set opts.DialAddress or opts.DialFunc";
    }
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return count() >= 3; }));
  // No dial can succeed here, so View finds no connection to take and must return when its context
  // ends.
  auto [ctx, cancel] = common::WithTimeout(Context(), 30ms);
  EXPECT_TRUE(errors::Is(db->View(ctx, [](Tx&) { return Error(); }), common::ErrDeadlineExceeded));
  cancel();
  db->Close();
  // The second call checks that Close may be repeated.
  db->Close();
  log::Root().SetHandler(log::DiscardHandler());
}

TEST_F(RemoteTest, CancellationShutsAStalledExchangeDown) {
  ASSERT_TRUE(Eventually([&] { return db_->IdleConnections() > 0; }));
  auto [ctx, cancel] = common::WithCancel(ctx_);
  std::atomic<bool> inPage{false};
  std::thread canceller([&] {
    // The wait is bounded, so the thread ends and can be joined even if the View fails before
    // setting the flag. The sleep after it gives Next time to get into its blocked read.
    Eventually([&] { return inPage.load(); });
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  Error pageErr;
  Error err = db_->View(ctx, [&](Tx& tx) -> Error {
    Bucket b = tx.Bucket(kCST);
    Cursor c = b.Cursor();
    c.Prefetch(1);  // so that Next fetches
    if (auto e = std::get<2>(c.First())) return e;
    // The stall starts after First has been answered and before the flag is set, so the
    // cancellation meets the exchange made by Next.
    server_->Stall(true);
    inPage = true;
    auto [k, v, e] = c.Next();
    pageErr = e;
    return Error();  // swallowed: the connection must still not be pooled
  });
  canceller.join();
  server_->Stall(false);
  // View returns what the function returned, which is no error here, although the exchange failed.
  EXPECT_FALSE(err);
  // The caller sees the context's error rather than that of the socket shut down under the read.
  EXPECT_TRUE(errors::Is(pageErr, common::ErrCanceled)) << pageErr.Message();
  // The broken connection was closed, not pooled: the next transactions run.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(db_->View(ctx_, [](Tx& tx) -> Error {
      Bucket b = tx.Bucket(kTwo);
      Cursor c = b.Cursor();
      auto [k, v, e] = c.First();
      EXPECT_EQ(Of(k), B("a"));
      return e;
    }));
  }
}

TEST_F(RemoteTest, PageSizeZeroOrGrownIsAnError) {
  ASSERT_FALSE(db_->View(ctx_, [](Tx& tx) -> Error {
    Bucket b = tx.Bucket(kCST);
    Cursor c = b.Cursor();
    // Next has no server cursor to continue from until a positioning call has made one.
    EXPECT_EQ(std::get<2>(c.Next()).Message(), "cursor used before its first positioning");
    c.Prefetch(0);
    EXPECT_EQ(std::get<2>(c.First()).Message(), "cursor page size must be at least 1");
    return Error();
  }));
  ASSERT_FALSE(db_->View(ctx_, [](Tx& tx) -> Error {
    Bucket b = tx.Bucket(kCST);
    Cursor c = b.Cursor();
    c.Prefetch(2);
    auto [k, v, e] = c.First();
    EXPECT_FALSE(e);
    // First fetched two entries and handed out one, so the next call can still be served from the
    // held page.
    c.Prefetch(1);
    EXPECT_FALSE(std::get<2>(c.Next())) << "a smaller page fits the arrays";
    // The page arrays keep the size of the first fetch, here 2, so a later page of 3 has no room
    // and must be refused.
    c.Prefetch(3);
    std::get<2>(c.Next());
    EXPECT_EQ(std::get<2>(c.Next()).Message(), "cursor page size 3 is above the size 2 of its first page");
    return Error();
  }));
}

// Contexts that end inside the transaction never lose a dial token: after
// more such transactions than the pool holds, transactions still run.
TEST_F(RemoteTest, EndedContextsGiveTheirConnectionsBack) {
  // Runs 20 more transactions than the pool has places. If each lost its dial token, none would
  // remain and the View below would run into its 5 s limit.
  for (uint64_t i = 0; i < ClientMaxConnections + 20; ++i) {
    auto [ctx, cancel] = common::WithCancel(ctx_);
    db_->View(ctx, [&](Tx&) -> Error {
      // Cancelling inside the function makes the end of the transaction run under an ended
      // context. The View's own result is left unchecked.
      cancel();
      return Error();
    });
  }
  auto [ctx, cancel] = common::WithTimeout(ctx_, 5s);
  Error last = db_->View(ctx, [](Tx& tx) -> Error { return tx.Bucket(kTwo).Get(B("a")).second; });
  EXPECT_FALSE(last) << last.Message();
  cancel();
}

// After the server drops every connection, the pings find the dead ones and
// the client dials new ones well before 127 ping time-outs could pass.
TEST_F(RemoteTest, RecoversFromAServerRestart) {
  // Waiting for a nearly full pool ensures that the drop leaves many dead connections behind, not
  // just a few.
  ASSERT_TRUE(Eventually([&] { return db_->IdleConnections() >= 100; }));
  for (int round = 0; round < 2; ++round) {
    server_->DropConnections();
    bool ok = Eventually(
        [&] {
          // Each attempt has its own limit of 1 s, so a single stuck View cannot use up the 10 s
          // allowed for recovery.
          auto [ctx, cancel] = common::WithTimeout(ctx_, 1s);
          Error err = db_->View(ctx, [](Tx& tx) -> Error { return tx.Bucket(kTwo).Get(B("b")).second; });
          cancel();
          return !err;
        },
        10000ms);
    // Waiting out a 200 ms ping time-out on 127 dead connections in turn would take 25.4 s, far
    // over the 10 s limit.
    EXPECT_TRUE(ok) << "round " << round;
  }
}

TEST_F(RemoteTest, ConcurrentViewsPingsAndRestarts) {
  std::atomic<int> failures{0}, successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        auto [ctx, cancel] = common::WithTimeout(ctx_, 2s);
        Error err = db_->View(ctx, [&](Tx& tx) -> Error {
          Bucket b = tx.Bucket(kCST);
          Cursor c = b.Cursor();
          // Page sizes run from 1 to 7 across threads and rounds: t = 3, i = 5 gives 1 + 8 % 7 =
          // 2.
          c.Prefetch(1 + (t + i) % 7);
          int n = 0;
          for (auto [k, v, e] = c.First(); k || e; std::tie(k, v, e) = c.Next()) {
            if (e) return e;
            ++n;
          }
          // Reached when a walk ends without an error, so a dropped connection must show up as an
          // error and never as a shorter walk.
          EXPECT_EQ(n, 40);
          return Error();
        });
        cancel();
        (err ? failures : successes)++;
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(30ms);
    server_->DropConnections();
  }
  // The threads use the counters and the fixture by reference, so they are joined before anything
  // is read or torn down.
  for (auto& th : threads) th.join();
  // Views caught by a drop may fail, so the number of failures is not fixed; some must get
  // through.
  EXPECT_GT(successes.load(), 0);
}

// Hands out one byte per read, so a decoder never buffers past an answer
// and the scripted answers can be written out in one piece.
class Trickle final : public common::io::Reader {
 public:
  explicit Trickle(const Bytes& b) : b_(b) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    // An empty request returns before the end test, so it neither uses up a byte nor reports the
    // end of the input.
    if (out.empty()) return {0, Error()};
    if (pos_ == b_.size()) return {0, common::io::ErrEOF};
    out[0] = b_[pos_++];
    return {1, Error()};
  }

 private:
  // Held by reference: the bytes must outlive the reader and stay unchanged while it reads.
  const Bytes& b_;
  size_t pos_ = 0;
};

// A counting closer over scripted answers.
struct Scripted {
  explicit Scripted(Bytes answers) : bytes(std::move(answers)) {}
  Bytes bytes, sent;
  // Atomic because a connection may be closed on one of the client's threads while the test reads
  // the count.
  std::atomic<int> closes{0};
  DialFunc Dial() {
    // The lambda keeps this, so the object must not move and must outlive the use of the dialler.
    // Every dial gets a new reader that starts at the first scripted byte, while sent and closes
    // are shared by all connections.
    return [this](const Context&) -> std::pair<Streams, Error> {
      struct Count final : Closer {
        explicit Count(std::atomic<int>* n) : n(n) {}
        Error Close() override {
          ++*n;
          return Error();
        }
        std::atomic<int>* n;
      };
      return {Streams{std::make_shared<Trickle>(bytes),
                      std::make_shared<common::io::VectorWriter>(sent), std::make_shared<Count>(&closes)},
              Error()};
    };
  }
};

// Untrusted answers: each bad form is an error, and the connection is
// closed even when the function swallows the error.
TEST(RemoteAnswers, BadAnswersCloseTheConnection) {
  // Begin ok, bucket handle 1, cursor handle 1, then the page.
  const Bytes head{0x00, 0x00, 0x01, 0x00, 0x01};
  struct Case {
    const char* name;
    Bytes page;
    std::string want;
  };
  const Case cases[] = {
      {"oversized key length", {0x00, 0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "could not decode (key, value) for cmd 8: "},
      {"text for a key", {0x00, 0x61, 'a', 0x41, 'v'}, "could not decode (key, value) for cmd 8: "},
      {"cut inside a value", {0x00, 0x41, 'a', 0x45, 'v'}, "could not decode (key, value) for cmd 8: "},
      {"no page at all", {}, "could not decode ResponseCode. "},
      {"unknown code", {0x07, 0x41, 'a'}, "could not decode errorMessage. unknown response code: 7"},
      {"cursor handle 0", {}, "unexpected cursorHandle: 0"},
  };
  for (const Case& tc : cases) {
    Bytes answers = head;
    // The page is not appended yet, so the last byte is still the cursor handle from head.
    if (std::string_view(tc.name) == "cursor handle 0") answers.back() = 0x00;
    answers.insert(answers.end(), tc.page.begin(), tc.page.end());
    Scripted s(answers);
    DbOpts o = FastOpts("");
    o.Dial = s.Dial();
    // A ping would read bytes meant for the transaction and shift the answers after it, so none
    // may fall due during the test.
    o.PingEvery = 1h;
    auto [db, err] = Open(Context(), o);
    Error pageErr;
    Error viewErr = db->View(Context(), [&](Tx& tx) -> Error {
      Bucket b = tx.Bucket(kCST);
      Cursor c = b.Cursor();
      c.Prefetch(4);
      // The error is kept for the checks but not returned, so the close expected below must come
      // from the failed exchange itself.
      pageErr = std::get<2>(c.First());
      return Error();
    });
    EXPECT_FALSE(viewErr) << tc.name;
    // The decoder's own text may follow, so only the beginning is compared, cut to the length of
    // the expected text.
    EXPECT_EQ(pageErr.Message().substr(0, tc.want.size()), tc.want) << tc.name << ": " << pageErr.Message();
    // Other connections may have been dialled into the pool, but just the one that met the bad
    // answer is to be closed.
    EXPECT_TRUE(Eventually([&] { return s.closes.load() == 1; }, 1000ms)) << tc.name;
    db->Close();
  }
}

TEST(RemoteAnswers, RequestBytesAreShortestItems) {
  // Begin ok; bucket 1; value "v"; end ok.
  Scripted s({0x00, 0x00, 0x01, 0x00, 0x41, 'v', 0x00});
  DbOpts o = FastOpts("");
  o.Dial = s.Dial();
  // Every connection writes into the same sent buffer, so a ping would add bytes to the request
  // compared below.
  o.PingEvery = 1h;
  auto [db, err] = Open(Context(), o);
  ASSERT_FALSE(db->View(Context(), [](Tx& tx) -> Error {
    Bucket b = tx.Bucket(B("AB"));
    auto [v, e] = b.Get(B("k"));
    EXPECT_EQ(Of(v), B("v"));
    return e;
  }));
  // Comparing the whole transaction byte for byte catches any extra or longer item, and checks
  // that handle 1 from the scripted answer is sent back with the Get.
  EXPECT_EQ(s.sent, (Bytes{0x01, 0x03, 0x42, 'A', 'B', 0x04, 0x01, 0x41, 'k', 0x02}));
  EXPECT_EQ(s.closes.load(), 0) << "a clean transaction pools its connection";
}

TEST(NotifyOnClose, SecondCloseGivesNoSecondToken) {
  // The queue has room for four, so a second token would fit and show up as a size of 2.
  auto tokens = std::make_shared<WaitQueue<detail::Token>>(4);
  // The wrapped closer may be absent; closing then still gives the token back.
  detail::NotifyOnClose c(nullptr, tokens);
  EXPECT_FALSE(c.Close());
  EXPECT_FALSE(c.Close());
  EXPECT_EQ(tokens->Size(), 1u);
}

}  // namespace
}  // namespace state::ethdb::remote
