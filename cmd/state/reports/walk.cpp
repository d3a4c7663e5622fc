// Read transactions, the head block, bucket presence and the keys-only pass.
#include "cmd/state/reports/walk.h"

#include <exception>
#include <string>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/remote/remote.h"
#include "log/log.h"

namespace state::cmd::state::reports {

namespace {

namespace dbutils = common::dbutils;
using common::errors::Errorf;

// Only the remote client sees this error: View checks the caught exception first and throws that
// instead.
inline constexpr common::errors::FixedError errThrown{"reporter stopped inside a read transaction"};
inline constexpr uint32_t kPrefetch = 10000;

// Nothing is copied, so the result is valid only while the characters behind s are.
ByteView View(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// An absent value gives the same empty text as a value of no bytes, so an error message built from
// it then ends after its colon.
std::string Hex(std::optional<ByteView> b) {
  std::string s;
  if (!b) return s;
  s.reserve(2 * b->size());
  for (uint8_t c : *b) fmt::format_to(std::back_inserter(s), "{:02x}", c);
  return s;
}

bool Refused(const Error& err) { return common::errors::Is(err, ethdb::remote::ErrBucketRefused); }

bool All(ByteView) { return true; }

}  // namespace

// Exceptions are caught inside the callback so that none unwinds through the client's own View.
// The caught one is thrown again before err is looked at, because err is then just errThrown and
// would hide the real stop.
void View(const Context& ctx, ethdb::KV& remote, const std::function<Error(ethdb::Tx&)>& f) {
  std::exception_ptr thrown;
  Error err = remote.View(ctx, [&](ethdb::Tx& tx) -> Error {
    try {
      return f(tx);
    } catch (...) {
      thrown = std::current_exception();
      return errThrown;
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  if (err) Stop(err.Message());
}

std::pair<uint64_t, Error> ReadLastBlockNumber(ethdb::Tx& tx) {
  auto head = tx.Bucket(View(dbutils::HeadHeaderKey));
  // A bucket the server refuses to open shows up here, as the error of the first read, not at
  // tx.Bucket.
  auto [hash, err] = head->Get(View(dbutils::HeadHeaderKey));
  if (err) {
    if (Refused(err)) return {0, Errorf("bucket {} not found", dbutils::HeadHeaderKey)};
    return {0, err};
  }
  // The length is checked before the hash serves as a key in the second bucket.
  if (!hash || hash->size() != dbutils::kHashLength) {
    return {0, Errorf("head header hash not found or wrong size: {}", Hex(hash))};
  }
  // hash lives in head's buffer, which the other bucket leaves alone.
  auto numbers = tx.Bucket(View(dbutils::HeaderNumberPrefix));
  auto [number, nerr] = numbers->Get(*hash);
  if (nerr) {
    if (Refused(nerr)) return {0, Errorf("bucket {} not found", dbutils::HeaderNumberPrefix)};
    return {0, nerr};
  }
  if (!number || number->size() != dbutils::kBlockNumberLength) {
    return {0, Errorf("head block number not found or wrong size: {}", Hex(number))};
  }
  // The length check above meets ReadBlockNumber's need for 8 bytes.
  return {ReadBlockNumber(*number), Error()};
}

Error NoteHead(ethdb::Tx& tx, uint64_t& started) {
  // 0 stands for "not noted yet", so a head that really is block 0 is read again on each call.
  if (started != 0) return Error();
  auto [head, err] = ReadLastBlockNumber(tx);
  if (err) return err;
  started = head;
  return Error();
}

std::pair<bool, Error> HasBucket(ethdb::Tx& tx, std::string_view name) {
  // Any key will do: the server opens the bucket before it looks.
  const Bytes probe(dbutils::kHashLength, 0);
  // The value is ignored: a probe key that is not there still proves that the bucket opened.
  auto [v, err] = tx.Bucket(View(name))->Get(probe);
  if (err) {
    if (Refused(err)) return {false, Error()};
    return {false, err};
  }
  return {true, Error()};
}

// The passes call this after every stretch, so an empty err must come back unchanged.
Error PassError(std::string_view bucket, Error err) {
  if (!Refused(err)) return err;
  return common::errors::Wrap(err, fmt::format("bucket {} not found", bucket));
}

void SkipKey(std::string_view bucket, ByteView key, std::string_view why) {
  log::Warn("Skipping a malformed remote key", "bucket", std::string(bucket), "key", Hex(key), "reason",
            std::string(why));
}

// Each step shifts the earlier bytes up by 8 bits: a key starting with six zero bytes, then 01 02,
// gives 1 * 256 + 2 = 258. Bytes after the eighth are ignored.
uint64_t ReadBlockNumber(ByteView key) {
  uint64_t n = 0;
  for (size_t i = 0; i < 8; ++i) n = n << 8 | key[i];
  return n;
}

namespace {

using Before = std::function<std::pair<bool, Error>(ethdb::Tx&)>;

// Runs stretch in one read transaction after another, each after before,
// until a stretch reaches the end of the pass or before ends it.
template <class Stretch>
void Repeat(const Context& ctx, ethdb::KV& remote, const Before& before, Stretch&& stretch) {
  // An error cannot make this loop spin: although done stays false, reports::View turns the error
  // into a FatalStop, which leaves the loop.
  bool done = false;
  while (!done) {
    reports::View(ctx, remote, [&](ethdb::Tx& tx) -> Error {
      if (before) {
        auto [go, err] = before(tx);
        if (err) return err;
        if (!go) {
          done = true;
          return Error();
        }
      }
      auto [end, err] = stretch(tx);
      // kBreak without an error leaves done false, so the next round opens a new transaction and
      // runs before again.
      done = end == PassEnd::kEnd;
      return err;
    });
  }
}

}  // namespace

uint64_t Walk(const Context& ctx, ethdb::KV& remote, Progress& p, const KeysPass& pass) {
  // Declared outside the stretch, so Step sees one growing total across transactions. It starts at
  // 0 on each call, so a resumed run does not include the items of earlier runs.
  uint64_t count = 0;
  Repeat(ctx, remote, pass.before, [&](ethdb::Tx& tx) {
    auto cursor = tx.Bucket(View(pass.bucket))->Cursor();
    cursor->Prefetch(kPrefetch);
    auto keys = cursor->NoValues();
    auto [end, err] = RunPass(*keys, *pass.saved, count, p, pass.counts ? pass.counts : All,
                              [&](ByteView key, uint32_t size) {
                                // This kind of pass cannot be ended early by its taker, hence the
                                // constant true.
                                pass.take(key, size);
                                return true;
                              });
    return std::pair(end, PassError(pass.bucket, err));
  });
  return count;
}

uint64_t WalkChangeSets(const Context& ctx, ethdb::KV& remote, Progress& p, const ChangeSetPass& pass) {
  uint64_t count = 0;
  Repeat(ctx, remote, pass.before, [&](ethdb::Tx& tx) {
    auto cursor = tx.Bucket(View(pass.bucket))->Cursor();
    cursor->Prefetch(kChangeSetPrefetch);
    auto [end, err] = RunPass(*cursor, *pass.saved, count, p, All,
                              [&](ByteView key, const std::optional<ByteView>& value) {
                                // By now RunPass has counted and saved the key, so a skipped one
                                // is part of the item count and a resumed run starts at or after
                                // it.
                                auto [ts, terr] = dbutils::DecodeTimestamp(key);
                                // Leftover bytes matter even when the number decodes: the encoding
                                // of block 11 followed by 01 would otherwise be taken as a second
                                // change set of block 11.
                                if (terr || !ts.rest.empty()) {
                                  SkipKey(pass.bucket, key, terr ? terr.Message() : "bytes after the block number");
                                  return true;
                                }
                                // An absent value is handed on as an empty change set. When take
                                // returns false, the saved key stays at this block, so a later run
                                // takes the block again.
                                return pass.take(ts.number, key, value ? *value : ByteView());
                              });
    return std::pair(end, PassError(pass.bucket, err));
  });
  return count;
}

}  // namespace state::cmd::state::reports
