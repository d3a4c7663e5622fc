// Fuzz target: the generic change-set walker, lookup and decoder on arbitrary
// bytes stay inside the input and agree with each other.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/changeset/account_encoding.h"

using namespace state::common::changeset;

// Runs Walk, DecodeChangeSet and FindLast over the same bytes and aborts when a view leaves the
// input or the results disagree. Walk goes first, as its count and last pair are what the other
// two are compared with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  size_t walked = 0;
  ByteView last_key, last_value;
  state::common::errors::Error err = Walk(in, [&](ByteView k, ByteView v) {
    if (k.size() && (k.data() < data || k.data() + k.size() > data + size)) abort();
    if (v.size() && (v.data() < data || v.data() + v.size() > data + size)) abort();
    ++walked;
    last_key = k;
    last_value = v;
    return state::common::errors::Error();
  });
  auto [set, derr] = DecodeChangeSet(in);
  if (!err && !derr && set.Len() != walked) abort();
  // The decoder may refuse what the walker accepts, but not the other way round.
  if (err && !derr) abort();
  if (!err && walked > 0) {
    auto [v, ferr] = FindLast(in, last_key);
    if (ferr || !v || v->size() != last_value.size()) abort();
    if (!v->empty() && std::memcmp(v->data(), last_value.data(), v->size()) != 0) abort();
  } else {
    (void)FindLast(in, in.first(std::min<size_t>(size, 8)));
  }
  return 0;
}
