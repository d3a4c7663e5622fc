// Fuzzes reading damaged database files: opens the input read-only, runs the
// consistency check and walks every bucket with cursors. Every outcome must
// be an error, check messages or a store assertion: never a crash, a hang or
// a read outside the mapping. Seeds: the files birch_tools_test writes when
// BIRCH_FUZZ_CORPUS names a folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "common/errors/panic.h"

namespace {

using state::birch::Bucket;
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
      state::birch::Bytes name(k->begin(), k->end());
      if (Bucket* child = b.Nested(name)) Walk(*child, nesting + 1, budget);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/birch-check-fuzz-" + std::to_string(::getpid()) + ".db";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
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
