// Test support: building record encodings by hand, and a second reader of
// the wire form written on the RLP stream, which the record's in-place parser
// must agree with error for error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/enr/record.h"
#include "rlp/rlp.h"

namespace state::p2p::enr::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Str(std::string_view s) { return rlp::EncodeToBytes(std::string(s)).first; }
inline Bytes Uint(uint64_t v) { return rlp::EncodeToBytes(v).first; }
// The RLP list of already encoded items.
inline Bytes List(std::initializer_list<Bytes> items) {
  std::vector<rlp::RawValue> raw;
  for (const Bytes& b : items) raw.emplace_back(b);
  return rlp::EncodeToBytes(raw).first;
}
inline Bytes List(const std::vector<Bytes>& items) {
  std::vector<rlp::RawValue> raw;
  for (const Bytes& b : items) raw.emplace_back(b);
  return rlp::EncodeToBytes(raw).first;
}

// What the stream reader finds in one record's bytes: its error, or the
// signature, sequence number and pairs (keys, raw values).
struct Parsed {
  Error err;
  Bytes sig;
  uint64_t seq = 0;
  std::vector<std::pair<std::string, Bytes>> pairs;
};

// Reads b as a record with rlp::Stream calls alone (no size limit).
inline Parsed StreamParse(std::span<const uint8_t> b) {
  Parsed out;
  rlp::BytesReader r(b);
  rlp::Stream s(r, 0);
  auto fail = [&](Error e) {
    out.err = e;
    return out;
  };
  if (Error e = s.List().second) return fail(e);
  auto [sig, serr] = s.Bytes();
  if (serr) return fail(serr);
  out.sig = sig;
  auto [seq, qerr] = s.Uint();
  if (qerr) return fail(qerr);
  out.seq = seq;
  for (;;) {
    auto [k, kerr] = s.Bytes();
    if (kerr == rlp::EOL) break;
    if (kerr) return fail(kerr);
    auto [v, verr] = s.Raw();
    if (verr == rlp::EOL) return fail(errIncompletePair);
    if (verr) return fail(verr);
    std::string key(k.begin(), k.end());
    if (!out.pairs.empty() && key == out.pairs.back().first) return fail(errDuplicateKey);
    if (!out.pairs.empty() && key < out.pairs.back().first) return fail(errNotSorted);
    out.pairs.emplace_back(std::move(key), std::move(v));
  }
  if (Error e = s.ListEnd()) return fail(e);
  return out;
}

// The pairs of a record, read back through AppendElements.
inline std::vector<std::pair<std::string, Bytes>> Pairs(const Record& r) {
  std::vector<rlp::RawValue> el;
  r.AppendElements(el);
  std::vector<std::pair<std::string, Bytes>> out;
  for (size_t i = 1; i + 1 < el.size(); i += 2) {
    std::string k;
    (void)rlp::DecodeBytes(el[i], &k);
    out.emplace_back(std::move(k), Bytes(el[i + 1].begin(), el[i + 1].end()));
  }
  return out;
}

}  // namespace state::p2p::enr::testing
