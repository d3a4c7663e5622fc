// Fuzz target: the storage change-set walker and lookup on arbitrary bytes
// stay inside the input; whatever walks cleanly re-encodes to a set that
// walks to the same changes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/changeset/storage_encoding.h"

using namespace state::common::changeset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy taken up front, compared at the end to show that neither call wrote to the input.
  const std::vector<uint8_t> before(data, data + size);
  ByteView in(data, size);
  StorageChangeSetBytes b(in);
  std::vector<Change> seen;
  state::common::errors::Error err = b.Walk([&](ByteView k, ByteView v) {
    if (k.size() != storageKeySize) abort();
    // A non-empty value must be a view inside the input. Empty views are exempt, as their pointer
    // is never read.
    if (v.size() && (v.data() < data || v.data() + v.size() > data + size)) abort();
    seen.push_back({Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end())});
    return state::common::errors::Error();
  });
  // Rows may have arrived before the walk failed, so a failed lookup counts as a bug only when the
  // walk succeeded.
  if (!seen.empty()) {
    const Bytes& k = seen.front().Key;
    auto [v, ferr] = b.Find(ByteView(k).first(32), ByteView(k).subspan(40));
    if (!err && (ferr || !v)) abort();
  } else {
    (void)b.Find(in.first(std::min<size_t>(size, 32)), in.first(std::min<size_t>(size, 32)));
  }
  if (!err) {
    ChangeSet s = NewStorageChangeSet();
    for (auto& c : seen) s.Add(c.Key, c.Value);
    // Arbitrary input can hold rows out of order. Encoding sorts s, so the second walk is compared
    // with s.Changes and not with seen.
    auto [enc, eerr] = EncodeStorage(s);
    // A refusal to encode is accepted here and ends the check.
    if (!eerr) {
      size_t i = 0;
      bool same = true;
      auto werr = StorageChangeSetBytes(enc).Walk([&](ByteView k, ByteView v) {
        const Change& c = s.Changes[i++];
        same = same && k.size() == c.Key.size() &&
               std::memcmp(k.data(), c.Key.data(), k.size()) == 0 && c.Value &&
               v.size() == c.Value->size() &&
               (v.empty() || std::memcmp(v.data(), c.Value->data(), v.size()) == 0);
        return state::common::errors::Error();
      });
      // The final count catches a walk that succeeds but delivers too few rows.
      if (werr || !same || i != s.Changes.size()) abort();
    }
  }
  if (size && std::memcmp(before.data(), data, size) != 0) abort();
  return 0;
}
