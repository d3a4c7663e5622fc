// Fuzz target: the account change-set walker and lookup on arbitrary bytes
// stay inside the input, agree with each other, and never change the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/changeset/account_encoding.h"

using namespace state::common::changeset;

// Short inputs print a line on standard output before their error; keep the
// run's output to libFuzzer's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> before(data, data + size);
  ByteView in(data, size);
  AccountChangeSetBytes b(in);
  std::vector<std::pair<ByteView, ByteView>> seen;
  state::common::errors::Error err = b.Walk([&](ByteView k, ByteView v) {
    if (k.data() < data || k.data() + k.size() > data + size) abort();
    if (!v.empty() && (v.data() < data || v.data() + v.size() > data + size)) abort();
    seen.emplace_back(k, v);
    return state::common::errors::Error();
  });
  const ByteView probe = seen.empty() ? in.first(std::min<size_t>(size, 32)) : seen.back().first;
  auto [v, ferr] = b.FindLast(probe);
  if (!err && !seen.empty()) {
    // The last walked key is found, with the last value of that key.
    if (ferr || !v) abort();
    if (v->size() != seen.back().second.size() ||
        (!v->empty() && std::memcmp(v->data(), seen.back().second.data(), v->size()) != 0)) {
      abort();
    }
  }
  // Walked sets re-encode to a set that walks the same.
  if (!err) {
    ChangeSet s = NewAccountChangeSet();
    for (auto& [k, val] : seen) s.Add(Bytes(k.begin(), k.end()), Bytes(val.begin(), val.end()));
    auto [enc, eerr] = EncodeAccounts(s);
    if (eerr) abort();
    size_t count = 0;
    if (AccountChangeSetBytes(enc).Walk([&](ByteView, ByteView) {
          ++count;
          return state::common::errors::Error();
        }) ||
        count != seen.size()) {
      abort();
    }
  }
  if (size && std::memcmp(before.data(), data, size) != 0) abort();
  return 0;
}
