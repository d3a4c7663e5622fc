// The transactional key-value interface over the local store.
#include "ethdb/birch_kv.h"

#include <cstring>
#include <vector>

#include "birch/errors.h"
#include "common/dbutils/buckets.h"
#include "common/errors/panic.h"
#include "ethdb/birch_store.h"
#include "log/log.h"

namespace state::ethdb {

namespace errors = common::errors;

namespace {

// Turns calls on the kv.h interface into calls on the local store. BirchKV hands out a birchTx,
// which makes buckets, which make cursors; they hold borrowed pointers into the store transaction,
// so none may be used once it has ended. A bucket that was not found is passed down as a null
// pointer and becomes an error when an operation is tried. The context given at the start of a
// transaction is the one its buckets and cursors test.
constexpr uint32_t kFileMode = 0600;

// An empty prefix matches every key; testing it first also keeps a possibly null data pointer away
// from memcmp.
bool HasPrefix(KVView k, const std::vector<uint8_t>& prefix) {
  return k.size() >= prefix.size() &&
         (prefix.empty() || std::memcmp(k.data(), prefix.data(), prefix.size()) == 0);
}

class birchBucket;

// A cursor over one bucket; copies share the store cursor.
class birchCursor final : public Cursor {
 public:
  // A null b still makes a cursor; its moves then report the missing bucket.
  birchCursor(const Context& ctx, birch::Bucket* b)
      : ctx_(ctx), birch_(b ? std::make_shared<store::Cursor>(*b) : nullptr) {}

  CursorResult First() override {
    if (!birch_) return Fail(birch::ErrBucketNotFound);
    // Seeking the prefix lands on the first key not below it. With prefix 0A and keys 09 FF, 0A 01
    // that is 0A 01; if no key has the prefix, Keep drops what was found.
    return Keep(prefix_.empty() ? birch_->First() : birch_->Seek(prefix_));
  }
  Cursor& MatchBits(unsigned) override { errors::Fatal("not implemented yet"); }
  CursorResult Next() override {
    // Tested before the bucket, so a cancelled context hides a missing bucket.
    if (Error err = ctx_.Err()) return Fail(err);
    if (!birch_) return Fail(birch::ErrBucketNotFound);
    return Keep(birch_->Next());
  }
  std::unique_ptr<NoValuesCursor> NoValues() override;
  Cursor& Prefetch(unsigned) override { return *this; }
  Cursor& Prefix(KVView p) override {
    // The bytes are copied, so the caller's buffer may go. The position does not change: the
    // prefix counts from the next move on.
    prefix_.assign(p.begin(), p.end());
    return *this;
  }
  CursorResult Seek(KVView key) override {
    if (Error err = ctx_.Err()) return Fail(err);
    if (!birch_) return Fail(birch::ErrBucketNotFound);
    // The key is not raised to the prefix. With prefix 0A, a seek to 09 that lands on 09 FF
    // answers no entry, even when 0A 01 follows.
    return Keep(birch_->Seek(key));
  }
  // Restarts from First, whatever the cursor's position was, so a cancelled context shows at the
  // second step. The error is tested before the key because a failed move has no key either. An
  // entry without a value reaches w as an empty view, and an error from w outweighs its flag.
  Error Walk(const std::function<std::pair<bool, Error>(KVView, KVView)>& w) override {
    for (auto [k, v, err] = First();; std::tie(k, v, err) = Next()) {
      if (err) return err;
      if (!k) return Error();
      auto [more, werr] = w(*k, v.value_or(KVView()));
      if (werr) return werr;
      if (!more) return Error();
    }
  }

 private:
  CursorResult Fail(Error err) {
    k_.reset();
    v_.reset();
    err_ = err;
    return {k_, v_, err_};
  }
  // The store's answer, cut at the end of the prefix.
  CursorResult Keep(CursorEntry e) {
    // Key and value are both cleared, so leaving the prefix looks the same as the end of the
    // bucket. The store cursor itself stays on the entry outside the prefix.
    if (e.key && !HasPrefix(*e.key, prefix_)) e = CursorEntry{};
    k_ = e.key;
    v_ = e.value;
    err_ = Error();
    return {k_, v_, err_};
  }

  Context ctx_;
  std::vector<uint8_t> prefix_;
  std::shared_ptr<store::Cursor> birch_;
  std::optional<KVView> k_, v_;
  Error err_;
};

// The same walk with value lengths in place of values.
class noValuesBirchCursor final : public NoValuesCursor {
 public:
  // The copy has its own prefix but the same store cursor, so moving either one moves the other.
  explicit noValuesBirchCursor(const birchCursor& c) : c_(c) {}
  NoValuesResult First() override { return Sized(c_.First()); }
  NoValuesResult Next() override { return Sized(c_.Next()); }
  NoValuesResult Seek(KVView key) override { return Sized(c_.Seek(key)); }
  Error Walk(const std::function<std::pair<bool, Error>(KVView, uint32_t)>& w) override {
    return c_.Walk([&](KVView k, KVView v) { return w(k, static_cast<uint32_t>(v.size())); });
  }

 private:
  static NoValuesResult Sized(CursorResult r) {
    auto& [k, v, err] = r;
    // Size 0 can mean an empty value, an entry without a value or the end; the key tells the end
    // from the others.
    return {k, k && v ? static_cast<uint32_t>(v->size()) : 0u, err};
  }
  birchCursor c_;
};

std::unique_ptr<NoValuesCursor> birchCursor::NoValues() {
  return std::make_unique<noValuesBirchCursor>(*this);
}

// Borrows the transaction for its context and the store bucket for the data; birch_ is null when
// the name was not found.
class birchBucket final : public Bucket {
 public:
  birchBucket(birchTx* tx, birch::Bucket* b, size_t name_len)
      : tx_(tx), birch_(b), nameLen_(name_len) {}

