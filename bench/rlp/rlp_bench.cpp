// Encode and decode of three record shapes: a 17-item list of 32-byte
// strings (branch-like), an account-like record and a 15-field header-like
// record. The _peer runs are hand-written coders for the same shapes, with
// the same canonical checks. Counters: allocations per operation (counted by
// replacing the global operator new) beside the bytes processed.
#include <benchmark/benchmark.h>

#include <cstring>

#include "rlp/rlp.h"
#include "testutil/alloc_counter.h"

namespace bench {

using namespace state::rlp;
using Hash = std::array<uint8_t, 32>;

// Times the library coder and a hand-written one on the same fixed values. Each Make function
// builds one value; the library's encoding of it is the input of both decoders and the bytes the
// peer encoder must reproduce. Peer encoders add up the payload size first, then write the list
// head and the items in order; peer decoders walk a Cursor whose ok flag gathers any failure. Run
// does the measuring for all four templates.
struct Account {
  uint64_t Nonce;
  BigInt Balance;
  Hash Root;
  Hash CodeHash;
};
RLP_FIELDS(Account, (Nonce), (Balance), (Root), (CodeHash))

struct Header {
  Hash ParentHash;
  Hash UncleHash;
  std::array<uint8_t, 20> Coinbase;
  Hash Root;
  Hash TxHash;
  Hash ReceiptHash;
  std::vector<uint8_t> Bloom;
  BigInt Difficulty;
  uint64_t Number;
  uint64_t GasLimit;
  uint64_t GasUsed;
  uint64_t Time;
  std::vector<uint8_t> Extra;
  Hash MixDigest;
  std::array<uint8_t, 8> Nonce;
};
// The peer coders repeat this order by hand, so a field added or moved here has to change in
// PeerEncodeHeader, in its payload sum and in PeerDecodeHeader as well.
RLP_FIELDS(Header, (ParentHash), (UncleHash), (Coinbase), (Root), (TxHash), (ReceiptHash), (Bloom),
           (Difficulty), (Number), (GasLimit), (GasUsed), (Time), (Extra), (MixDigest), (Nonce))

Hash Filled(uint8_t b) {
  Hash h;
  h.fill(b);
  return h;
}

std::vector<Hash> MakeBranch() {
  std::vector<Hash> v;
  for (uint8_t i = 0; i < 17; ++i) v.push_back(Filled(static_cast<uint8_t>(0x90 + i)));
  return v;
}

Account MakeAccount() {
  // The balance is just above 2^80, so it takes 11 bytes and cannot pass through the 64-bit
  // integer path.
  return Account{42, BigInt::FromString("1234567890123456789012345", 10).value(), Filled(0xaa),
                 Filled(0xbb)};
}

Header MakeHeader() {
  Header h;
  h.ParentHash = Filled(1);
  h.UncleHash = Filled(2);
  h.Coinbase.fill(3);
  h.Root = Filled(4);
  h.TxHash = Filled(5);
  h.ReceiptHash = Filled(6);
  // 256 bytes need a length of two bytes, so this field exercises the long string form: b9 01 00,
  // then the content.
  h.Bloom.assign(256, 0x07);
  h.Difficulty = BigInt::FromString("17179869184000", 10).value();
  h.Number = 4'000'000;
  h.GasLimit = 8'000'000;
  h.GasUsed = 7'990'123;
  h.Time = 1'500'000'000;
  h.Extra.assign(12, 0x65);
  h.MixDigest = Filled(8);
  h.Nonce.fill(9);
  return h;
}

// ---- the hand-written peer coders ----

void PutHeader(std::vector<uint8_t>& out, uint8_t base, size_t n) {
  // Room for the tag and up to eight length bytes. PutHead fills h while the arguments are
  // evaluated, before insert copies from it. The 561-byte branch payload gives f9 02 31.
  uint8_t h[9];
  out.insert(out.end(), h, h + PutHead(h, base, static_cast<uint8_t>(base + 55), n));
}
void PutString(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  // A lone byte below 0x80 is its own encoding: 2a stays 2a, while 90 becomes 81 90. Testing n
  // first keeps an empty string from being read.
  if (n == 1 && p[0] < 0x80) {
    out.push_back(p[0]);
    return;
  }
  PutHeader(out, 0x80, n);
  out.insert(out.end(), p, p + n);
}
// Must agree with PutString byte for byte, because the list head is written from these sizes
// before any item is.
size_t StringSize(const uint8_t* p, size_t n) {
  return (n == 1 && p[0] < 0x80) ? 1 : HeadSize(n) + n;
}
void PutUint(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  // Zero is the empty string, written as 80; 8'000'000 becomes 83 7a 12 00.
  unsigned n = v == 0 ? 0 : PutInt(b, v);
  PutString(out, b, n);
}
// The first case covers zero (80) as well as 1 to 127, which stand for themselves.
size_t UintSize(uint64_t v) { return v < 128 ? 1 : 1 + IntSize(v); }
// The magnitude's big-endian bytes into out (room for 32); returns the count.
size_t BigBytes(const BigInt& v, uint8_t* out) {
  // Stays 0 for a zero value, which PutString then writes as 80. mpz_export puts the most
  // significant byte first without leading zeros and drops the sign.
  size_t n = 0;
  if (!v.IsZero()) mpz_export(out, &n, 1, 1, 1, 0, v.mpz().get_mpz_t());
  return n;
}

std::vector<uint8_t> PeerEncodeBranch(const std::vector<Hash>& v) {
  std::vector<uint8_t> out;
  // Each item is one tag byte and 32 content bytes: 17 * 33 = 561, plus a three-byte head.
  // Reserving the total lets the appends run without regrowing the vector.
  out.reserve(ListSize(v.size() * 33));
  PutHeader(out, 0xC0, v.size() * 33);
  for (const Hash& h : v) PutString(out, h.data(), 32);
  return out;
}

std::vector<uint8_t> PeerEncodeAccount(const Account& a) {
  uint8_t bal[32];
  size_t bn = BigBytes(a.Balance, bal);
  // 66 is the two hashes at 33 bytes each. For MakeAccount the sum is 1 + 12 + 66 = 79.
  size_t payload = UintSize(a.Nonce) + StringSize(bal, bn) + 66;
  std::vector<uint8_t> out;
  out.reserve(ListSize(payload));
  PutHeader(out, 0xC0, payload);
  PutUint(out, a.Nonce);
  PutString(out, bal, bn);
  PutString(out, a.Root.data(), 32);
  PutString(out, a.CodeHash.data(), 32);
  return out;
}

std::vector<uint8_t> PeerEncodeHeader(const Header& h) {
  uint8_t diff[32];
  size_t dn = BigBytes(h.Difficulty, diff);
  // 33 * 5 covers the five hashes before the bloom and 21 the coinbase; the closing 33 + 9 are the
  // mix digest and the nonce. For MakeHeader the sum is 524.
  size_t payload = 33 * 5 + 21 + StringSize(h.Bloom.data(), h.Bloom.size()) + StringSize(diff, dn) +
                   UintSize(h.Number) + UintSize(h.GasLimit) + UintSize(h.GasUsed) +
                   UintSize(h.Time) + StringSize(h.Extra.data(), h.Extra.size()) + 33 + 9;
  std::vector<uint8_t> out;
  out.reserve(ListSize(payload));
  PutHeader(out, 0xC0, payload);
  PutString(out, h.ParentHash.data(), 32);
  PutString(out, h.UncleHash.data(), 32);
  PutString(out, h.Coinbase.data(), 20);
  PutString(out, h.Root.data(), 32);
  PutString(out, h.TxHash.data(), 32);
  PutString(out, h.ReceiptHash.data(), 32);
  PutString(out, h.Bloom.data(), h.Bloom.size());
  PutString(out, diff, dn);
  PutUint(out, h.Number);
  PutUint(out, h.GasLimit);
  PutUint(out, h.GasUsed);
  PutUint(out, h.Time);
  PutString(out, h.Extra.data(), h.Extra.size());
  PutString(out, h.MixDigest.data(), 32);
  PutString(out, h.Nonce.data(), 8);
  return out;
}

// A cursor over canonical RLP: ok turns false at the first departure.
struct Cursor {
  const uint8_t* p;
  // Bound for all length checks. The decoders lower it to the list's end after List(), so no item
  // can reach past its list.
  const uint8_t* end;
  // Nothing sets it back to true, so a decoder may read all its fields and test it once
  // afterwards.
  bool ok = true;

