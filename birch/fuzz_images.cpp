#include "birch/fuzz_images.h"

#include <cstdlib>
#include <functional>
#include <string>

#include "birch/bucket.h"
#include "birch/db.h"

namespace state::birch::fuzzing {

namespace {

// keys keys in "top", every overflowEvery-th value 4500 bytes long (a run of
// overflow pages), beside a counted bucket holding an inline one.
Error Fill(Tx& tx, int keys, int overflowEvery) {
  auto [top, err] = tx.CreateBucket(AsBytes("top"), false);
  if (err) return err;
  for (int i = 0; i < keys; ++i) {
    std::string k = "key" + std::to_string(i * 37 % 1000),
                v(i % overflowEvery == 0 ? 4500 : 30, 'v');
    if (Error e = top->Put(AsBytes(k), AsBytes(v))) return e;
  }
  auto [sub, serr] = top->CreateBucket(AsBytes("sub"), true);
  if (serr) return serr;
  for (int i = 0; i < 3; ++i) {
    std::string k = "s" + std::to_string(i);
    if (Error e = sub->Put(AsBytes(k), AsBytes(k))) return e;
  }
  auto [deep, derr] = sub->CreateBucket(AsBytes("inline"), false);
  if (derr) return derr;
  return deep->Put(AsBytes("k"), AsBytes("v"));
}

// A second commit that frees pages, so the freelist lists some.
Error DeleteOne(Tx& tx) { return tx.Bucket(AsBytes("top"))->Delete(AsBytes("key37")); }

// The file image of a store made in memory by the given commits; a failure
// is a broken fuzz set-up, so it aborts.
Bytes ImageOf(bool noCompression, const std::vector<std::function<Error(Tx&)>>& commits) {
  Options o;
  o.MemOnly = true;
  o.KeysPrefixCompressionDisable = noCompression;
  auto [db, err] = DB::Open("in-memory", 0600, &o);
  if (err) std::abort();
  for (const auto& c : commits)
    if (db->Update(c)) std::abort();
  Bytes image;
  if (db->View([&](Tx& tx) {
        return tx.Copy([&](ByteView b) {
          image.insert(image.end(), b.begin(), b.end());
          return Error();
        });
      })) {
    std::abort();
  }
  return image;
}

}  // namespace

Bytes SmallImage(bool noCompression) {
  return ImageOf(noCompression, {[](Tx& tx) { return Fill(tx, 120, 7); }, DeleteOne});
}

std::vector<Bytes> SeedImages() {
  // Smaller than SmallImage: a fuzzer that mutates whole files finds more
  // in a few pages than in many.
  const auto compact = [](Tx& tx) { return Fill(tx, 40, 40); };
  const auto wide = [](Tx& tx) {
    auto [b, err] = tx.CreateBucket(AsBytes("wide"), false);
    if (err) return err;
    for (int i = 0; i < 600; ++i) {
      const std::string k = "k" + std::to_string(i * 7919 % 100000), v(8 + i % 16, 'w');
      if (Error e = b->Put(AsBytes(k), AsBytes(v))) return e;
    }
    return Error();
  };
  return {ImageOf(false, {}), ImageOf(false, {compact, DeleteOne}),
          ImageOf(true, {compact, DeleteOne}), ImageOf(false, {wide})};
}

}  // namespace state::birch::fuzzing