  std::unique_ptr<ethdb::Cursor> Cursor() override {
    return std::make_unique<birchCursor>(tx_->ctx(), birch_);
  }
  Error Delete(KVView key) override {
    if (Error err = tx_->ctx().Err()) return err;
    if (!birch_) return birch::ErrBucketNotFound;
    return birch_->Delete(key);
  }
  size_t NameLen() const { return nameLen_; }

  std::pair<std::optional<KVView>, Error> Get(KVView key) override {
    if (Error err = tx_->ctx().Err()) return {std::nullopt, err};
    if (!birch_) return {std::nullopt, birch::ErrBucketNotFound};
    // An absent key is no error: the value is nullopt and the error empty.
    return {store::Get(*birch_, key), Error()};
  }
  Error Put(KVView key, KVView value) override {
    if (Error err = tx_->ctx().Err()) return err;
    if (!birch_) return birch::ErrBucketNotFound;
    return birch_->Put(key, value);
  }

 private:
  birchTx* tx_;
  birch::Bucket* birch_;
  size_t nameLen_;
};

}  // namespace

birchOpts::birchOpts() : Birch(std::make_shared<birch::Options>()) {}

birchOpts NewBirch() { return birchOpts(); }

birchOpts birchOpts::InMem() {
  Birch->MemOnly = true;
  return *this;
}

birchOpts birchOpts::ReadOnly() {
  Birch->ReadOnly = true;
  return *this;
}

birchOpts birchOpts::Path(std::string p) const {
  birchOpts copy = *this;
  copy.path = std::move(p);
  return copy;
}

std::pair<std::unique_ptr<BirchKV>, Error> birchOpts::Open(const Context&) const {
  auto [db, err] = birch::DB::Open(path, kFileMode, Birch.get());
  if (err) return {nullptr, err};
  // One write transaction creates the missing buckets; the first failure ends the loop and is what
  // Open returns.
  err = db->Update([](birch::Tx& tx) -> Error {
    for (std::string_view name : common::dbutils::Buckets) {
      if (auto [b, berr] = store::Ensure(tx, common::dbutils::NameBytes(name)); berr) return berr;
    }
    return Error();
  });
  if (err) {
    // No BirchKV exists yet to close the store, so it is closed here.
    db->Close();
    return {nullptr, err};
  }
  return {std::make_unique<BirchKV>(*this, std::move(db), log::New("birch_db", path)), Error()};
}

std::unique_ptr<BirchKV> birchOpts::MustOpen(const Context& ctx) const {
  auto [kv, err] = Open(ctx);
  if (err) errors::Fatalf("open birch database {}: {}", path, err);
  // The move is needed: kv is a structured binding, which a return statement does not move from by
  // itself.
  return std::move(kv);
}

std::unique_ptr<BirchKV> BirchKV::Over(birch::DB* db) {
  // The default constructor is private, which make_unique cannot reach.
  std::unique_ptr<BirchKV> kv(new BirchKV());
  kv->birch_ = db;
  return kv;
}

// birch_ is declared before owned_, so it takes the pointer before owned is moved from; swapping
// the two fields would leave it null.
BirchKV::BirchKV(birchOpts opts, std::unique_ptr<birch::DB> owned, log::LoggerPtr log)
    : opts_(std::move(opts)), birch_(owned.get()), owned_(std::move(owned)), log_(std::move(log)) {}

BirchKV::~BirchKV() = default;

std::pair<std::unique_ptr<Tx>, Error> BirchKV::Begin(const Context& ctx, bool writable) {
  auto [tx, err] = birch_->Begin(writable);
  // After a failed Begin the wrapper is still made, around null, and its Commit and Rollback
  // answer ErrTxClosed. Callers must test the error, not the pointer.
  return {std::make_unique<birchTx>(ctx, this, std::move(tx)), err};
}

void BirchKV::Close() {
  // Also keeps a KV made by Over, which has no logger, away from the log calls below.
  if (!owned_) return;
  Error err = owned_->Close();
  if (err) {
    log_->Warn("failed to close birch DB", "err", err);
  } else {
    log_->Info("birch database closed");
  }
}

Error BirchKV::Update(const Context& ctx, const std::function<Error(Tx&)>& f) {
  return birch_->Update([&](birch::Tx& t) {
    // The wrapper lives on this stack frame, so f must not keep it, nor buckets and cursors taken
    // from it.
    birchTx tx(ctx, this, &t);
    return f(tx);
  });
}

Error BirchKV::View(const Context& ctx, const std::function<Error(Tx&)>& f) {
  return birch_->View([&](birch::Tx& t) {
    birchTx tx(ctx, this, &t);
    return f(tx);
  });
}

std::unique_ptr<ethdb::Bucket> birchTx::Bucket(KVView name) {
  birch::Bucket* b = birch_ ? store::Lookup(*birch_, name) : nullptr;
  return std::make_unique<birchBucket>(this, b, name.size());
}

Error birchTx::Commit(const Context&) {
  if (!birch_) return birch::ErrTxClosed;
  return birch_->Commit();
}

Error birchTx::Rollback() {
  if (!birch_) return birch::ErrTxClosed;
  return birch_->Rollback();
}

void birchTx::Yield() {
  // birch_ stays set after Commit or Rollback, so an ended transaction is recognised by its null
  // DB. This test comes first because Writable needs a live transaction.
  if (birch_ == nullptr || birch_->DB() == nullptr)
    errors::Fatal("Trying to yeild closed transaction");
  if (birch_->Writable()) errors::Fatal("Yielding is not possible for writeable transactions");
  store::Yield(*birch_);
}

}  // namespace state::ethdb