  // Reads a header; returns the payload size (0 for a single byte, left unread).
  bool Head(bool* list, size_t* size, bool* single) {
    if (p >= end) return ok = false;
    uint8_t b = *p;
    *single = false;
    // The byte is both tag and content: size is 1 and p stays on it, so String() can return and
    // step over it like any other content.
    if (b < 0x80) {
      *single = true;
      *list = false;
      *size = 1;
      return true;
    }
    ++p;
    *list = b >= 0xC0;
    uint8_t base = *list ? 0xC0 : 0x80;
    // Short form: the tag itself holds a size of 0 to 55, as in 94 for 20 bytes.
    if (b < base + 56) {
      *size = b - base;
    } else {
      // The count of length bytes, 1 to 8, so the value fits s: b9 gives 185 - 128 - 55 = 2.
      unsigned n = b - base - 55;
      // A leading zero in the length is not canonical. Since n is at least 1, the size test also
      // guards the read of p[0].
      if (static_cast<size_t>(end - p) < n || p[0] == 0) return ok = false;
      uint64_t s = 0;
      for (unsigned i = 0; i < n; ++i) s = (s << 8) | p[i];
      p += n;
      // Sizes below 56 belong in the short form, so b8 37 is refused.
      if (s < 56) return ok = false;
      *size = s;
    }
    // Comparing with the bytes left, instead of adding size to p, keeps a huge declared size from
    // overflowing the pointer.
    if (*size > static_cast<size_t>(end - p)) return ok = false;
    return true;
  }
  // A string's content (nullptr on failure).
  const uint8_t* String(size_t* n) {
    bool list, single;
    if (!Head(&list, n, &single) || list) return ok = false, nullptr;
    const uint8_t* c = p;
    // 81 2a is refused because 2a alone is the canonical form. A bare byte also has size 1, hence
    // the test of single.
    if (!single && *n == 1 && c[0] < 0x80) return ok = false, nullptr;
    p += *n;
    return c;
  }
  void Fixed(uint8_t* out, size_t n) {
    size_t got;
    const uint8_t* c = String(&got);
    // The length must match exactly; on failure out keeps what it held.
    if (!c || got != n) {
      ok = false;
      return;
    }
    std::memcpy(out, c, n);
  }
  uint64_t Uint() {
    size_t n;
    const uint8_t* c = String(&n);
    // An empty string reads as zero, so a zero byte in front is refused, be it 00 alone or 82 00
    // 05.
    if (!c || n > 8 || (n > 0 && c[0] == 0)) return ok = false, 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | c[i];
    return v;
  }
  void Big(BigInt& v) {
    size_t n;
    const uint8_t* c = String(&n);
    if (!c || (n > 0 && c[0] == 0)) {
      ok = false;
      return;
    }
    // Overwrites the old value, so a reused target is fine; a count of zero yields zero.
    mpz_import(v.mpz().get_mpz_t(), n, 1, 1, 1, 0, c);
  }
  void Bytes(std::vector<uint8_t>& v) {
    size_t n;
    const uint8_t* c = String(&n);
    if (!c) return;
    v.assign(c, c + n);
  }
  // Enters a list spanning the rest of the input; returns its end.
  const uint8_t* List() {
    bool list, single;
    size_t size;
    // Returning p on failure makes the caller's window empty, so the field reads that follow fail
    // at once in Head().
    if (!Head(&list, &size, &single) || !list) return ok = false, p;
    return p + size;
  }
};

bool PeerDecodeBranch(std::span<const uint8_t> in, std::vector<Hash>& v) {
  Cursor c{in.data(), in.data() + in.size()};
  const uint8_t* lend = c.List();
  c.end = lend;
  size_t i = 0;
  while (c.ok && c.p < lend) {
    // Elements left from an earlier call are overwritten in place; the vector grows just when the
    // input has more items than it holds.
    if (i == v.size()) v.emplace_back();
    c.Fixed(v[i++].data(), 32);
  }
  // Drops elements beyond those read when the target was longer than the input.
  v.resize(i);
  return c.ok && lend == in.data() + in.size();
}

bool PeerDecodeAccount(std::span<const uint8_t> in, Account& a) {
  Cursor c{in.data(), in.data() + in.size()};
  const uint8_t* lend = c.List();
  c.end = lend;
  a.Nonce = c.Uint();
  c.Big(a.Balance);
  c.Fixed(a.Root.data(), 32);
  c.Fixed(a.CodeHash.data(), 32);
  // Three separate demands: the fields read well, the list holds nothing after them, and the input
  // ends with the list. On false the target may be partly overwritten.
  return c.ok && c.p == lend && lend == in.data() + in.size();
}

bool PeerDecodeHeader(std::span<const uint8_t> in, Header& h) {
  Cursor c{in.data(), in.data() + in.size()};
  const uint8_t* lend = c.List();
  c.end = lend;
  c.Fixed(h.ParentHash.data(), 32);
  c.Fixed(h.UncleHash.data(), 32);
  c.Fixed(h.Coinbase.data(), 20);
  c.Fixed(h.Root.data(), 32);
  c.Fixed(h.TxHash.data(), 32);
  c.Fixed(h.ReceiptHash.data(), 32);
  c.Bytes(h.Bloom);
  c.Big(h.Difficulty);
  h.Number = c.Uint();
  h.GasLimit = c.Uint();
  h.GasUsed = c.Uint();
  h.Time = c.Uint();
  c.Bytes(h.Extra);
  c.Fixed(h.MixDigest.data(), 32);
  c.Fixed(h.Nonce.data(), 8);
  return c.ok && c.p == lend && lend == in.data() + in.size();
}

// ---- the runs ----

template <class F>
void Run(benchmark::State& st, size_t bytes, F&& op) {
  op();  // warm the pools and the targets' storage
  uint64_t before = state::testutil::Allocations();
  for (auto _ : st) op();
  // Read before the counters are set, since creating a counter entry may allocate and would be
  // charged to op.
  uint64_t allocs = state::testutil::Allocations() - before;
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
  st.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

template <class T, class Make>
void Encode(benchmark::State& st, Make make) {
  T v = make();
  size_t n = EncodeToBytes(v).first.size();
  Run(st, n, [&] {
    auto r = EncodeToBytes(v);
    benchmark::DoNotOptimize(r.first.data());
  });
}

template <class T, class Make>
void Decode(benchmark::State& st, Make make) {
  std::vector<uint8_t> in = EncodeToBytes(make()).first;
  // Lives across iterations, so after the warm-up call decoding can reuse the storage it already
  // has.
  T out{};
  Run(st, in.size(), [&] {
    Error err = DecodeBytes(in, &out);
    if (err) st.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out);
  });
}

template <class T, class Make, class PeerEnc>
void EncodePeer(benchmark::State& st, Make make, PeerEnc enc) {
  T v = make();
  std::vector<uint8_t> want = EncodeToBytes(v).first;
  // Checked once outside the timing: a peer that writes different bytes would make the comparison
  // meaningless.
  if (enc(v) != want) st.SkipWithError("peer encoding differs");
  Run(st, want.size(), [&] {
    auto r = enc(v);
    benchmark::DoNotOptimize(r.data());
  });
}

template <class T, class Make, class PeerDec>
void DecodePeer(benchmark::State& st, Make make, PeerDec dec) {
  std::vector<uint8_t> in = EncodeToBytes(make()).first;
  T out{};
  Run(st, in.size(), [&] {
    if (!dec(in, out)) st.SkipWithError("peer decoding failed");
    benchmark::DoNotOptimize(out);
  });
}

void BM_EncodeBranch(benchmark::State& st) { Encode<std::vector<Hash>>(st, MakeBranch); }
void BM_EncodeBranch_peer(benchmark::State& st) {
  EncodePeer<std::vector<Hash>>(st, MakeBranch, PeerEncodeBranch);
}
void BM_DecodeBranch(benchmark::State& st) { Decode<std::vector<Hash>>(st, MakeBranch); }
void BM_DecodeBranch_peer(benchmark::State& st) {
  DecodePeer<std::vector<Hash>>(st, MakeBranch, PeerDecodeBranch);
}
void BM_EncodeAccount(benchmark::State& st) { Encode<Account>(st, MakeAccount); }
void BM_EncodeAccount_peer(benchmark::State& st) {
  EncodePeer<Account>(st, MakeAccount, PeerEncodeAccount);
}
void BM_DecodeAccount(benchmark::State& st) { Decode<Account>(st, MakeAccount); }
void BM_DecodeAccount_peer(benchmark::State& st) {
  DecodePeer<Account>(st, MakeAccount, PeerDecodeAccount);
}
void BM_EncodeHeader(benchmark::State& st) { Encode<Header>(st, MakeHeader); }
void BM_EncodeHeader_peer(benchmark::State& st) {
  EncodePeer<Header>(st, MakeHeader, PeerEncodeHeader);
}
void BM_DecodeHeader(benchmark::State& st) { Decode<Header>(st, MakeHeader); }
void BM_DecodeHeader_peer(benchmark::State& st) {
  DecodePeer<Header>(st, MakeHeader, PeerDecodeHeader);
}

BENCHMARK(BM_EncodeBranch);
BENCHMARK(BM_EncodeBranch_peer);
BENCHMARK(BM_DecodeBranch);
BENCHMARK(BM_DecodeBranch_peer);
BENCHMARK(BM_EncodeAccount);
BENCHMARK(BM_EncodeAccount_peer);
BENCHMARK(BM_DecodeAccount);
BENCHMARK(BM_DecodeAccount_peer);
BENCHMARK(BM_EncodeHeader);
BENCHMARK(BM_EncodeHeader_peer);
BENCHMARK(BM_DecodeHeader);
BENCHMARK(BM_DecodeHeader_peer);

}  // namespace bench
