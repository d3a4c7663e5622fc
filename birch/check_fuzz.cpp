// Fuzzes reading damaged database files: the input patches one of two valid
// images (compression on and off; nested, inline and paged buckets, branch
// pages, overflow runs, a freelist; birch/fuzz_images.h), or, with the first
// byte odd, is the whole file itself. The result is opened read-only,
// checked, and every bucket is walked with cursors. Every outcome must be an
// error, check messages or a store assertion: never a crash, a hang or a read
// outside the mapping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/fuzz_images.h"
#include "birch/keys.h"
#include "common/errors/panic.h"

namespace {

using state::birch::Bucket;
using state::birch::Bytes;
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

// Input: [mode][patch...]. Even mode: the image (bit 1 picks compression
// off) with each 4-byte patch (offset high, offset low, xor, unused) applied;
// bit 2 refreshes both meta checksums afterwards, so that meta fields are
// reached too. Odd mode: the rest of the input is the file.
Bytes Image(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  uint8_t mode = data[0];
  if (mode & 1) return Bytes(data + 1, data + size);
  static const Bytes images[2] = {state::birch::fuzzing::SmallImage(false),
                                  state::birch::fuzzing::SmallImage(true)};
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
