// The CBOR maps of the progress records, from one table of fields per record.
#include "cmd/state/reports/record.h"

#include <array>
#include <bitset>
#include <memory>
#include <string_view>
#include <variant>

#include "common/cbor/codec.h"
#include "common/errors/quote.h"
#include "common/io/io.h"
#include "ethdb/codecpool/codecpool.h"

namespace state::cmd::state::reports {

namespace {

namespace cbor = common::cbor;
namespace codecpool = ethdb::codecpool;
using common::errors::Errorf;
using Counts = absl::btree_map<uint64_t, int64_t>;

// Converts three progress records to CBOR maps and back, driven by one table per record that pairs
// a stored name with a member pointer. Encode walks the table in order, while Decode looks up each
// arriving name in it, and both let std::visit pick the codec call from the member's type. The
// overloads at the end only bind a record type to its table, so a new table entry takes effect in
// both directions. Codecs are leased from a pool for the length of one call. Decode fills a copy
// and moves it into the caller's record as its last step.
template <class R>
struct Field {
  // Written to the store and compared byte for byte on reading, so after a rename stored records
  // are refused with an unknown field.
  std::string_view name;
  // The alternative held here fixes the stored kind: unsigned integer, byte string or nested map.
  std::variant<uint64_t R::*, Bytes R::*, Counts R::*> member;
};

// The fields of each record, in their stored order.
const std::array<Field<StateGrowth1Record>, 5> kStateGrowth1Fields{{
    {"StartedWhenBlockNumber", &StateGrowth1Record::StartedWhenBlockNumber},
    {"MaxTimestamp", &StateGrowth1Record::MaxTimestamp},
    {"HistoryKey", &StateGrowth1Record::HistoryKey},
    {"AccountKey", &StateGrowth1Record::AccountKey},
    {"CreationsByBlock", &StateGrowth1Record::CreationsByBlock},
}};
const std::array<Field<StateGrowth2Record>, 4> kStateGrowth2Fields{{
    {"StartedWhenBlockNumber", &StateGrowth2Record::StartedWhenBlockNumber},
    {"MaxTimestamp", &StateGrowth2Record::MaxTimestamp},
    {"HistoryKey", &StateGrowth2Record::HistoryKey},
    {"StorageKey", &StateGrowth2Record::StorageKey},
}};
const std::array<Field<GasLimitRecord>, 3> kGasLimitFields{{
    {"StartedWhenBlockNumber", &GasLimitRecord::StartedWhenBlockNumber},
    {"HeaderPrefixKey1", &GasLimitRecord::HeaderPrefixKey1},
    {"HeaderPrefixKey2", &GasLimitRecord::HeaderPrefixKey2},
}};

// Merges the lambdas into one visitor; without the using line their call operators would be
// ambiguous across the bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// A pooled codec, given back on every path out of the operation.
template <class C>
struct Lease {
  std::unique_ptr<C> c;
  ~Lease() { codecpool::Return(std::move(c)); }
};

template <class R, size_t N>
void Encode(const R& r, const std::array<Field<R>, N>& fields, Bytes& out) {
  out.clear();
  cbor::VectorSink sink(out);
  // Declared after the sink, so the encoder goes back to the pool while the sink it was given
  // still exists.
  Lease<codecpool::PooledEncoder> lease{codecpool::Encoder(sink)};
  cbor::Encoder& enc = *lease.c;
  // A vector sink never fails, so no call below can.
  enc.EncodeMapHead(N);
  for (const Field<R>& f : fields) {
    enc.EncodeText(f.name);
    std::visit(Overload{[&](uint64_t R::*m) { enc.EncodeUint(r.*m); },
                        [&](Bytes R::*m) { enc.EncodeBytes(r.*m); },
                        [&](Counts R::*m) {
                          // The nested map needs its own head with the pair count. The btree
                          // iterates by ascending block, so equal records give equal bytes.
                          enc.EncodeMapHead((r.*m).size());
                          for (const auto& [block, n] : r.*m) {
                            enc.EncodeUint(block);
                            // Counts are net and may be negative: -1 is stored as the single byte
                            // 20.
                            enc.EncodeInt(n);
                          }
                        }},
               f.member);
  }
}

// May leave out partly filled on an error, which is harmless to Decode's caller because out
// belongs to the working copy.
Error DecodeCounts(cbor::Decoder& dec, Counts& out) {
  auto [n, err] = dec.DecodeMapHead();
  if (err) return err;
  // A stored map replaces the counts already present and is not merged with them.
  out.clear();
  // n is only claimed: each pair must arrive before the next is read.
  for (uint64_t i = 0; i < n; ++i) {
    auto [block, e1] = dec.DecodeUint();
    if (e1) return e1;
    auto [count, e2] = dec.DecodeInt();
    if (e2) return e2;
    if (!out.emplace(block, count).second) return Errorf("block {} given twice", block);
  }
  return Error();
}

template <class R, size_t N>
Error Decode(ByteView in, const std::array<Field<R>, N>& fields, R& r) {
  common::io::SpanReader src(in);
  Lease<codecpool::PooledDecoder> lease{codecpool::Decoder(src)};
  codecpool::PooledDecoder& dec = *lease.c;
  auto [n, err] = dec.DecodeMapHead();
  if (err) return Errorf("progress record: {}", err);
  // More than N entries must hold an unknown or repeated name, so the record is refused before any
  // name is read. Fewer are accepted.
  if (n > N) return Errorf("progress record: {} fields, at most {} expected", n, N);
  // Starting from r, not from an empty record, is what lets absent fields keep their values.
  R got = r;
  std::bitset<N> seen;
  for (uint64_t i = 0; i < n; ++i) {
    auto [name, e1] = dec.DecodeText();
    if (e1) return Errorf("progress record: field name: {}", e1);
    size_t at = 0;
    while (at < N && fields[at].name != name) ++at;
    // The unknown name comes from the input and is quoted for the message; past this check a name
    // equals a table entry and is printed plainly.
    if (at == N) return Errorf("progress record: unknown field {}", common::errors::Quote(name));
    if (seen[at]) return Errorf("progress record: field {} given twice", name);
    seen[at] = true;
    Error e2 = std::visit(Overload{[&](uint64_t R::*m) {
                                     auto [v, e] = dec.DecodeUint();
                                     got.*m = v;
                                     return e;
                                   },
                                   [&](Bytes R::*m) { return dec.DecodeBytesInto(got.*m).second; },
                                   [&](Counts R::*m) { return DecodeCounts(dec, got.*m); }},
                          fields[at].member);
    if (e2) return Errorf("progress record: field {}: {}", name, e2);
  }
  // The decoder may have read ahead of what it decoded, so both its buffer and the reader's rest
  // count. For the input a0 00 the empty map ends after one byte and left is 1.
  if (size_t left = dec.Buffered() + src.Remaining(); left != 0) {
    return Errorf("progress record: {} bytes after the record", left);
  }
  r = std::move(got);
  return Error();
}

}  // namespace

void EncodeRecord(const StateGrowth1Record& r, Bytes& out) { Encode(r, kStateGrowth1Fields, out); }
void EncodeRecord(const StateGrowth2Record& r, Bytes& out) { Encode(r, kStateGrowth2Fields, out); }
void EncodeRecord(const GasLimitRecord& r, Bytes& out) { Encode(r, kGasLimitFields, out); }

Error DecodeRecord(ByteView in, StateGrowth1Record& r) { return Decode(in, kStateGrowth1Fields, r); }
Error DecodeRecord(ByteView in, StateGrowth2Record& r) { return Decode(in, kStateGrowth2Fields, r); }
Error DecodeRecord(ByteView in, GasLimitRecord& r) { return Decode(in, kGasLimitFields, r); }

}  // namespace state::cmd::state::reports
