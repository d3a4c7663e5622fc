// Fuzzes reading damaged database files: the input patches one of two valid
// images (compression on and off; nested, inline and paged buckets, branch
// pages, overflow runs, a freelist) built here the way the tests build their
// files, or, with the first byte odd, is the whole file itself. The result is
// opened read-only, checked, and every bucket is walked with cursors. Every
// outcome must be an error, check messages or a store assertion: never a
// crash, a hang or a read outside the mapping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/keys.h"
#include "common/errors/panic.h"

namespace {

using state::birch::AsBytes;
using state::birch::Bucket;
using state::birch::Bytes;
using state::birch::ByteView;
using state::birch::DB;
using state::birch::Error;
using state::birch::Tx;

// A damaged file may nest a bucket inside itself; the walk stops at this
// depth and after this many entries, whatever the file says.
constexpr int kMaxNesting = 8;
constexpr int kMaxEntries = 200000;

void Walk(Bucket& b, int nesting, int& budget) {
  if (nesting > kMaxNesting) return;
  auto c = b.Cursor();
  for (auto [k, v] = c.First(); k && budget > 0; std::tie(k, v) = c.Next()) {
    --budget;
    if (!v) {
      // The cursor's key may live in its own buffer: copy before opening.
      Bytes name(k->begin(), k->end());
      if (Bucket* child = b.Nested(name)) Walk(*child, nesting + 1, budget);
    }
  }
}

Error Fill(Tx& tx) {
  auto [top, err] = tx.CreateBucket(AsBytes("top"), false);
  if (err) return err;
  for (int i = 0; i < 120; ++i) {
    std::string k = "key" + std::to_string(i * 37 % 1000), v(i % 7 == 0 ? 4500 : 30, 'v');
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

// A small valid image: two commits, so the freelist lists pages too.
Bytes BuildImage(bool no_compression) {
  state::birch::Options o;
  o.MemOnly = true;
  o.KeysPrefixCompressionDisable = no_compression;
  auto [db, err] = DB::Open("in-memory", 0600, &o);
  if (err) std::abort();
  if (db->Update(Fill)) std::abort();
  if (db->Update([](Tx& tx) { return tx.Bucket(AsBytes("top"))->Delete(AsBytes("key37")); })) {
    std::abort();
  }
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

// Input: [mode][patch...]. Even mode: the image (bit 1 picks compression
// off) with each 4-byte patch (offset high, offset low, xor, unused) applied;
// bit 2 refreshes both meta checksums afterwards, so that meta fields are
// reached too. Odd mode: the rest of the input is the file.
Bytes Image(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  uint8_t mode = data[0];
  if (mode & 1) return Bytes(data + 1, data + size);
  static const Bytes images[2] = {BuildImage(false), BuildImage(true)};
  Bytes f = images[(mode >> 1) & 1];
  for (size_t i = 1; i + 3 < size; i += 4) {
    size_t off = (size_t{data[i]} << 16 | size_t{data[i + 1]} << 8 | data[i + 2]) % f.size();
    f[off] ^= data[i + 3];
  }
  if (mode & 4) {
    for (size_t page : {0, 1}) {
      uint8_t* p = f.data() + page * 4096 + state::birch::kPageHeaderSize;
      state::birch::Meta m = state::birch::Meta::Load(p);
      m.checksum = m.Sum64();
      m.Encode(p);
    }
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/birch-check-fuzz-" + std::to_string(::getpid()) + ".db";
  Bytes file = Image(data, size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  state::birch::Options o;
  o.ReadOnly = true;
  auto [db, err] = DB::Open(path, 0600, &o);
  if (!err) {
    try {
      db->View([](Tx& tx) {
        for (const Error& e : tx.Check().All()) (void)e.Message();
        int budget = kMaxEntries;
        Walk(tx.RootBucket(), 0, budget);
        return Error();
      });
    } catch (const state::common::errors::Panic&) {
    }
    db->Close();
  }
  ::unlink(path.c_str());
  return 0;
}
