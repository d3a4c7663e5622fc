// The key-value interface over the remote client.
#include "ethdb/remote_kv.h"

#include <condition_variable>
#include <mutex>

#include "common/errors/panic.h"

namespace state::ethdb {

namespace errors = common::errors;

namespace {

class remoteNoValuesCursor;

// First, then Next while there is a key: an error ends the walk with it, the
// walker's false ends it with success.
template <class C, class F>
Error WalkOver(C& c, const F& call) {
  // An error also enters the loop, even without a key: testing the key alone would take a failed
  // read for the end of the bucket.
  for (auto r = c.First(); std::get<0>(r) || std::get<2>(r); r = c.Next()) {
    if (Error err = std::get<2>(r)) return err;
    // Past the error check the key is present, so the callbacks passed in may dereference it.
    auto [more, werr] = call(r);
    if (werr) return werr;
    if (!more) break;
  }
  return Error();
}

// Adapts a client cursor to the Cursor interface: each move goes to remote_ and its result passes
// through Keep. Prefix and Prefetch act on the same client cursor that NoValues shares.
class remoteCursor final : public Cursor {
 public:
  remoteCursor(Context ctx, std::shared_ptr<remote::Bucket> bucket, std::shared_ptr<remote::Cursor> c)
      : ctx_(std::move(ctx)), bucket_(std::move(bucket)), remote_(std::move(c)) {}

  CursorResult First() override { return Keep(remote_->First()); }
  Cursor& MatchBits(unsigned) override { errors::Fatal("not implemented yet"); }
  CursorResult Next() override { return Keep(remote_->Next()); }
  std::unique_ptr<NoValuesCursor> NoValues() override;
  Cursor& Prefetch(unsigned n) override {
    remote_->Prefetch(n);
    return *this;
  }
  Cursor& Prefix(KVView prefix) override {
    remote_->Prefix(prefix);
    return *this;
  }
  CursorResult Seek(KVView key) override { return Keep(remote_->Seek(key)); }
  Error Walk(const std::function<std::pair<bool, Error>(KVView, KVView)>& w) override {
    return WalkOver(*this, [&](const CursorResult& r) {
      const auto& v = std::get<1>(r);
      // A missing value reaches w as an empty view, so w can't tell it from an empty value.
      return w(*std::get<0>(r), v ? *v : KVView());
    });
  }

 private:
  friend class remoteNoValuesCursor;

// First, then Next while there is a key: an error ends the walk with it, the
// walker's false ends it with success.
template <class C, class F>
Error WalkOver(C& c, const F& call) {
  for (auto r = c.First(); std::get<0>(r) || std::get<2>(r); r = c.Next()) {
    if (Error err = std::get<2>(r)) return err;
    auto [more, werr] = call(r);
    if (werr) return werr;
    if (!more) break;
  }
  return Error();
}
  // Keeps views, not bytes: what k_ and v_ point at lasts only until the cursor's next call.
  CursorResult Keep(remote::KeyValue r) {
    k_ = std::get<0>(r);
    v_ = std::get<1>(r);
    err_ = std::get<2>(r);
    return {k_, v_, err_};
  }

  Context ctx_;
  // The client cursor points at its bucket, which lives as long as a cursor
  // made from it does.
  std::shared_ptr<remote::Bucket> bucket_;
  std::shared_ptr<remote::Cursor> remote_;
  std::optional<KVView> k_, v_;
  Error err_;
};

// Shares the client cursor of the cursor it was made from.
class remoteNoValuesCursor final : public NoValuesCursor {
 public:
  // The copy shares remote_ and bucket_, so moves here act on the same client cursor as the
  // original's, and this object stays usable after the original is destroyed.
  explicit remoteNoValuesCursor(const remoteCursor& c) : c_(c) {}
  NoValuesResult First() override { return Keep(c_.remote_->FirstKey()); }
  NoValuesResult Next() override { return Keep(c_.remote_->NextKey()); }
  NoValuesResult Seek(KVView key) override { return Keep(c_.remote_->SeekKey(key)); }
  Error Walk(const std::function<std::pair<bool, Error>(KVView, uint32_t)>& w) override {
    return WalkOver(*this, [&](const NoValuesResult& r) { return w(*std::get<0>(r), std::get<1>(r)); });
  }

 private:
  NoValuesResult Keep(remote::KeySize r) {
    c_.k_ = std::get<0>(r);
    c_.err_ = std::get<2>(r);
    return {std::get<0>(r), std::get<1>(r), std::get<2>(r)};
  }
  remoteCursor c_;
};

// Defined out of the class because remoteNoValuesCursor holds a remoteCursor by value:
// remoteCursor must be complete before that class, and that class before this body.
std::unique_ptr<NoValuesCursor> remoteCursor::NoValues() {
  return std::make_unique<remoteNoValuesCursor>(*this);
}

class remoteBucket final : public Bucket {
 public:
  // The client bucket moves into shared memory so that its address stays the same for the cursors
  // made from it, even after this object is destroyed, as in tx.Bucket(name)->Cursor().
  remoteBucket(Context ctx, remote::Bucket b, size_t nameLen)
      : ctx_(std::move(ctx)), nameLen_(nameLen), remote_(std::make_shared<remote::Bucket>(std::move(b))) {}
  std::unique_ptr<ethdb::Cursor> Cursor() override {
    return std::make_unique<remoteCursor>(ctx_, remote_, std::make_shared<remote::Cursor>(remote_->Cursor()));
  }
  Error Delete(KVView) override { errors::Fatal("not supported"); }
  std::pair<std::optional<KVView>, Error> Get(KVView key) override { return remote_->Get(key); }
  Error Put(KVView, KVView) override { errors::Fatal("not supported"); }

