// The client of the remote database protocol (docs/remote-protocol.md): read
// transactions on a store served by another process over TCP.
//
//   auto [db, err] = remote::Open(ctx, remote::DefaultOpts().Addr("127.0.0.1:9999"));
//   err = db->View(ctx, [](remote::Tx& tx) -> Error {
//     remote::Bucket b = tx.Bucket(name);
//     auto c = b.Cursor();
//     c.Prefetch(10000);
//     for (auto [k, v, e] = c.First(); ; std::tie(k, v, e) = c.Next()) ...
//   });
//
// The client keeps up to ClientMaxConnections connections in a pool. A
// maintenance thread dials them (one dial token per connection that should
// exist), re-dials after failures and pings one pooled connection every
// PingEvery; a watcher thread ends the client when the parent context ends.
// Open dials nothing itself: a View waits for a pooled connection until its
// context ends.
//
// Each exchange reads its whole answer. Any failure inside a View (of the
// begin, the function, an exchange, or the end) closes the connection rather
// than pooling it, so a connection left in the middle of an answer is never
// reused; closing gives its dial token back. While a View or a ping runs, the
// end of its context shuts the socket down, so a stalled server cannot hold
// the caller past its context.
//
// Views: keys and values a cursor or Get returns are the client's own buffers,
// valid until that cursor's (or bucket's) next call.
//
// Thread-safety: DB is shared by all threads; a Tx with its buckets and
// cursors is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/io/io.h"
#include "ethdb/remote/constants.h"
#include "ethdb/remote/socket.h"

namespace state::ethdb::remote {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// One connection's streams; the closer may be absent.
struct Streams {
  std::shared_ptr<common::io::Reader> in;
  std::shared_ptr<common::io::Writer> out;
  std::shared_ptr<Closer> closer;
};

// Makes one new connection; the context carries the dial time-out.
using DialFunc = std::function<std::pair<Streams, Error>(const Context& ctx)>;

struct DbOpts {
  std::string DialAddress;
  DialFunc Dial;  // absent: TCP to DialAddress
  std::chrono::nanoseconds DialTimeout{};
  std::chrono::nanoseconds PingTimeout{};
  std::chrono::nanoseconds RetryDialAfter{};
  std::chrono::nanoseconds PingEvery{};
  // Carried only: the pool is always sized by ClientMaxConnections.
  uint64_t MaxConnections = 0;

  // A copy with DialAddress replaced.
  DbOpts Addr(std::string addr) const;
};

// No address or dialler, dial 3 s, ping 500 ms, retry 1 s, ping every 1 s,
// 128 connections.
DbOpts DefaultOpts();

// (key, value, error); the key is absent at the end of the data.
using KeyValue = std::tuple<std::optional<ByteView>, std::optional<ByteView>, Error>;
// (key, size of the value, error).
using KeySize = std::tuple<std::optional<ByteView>, uint32_t, Error>;

// Wrapped by the error of a bucket's first use when the server answered
// CmdBucket with its error message (code 1): it would not open the bucket,
// which with a server that opens every bucket its store has means the store
// has none of that name. The stream itself is whole, unlike after a failed
// exchange. The error's text stays "could not decode errorMessage for
// CmdBucket: " + the server's text; test with errors::Is.
inline constexpr common::errors::FixedError ErrBucketRefused{"the server would not open the bucket"};

namespace detail {
struct Conn;
struct State;
}  // namespace detail

class Tx;
class Bucket;

class Cursor {
 public:
  Cursor(Cursor&&) = default;
  Cursor& operator=(Cursor&&) = default;

  // Configuration; each returns this cursor.
  Cursor& Prefix(ByteView prefix);
  // The page size of the fetches; at least 1, and not above the size of the
  // first page once one was fetched.
  Cursor& Prefetch(uint32_t n);
  Cursor& NoValues() { return *this; }

  KeyValue First();
  KeyValue Next();
  KeyValue Seek(ByteView key);
  KeyValue SeekTo(ByteView key);
  KeySize FirstKey();
  KeySize NextKey();
  KeySize SeekKey(ByteView key);

 private:
  friend class Bucket;
  explicit Cursor(Bucket* bucket);
  Error Init();
  Error FetchPage(Command cmd);
  bool HeldPageUsedUp() const { return cacheLastIdx_ == 0 || cacheIdx_ == cacheLastIdx_; }
  KeyValue TakeEntry();
  KeySize TakeKeyEntry();
  template <class R>
  R Seeking(Command cmd, ByteView key);

  Bucket* bucket_;
  std::optional<Bytes> prefix_;
  uint32_t prefetchSize_ = DefaultCursorBatchSize;
  uint64_t cursorHandle_ = 0;
  bool initialized_ = false;
  // The page cache, sized by the first page fetch and never resized.
  std::vector<Bytes> cacheKeys_;
  std::vector<Bytes> cacheValues_;
  std::vector<uint8_t> cacheValuePresent_;
  std::vector<uint32_t> cacheValueSize_;
  uint32_t cacheLastIdx_ = 0;
  uint32_t cacheIdx_ = 0;
  // The answer of the last direct positioning.
  Bytes seekKey_, seekValue_;
};

class Bucket {
 public:
  Bucket(Bucket&&) = default;
  Bucket& operator=(Bucket&&) = default;

  // The value, absent when the key is absent.
  std::pair<std::optional<ByteView>, Error> Get(ByteView key);
  // Page size 1, no prefix; no traffic until its first positioning. The
  // bucket must stay where it is while the cursor is used.
  remote::Cursor Cursor() { return remote::Cursor(this); }

 private:
  friend class Tx;
  friend class remote::Cursor;
  Bucket(Tx* tx, ByteView name) : tx_(tx), name_(name.begin(), name.end()) {}
  Error Init();

  Tx* tx_;
  Bytes name_;
  uint64_t bucketHandle_ = 0;
  bool initialized_ = false;
  Bytes value_;
};

class Tx {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  // No traffic; the bucket is opened at its first use.
  remote::Bucket Bucket(ByteView name) { return remote::Bucket(this, name); }

 private:
  friend class DB;
  friend class remote::Bucket;
  friend class remote::Cursor;
  Tx(Context ctx, detail::Conn* conn) : ctx_(std::move(ctx)), conn_(conn) {}
  // Marks the connection unusable after a failed exchange and returns err.
  Error Broken(Error err);

  Context ctx_;
  detail::Conn* conn_;
};

class DB {
 public:
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Ends the client: its threads stop at their next step. Idempotent.
  void Close();
  // Runs f in one read transaction on one pooled connection; f's error, or
  // the error that kept the transaction from starting.
  Error View(const Context& ctx, const std::function<Error(Tx&)>& f);

  // Idle pooled connections (for tests and diagnostics).
  size_t IdleConnections() const;

 private:
  friend std::pair<std::unique_ptr<DB>, Error> Open(const Context& parent, DbOpts opts);
  explicit DB(std::shared_ptr<detail::State> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::State> s_;
};

// Starts the client; the error is always absent (connecting happens later).
std::pair<std::unique_ptr<DB>, Error> Open(const Context& parent, DbOpts opts);

// Creates the package logger and the gauge "db/remote/conn_free".
void Init();

}  // namespace state::ethdb::remote
