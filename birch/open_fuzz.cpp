// Fuzzes Open with arbitrary file contents, then reads every page of the root
// bucket's tree and commits once. Every outcome must be an error or a store
// assertion, never a crash or a read outside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "birch/db.h"
#include "birch/tree_testing.h"
#include "common/errors/panic.h"

using state::birch::DB;
using state::birch::Error;
using state::birch::Tx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/birch-open-fuzz-" + std::to_string(::getpid()) + ".db";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto [db, err] = DB::Open(path, 0600, nullptr);
  if (!err) {
    try {
      db->View([](Tx& tx) {
        state::birch::testing::TreeContents(tx);
        return Error();
      });
    } catch (const state::common::errors::Panic&) {
    }
    try {
      db->Update([](Tx& tx) {
        state::birch::testing::TreePut(tx, "fuzz", "value");
        return Error();
      });
    } catch (const state::common::errors::Panic&) {
    }
    db->Close();
  }
  ::unlink(path.c_str());
  return 0;
}