 private:
  Context ctx_;
  [[maybe_unused]] size_t nameLen_;
  std::shared_ptr<remote::Bucket> remote_;
};

// Lives on the stack inside remoteDB::View and borrows the client's transaction, so it must not be
// used after the callback returns.
class remoteTx final : public Tx {
 public:
  remoteTx(Context ctx, remoteDB* db, remote::Tx* tx) : ctx_(std::move(ctx)), db_(db), remote_(tx) {}
  std::unique_ptr<ethdb::Bucket> Bucket(KVView name) override {
    return std::make_unique<remoteBucket>(ctx_, remote_->Bucket(name), name.size());
  }
  Error Commit(const Context&) override { errors::Fatal("remote db is read-only"); }
  Error Rollback() override { errors::Fatal("remote db is read-only"); }

 private:
  Context ctx_;
  [[maybe_unused]] remoteDB* db_;
  remote::Tx* remote_;
};

// One pair of streams lent to one connection at a time.
struct SharedPair {
  common::io::Reader* in;
  common::io::Writer* out;
  std::mutex mu;
  std::condition_variable cv;
  bool lent = false;
};

// Closing gives the pair back and leaves the streams open for the next dial. Interrupt keeps the
// base's empty default, so it does not wake a read blocked on a borrowed stream.
class PairCloser final : public remote::Closer {
 public:
  explicit PairCloser(std::shared_ptr<SharedPair> p) : p_(std::move(p)) {}
  Error Close() override {
    {
      // lent changes under the lock so that a waiting dial can't miss the change between its test
      // and its wait.
      std::lock_guard<std::mutex> lock(p_->mu);
      p_->lent = false;
    }
    p_->cv.notify_all();
    return Error();
  }

 private:
  std::shared_ptr<SharedPair> p_;
};

inline constexpr errors::FixedError ErrPairInUse{"in-memory streams are held by another connection"};

}  // namespace

remoteOpts NewRemote() {
  remoteOpts o;
  o.Remote = remote::DefaultOpts();
  return o;
}

remoteOpts remoteOpts::Path(std::string addr) const {
  remoteOpts o = *this;
  o.Remote = Remote.Addr(std::move(addr));
  return o;
}

remoteOpts remoteOpts::InMem(common::io::Reader& in, common::io::Writer& out) const {
  remoteOpts o = *this;
  auto pair = std::make_shared<SharedPair>();
  pair->in = &in;
  pair->out = &out;
  // The pair is captured by shared pointer, so copies of these options, and databases opened from
  // them, compete for the same two streams.
  o.Remote.Dial = [pair](const Context& ctx) -> std::pair<remote::Streams, Error> {
    std::unique_lock<std::mutex> lock(pair->mu);
    // The context is looked at only while the pair is lent: a free pair is handed out even if ctx
    // has ended. During a wait, the 5 ms slices bound how late a cancellation is noticed.
    while (pair->lent) {
      if (ctx.Done()) return {remote::Streams{}, ErrPairInUse};
      pair->cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    pair->lent = true;
    // Borrowed streams: the shared pointers own nothing.
    remote::Streams s;
    // The aliasing constructor counts references on the pair but points at the caller's stream:
    // the last release frees the SharedPair, never the stream.
    s.in = std::shared_ptr<common::io::Reader>(pair, pair->in);
    s.out = std::shared_ptr<common::io::Writer>(pair, pair->out);
    s.closer = std::make_shared<PairCloser>(pair);
    return {std::move(s), Error()};
  };
  return o;
}

std::pair<std::unique_ptr<remoteDB>, Error> remoteOpts::Open(const Context& ctx) const {
  auto [db, err] = remote::Open(ctx, Remote);
  if (err) return {nullptr, err};
  auto l = log::Root().New("remote_db", Remote.DialAddress);
  return {std::make_unique<remoteDB>(*this, std::move(db), std::move(l)), Error()};
}

std::unique_ptr<remoteDB> remoteOpts::MustOpen(const Context& ctx) const {
  auto [db, err] = Open(ctx);
  if (err) errors::Fatal(err.Message());
  // db is a structured binding, which a return does not move implicitly, and a unique_ptr can't be
  // copied.
  return std::move(db);
}

std::pair<std::unique_ptr<Tx>, Error> remoteDB::Begin(const Context&, bool) {
  errors::Fatal("remote db doesn't support managed transactions");
}

void remoteDB::Close() {
  remote_->Close();
  log_->Info("remote database closed");
}

Error remoteDB::Update(const Context&, const std::function<Error(Tx&)>&) { return ErrRemoteUpdate; }

Error remoteDB::View(const Context& ctx, const std::function<Error(Tx&)>& f) {
  return remote_->View(ctx, [&](remote::Tx& tx) -> Error {
    remoteTx rtx(ctx, this, &tx);
    return f(rtx);
  });
}

}  // namespace state::ethdb
