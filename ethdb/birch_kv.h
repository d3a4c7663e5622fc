// The transactional key-value interface (kv.h) over the local store.
//
// Cancellation: bucket Get, Put and Delete and cursor Seek and Next return
// the context's error as soon as the context is done (a non-blocking test);
// cursor First does not test it; Commit does not consult it.
//
// Keys and values follow the store's rule: values stay valid until the
// transaction ends; a cursor's key until that cursor's next move. A bucket
// whose name does not exist answers every operation with
// birch::ErrBucketNotFound.
//
// Thread-safety: as kv.h. A BirchKV opened by birchOpts owns its store; one
// made over a database's store (BirchDatabase::AbstractKV) shares it, does
// not close it and must not outlive that database.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "birch/db.h"
#include "ethdb/kv.h"
#include "log/logger.h"

namespace state::ethdb {

class BirchKV;

// The options of a KV over the local store, held by value; every copy shares
// one store options record, which the option methods write into.
class birchOpts {
 public:
  // A fresh options record of its own, all zero, and no path.
  birchOpts();

  // Sets MemOnly (no file) in the shared record.
  birchOpts InMem();
  // Sets ReadOnly in the shared record.
  birchOpts ReadOnly();
  // A copy with this path.
  birchOpts Path(std::string path) const;
  // Opens the store at the path (file mode 0600) with every missing bucket
  // of the bucket table created plain; logs with "birch_db" = path. Store
  // errors are returned unchanged. The context is not kept.
  std::pair<std::unique_ptr<BirchKV>, Error> Open(const Context& ctx) const;
  // Open; a failure is fatal.
  std::unique_ptr<BirchKV> MustOpen(const Context& ctx) const;

  std::shared_ptr<birch::Options> Birch;
  std::string path;
};

// The constructor of a fresh birchOpts.
birchOpts NewBirch();

class BirchKV final : public KV {
 public:
  // Over a store owned elsewhere, without options, path or logger.
  static std::unique_ptr<BirchKV> Over(birch::DB* db);

  BirchKV(birchOpts opts, std::unique_ptr<birch::DB> owned, log::LoggerPtr log);
  ~BirchKV() override;

  std::pair<std::unique_ptr<Tx>, Error> Begin(const Context& ctx, bool writable) override;
  // Closes an owned store: "birch database closed", or "failed to close
  // birch DB" with the error at warning level. Over a shared store: nothing.
  void Close() override;
  Error Update(const Context& ctx, const std::function<Error(Tx&)>& f) override;
  Error View(const Context& ctx, const std::function<Error(Tx&)>& f) override;

  birch::DB* Store() const { return birch_; }

 private:
  BirchKV() = default;

  birchOpts opts_;
  birch::DB* birch_ = nullptr;
  std::unique_ptr<birch::DB> owned_;
  log::LoggerPtr log_;
};

class birchTx final : public Tx {
 public:
  // Over a transaction the store manages (View, Update).
  birchTx(const Context& ctx, BirchKV* db, birch::Tx* tx) : ctx_(ctx), db_(db), birch_(tx) {}
  // Over a transaction the caller ends (Begin); tx may be null after a failed Begin.
  birchTx(const Context& ctx, BirchKV* db, std::unique_ptr<birch::Tx> tx)
      : ctx_(ctx), db_(db), birch_(tx.get()), owned_(std::move(tx)) {}

  std::unique_ptr<ethdb::Bucket> Bucket(KVView name) override;
  Error Commit(const Context& ctx) override;
  Error Rollback() override;

  // For a read transaction: lets a writer waiting to grow the store's map
  // proceed. Fatal on a write transaction ("Yielding is not possible for
  // writeable transactions") and on a closed one ("Trying to yeild closed
  // transaction").
  void Yield();

  const Context& ctx() const { return ctx_; }
  BirchKV* db() const { return db_; }

 private:
  Context ctx_;
  BirchKV* db_;
  birch::Tx* birch_;
  std::unique_ptr<birch::Tx> owned_;
};

}  // namespace state::ethdb
