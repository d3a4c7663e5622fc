// The transactional key-value interface (kv.h) over the remote database
// client (ethdb/remote). Read-only: Update returns an error, and the writing
// and managed-transaction operations are fatal.
//
//   auto kv = NewRemote().Path("127.0.0.1:9999").MustOpen(ctx);
//   kv->View(ctx, [](Tx& tx) -> Error {
//     auto c = tx.Bucket(name)->Cursor();
//     c->Prefetch(10000);
//     return c->NoValues()->Walk(...);
//   });
//
// Keys and values follow the client's rule: valid until the cursor's (or the
// bucket's) next call. A bucket the server does not know shows as an error
// at its first use.
//
// Thread-safety: as kv.h; several threads may run View at once, each on its
// own connection.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/io/io.h"
#include "ethdb/kv.h"
#include "ethdb/remote/remote.h"
#include "log/logger.h"

namespace state::ethdb {

class remoteDB;

// Passed and returned by value; every option method returns a modified copy.
class remoteOpts {
 public:
  // Always read-only: the options unchanged.
  remoteOpts ReadOnly() const { return *this; }
  // The server's "host:port".
  remoteOpts Path(std::string addr) const;
  // Every connection on the one pair of streams, which must outlive the
  // database. The pair serves one connection at a time: another dial waits
  // (within its dial time-out) until the holder is closed.
  remoteOpts InMem(common::io::Reader& in, common::io::Writer& out) const;
  // Starts the client; logs with "remote_db" = the address.
  std::pair<std::unique_ptr<remoteDB>, Error> Open(const Context& ctx) const;
  // Open; a failure is fatal.
  std::unique_ptr<remoteDB> MustOpen(const Context& ctx) const;

  remote::DbOpts Remote;
};

// Options holding the client's defaults.
remoteOpts NewRemote();

class remoteDB final : public KV {
 public:
  remoteDB(remoteOpts opts, std::unique_ptr<remote::DB> db, log::LoggerPtr log)
      : opts_(std::move(opts)), remote_(std::move(db)), log_(std::move(log)) {}

  // Fatal: "remote db doesn't support managed transactions".
  std::pair<std::unique_ptr<Tx>, Error> Begin(const Context& ctx, bool writable) override;
  // Ends the client and logs "remote database closed".
  void Close() override;
  // Does not run f: "remote db provider doesn't support .Update method".
  Error Update(const Context& ctx, const std::function<Error(Tx&)>& f) override;
  Error View(const Context& ctx, const std::function<Error(Tx&)>& f) override;

  remote::DB& Client() { return *remote_; }

 private:
  remoteOpts opts_;
  std::unique_ptr<remote::DB> remote_;
  log::LoggerPtr log_;
};

inline constexpr common::errors::FixedError ErrRemoteUpdate{
    "remote db provider doesn't support .Update method"};

}  // namespace state::ethdb
