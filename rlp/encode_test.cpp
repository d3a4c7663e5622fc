// The encoder: byte forms by row, list headers at their boundaries, nil
// kinds, tails, self-coders and the three entry points.
#include "rlp/encode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rlp/test_helpers.h"

namespace state::rlp {
namespace enctest {

using testing::Hex;
using testing::ToHex;

// Encodes small hand-built values and compares the output, printed as hex, with literal RLP
// strings. Success cases mostly go through Enc, which calls EncodeToBytes and expects no error,
// while failure cases call the entry points directly. The structs declared with RLP_FIELDS supply
// the tagged and nested records. The writer and reader tests take the bytes from EncodeToBytes as
// their reference, so they check that the three entry points agree. The last tests cover sharing,
// reuse and dropping of pooled buffers.
struct Empty {};
RLP_FIELDS(Empty)

struct Tail {
  uint64_t A;
  std::vector<uint64_t> Rest;
};
// The tail's elements join the record's own list: {1, {2, 3}} gives c3 01 02 03, not c4 01 c2 02
// 03.
RLP_FIELDS(Tail, (A), (Rest, "tail"))

struct Skips {
  uint64_t A;
  uint64_t Hidden;
  bool B;
};
// The blanks around the dash must not matter: Hidden is still left out of the output.
RLP_FIELDS(Skips, (A), (Hidden, " - "), (B))

struct Ptrs {
  std::unique_ptr<Empty> Rec;
  std::unique_ptr<uint64_t> U;
  std::unique_ptr<bool> B;
  std::unique_ptr<std::string> S;
  std::optional<std::array<uint8_t, 4>> Arr;
  std::unique_ptr<uint64_t> UList;
  std::unique_ptr<Empty> RecString;
  std::unique_ptr<BigInt> Big;
  std::unique_ptr<BigInt> BigList;
};
// UList and RecString each reverse the default of their element type. BigList's tag has no effect,
// because the BigInt pointer row writes 0x80 for null without looking at the tags.
RLP_FIELDS(Ptrs, (Rec), (U), (B), (S), (Arr), (UList, "nilList"), (RecString, "nilString"), (Big),
           (BigList, "nilList"))

// A fixed byte type the way Hash and Address are made.
struct Word {
  static constexpr size_t kLength = 4;
  uint8_t* data() { return b; }
  const uint8_t* data() const { return b; }
  uint8_t b[4];
};

// Writes prepared bytes and calls Encode for a nested part: [1, "dog", [2]].
struct SelfCoded {
  // Has to be const, or the static_assert in WriteValue rejects the type. The buffer pointer is
  // usable here because WriteValue passes its EncBuffer as the Writer.
  Error EncodeRLP(Writer& w) const {
    EncBuffer* b = w.AsEncBuffer();
    size_t lh = b->List();
    static const uint8_t prepared[] = {0x01, 0x83, 'd', 'o', 'g'};
    w.Write(prepared);
    // Encode finds the same EncBuffer behind w and appends to it, so c1 02 lands inside the list
    // still open at lh. ListEnd must come after it for those two bytes to count in the payload.
    if (Error err = Encode(w, std::vector<uint64_t>{2})) return err;
    b->ListEnd(lh);
    return Error();
  }
};

struct Plain {
  uint64_t A;
  std::string S;
  std::vector<uint64_t> L;
};
RLP_FIELDS(Plain, (A), (S), (L))

struct Failing {
  Error EncodeRLP(Writer&) const { return common::errors::New("failing encoder"); }
};

template <class T>
std::string Enc(const T& v) {
  // The check does not stop the test; after a failure the empty byte list is printed and the
  // caller's comparison runs as well.
  auto [b, err] = EncodeToBytes(v);
  EXPECT_FALSE(err) << err.Message();
  return ToHex(b);
}

std::string Repeat(std::string_view hex, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += hex;
  return s;
}

TEST(EncodeTest, Scalars) {
  EXPECT_EQ(Enc(uint8_t{0}), "80");
  EXPECT_EQ(Enc(uint16_t{127}), "7f");
  EXPECT_EQ(Enc(uint32_t{128}), "8180");
  EXPECT_EQ(Enc(uint64_t{256}), "820100");
  EXPECT_EQ(Enc(UINT64_MAX), "88ffffffffffffffff");
  EXPECT_EQ(Enc(true), "01");
  EXPECT_EQ(Enc(false), "80");
  EXPECT_EQ(Enc(std::string("dog")), "83646f67");
  EXPECT_EQ(Enc(std::string()), "80");
  // A zero byte in a string stands for itself, while the integer zero above becomes the empty
  // string 80.
  EXPECT_EQ(Enc(std::vector<uint8_t>{0x00}), "00");
  EXPECT_EQ(Enc(std::vector<uint8_t>{0x7f}), "7f");
  EXPECT_EQ(Enc(std::vector<uint8_t>{0x80}), "8180");
  EXPECT_EQ(Enc(std::vector<uint8_t>{}), "80");
  EXPECT_EQ(Enc(std::array<uint8_t, 3>{0, 0, 1}), "83000001");  // leading zeros kept
  EXPECT_EQ(Enc(std::array<uint8_t, 1>{0x05}), "05");
  EXPECT_EQ(Enc(std::array<uint8_t, 0>{}), "80");
  EXPECT_EQ(Enc(Word{{0, 1, 2, 3}}), "8400010203");
  EXPECT_EQ(Enc(RawValue{0xc2, 0x01, 0x02}), "c20102");
}

TEST(EncodeTest, StringAndListHeaderBoundaries) {
  // 55 is the last length that fits in the first byte, 0x80 + 55 = b7. At 56 a length byte follows
  // b8, and 1024 = 0x0400 needs two, hence b9.
  EXPECT_EQ(Enc(std::vector<uint8_t>(55, 0xAA)), "b7" + Repeat("aa", 55));
  EXPECT_EQ(Enc(std::vector<uint8_t>(56, 0xAA)), "b838" + Repeat("aa", 56));
  EXPECT_EQ(Enc(std::vector<uint8_t>(1024, 0xAA)), "b90400" + Repeat("aa", 1024));
  EXPECT_EQ(Enc(std::vector<uint64_t>(55, 1)), "f7" + Repeat("01", 55));
  EXPECT_EQ(Enc(std::vector<uint64_t>(56, 1)), "f838" + Repeat("01", 56));
  // One list inside another: the inner header counts in the outer payload.
  using LL = std::vector<std::vector<uint64_t>>;
  // With 54 elements the inner list takes 55 bytes, so the outer header stays short (f7). One more
  // makes 56 and the outer header grows to f838; 56 elements need a two-byte inner header, giving
  // 58 = 0x3a.
  EXPECT_EQ(Enc(LL{std::vector<uint64_t>(54, 1)}), "f7f6" + Repeat("01", 54));
  EXPECT_EQ(Enc(LL{std::vector<uint64_t>(55, 1)}), "f838f7" + Repeat("01", 55));
  EXPECT_EQ(Enc(LL{std::vector<uint64_t>(56, 1)}), "f83af838" + Repeat("01", 56));
  EXPECT_EQ(Enc(LL{{}}), "c1c0");
  EXPECT_EQ(Enc(std::vector<uint64_t>{}), "c0");
  EXPECT_EQ(Enc(Item()), "c0");
  EXPECT_EQ(Enc(Empty{}), "c0");
  EXPECT_EQ(Enc(std::array<uint64_t, 2>{1, 2}), "c20102");
}

TEST(EncodeTest, RecordsAndTags) {
  EXPECT_EQ(Enc(Tail{1, {2, 3}}), "c3010203");
  // An empty tail leaves no trace, not even c0.
  EXPECT_EQ(Enc(Tail{1, {}}), "c101");
  EXPECT_EQ(Enc(Skips{1, 99, true}), "c20101");
  Item item = Item::FromList({Item::FromBytes({0x01}), Item::FromList({}), Item()});
  EXPECT_EQ(Enc(item), "c301c0c0");
}

TEST(EncodeTest, NullPointersByNilKind) {
  // Record 0xC0; uint, bool, text, byte array 0x80; nilList / nilString
  // override; a BigInt pointer is 0x80 whatever the tags.
  EXPECT_EQ(Enc(Ptrs{}),
            "c9"
            "c0"
            "80"
            "80"
            "80"
            "80"
            "c0"
            "80"
            "80"
            "80");
  Ptrs set;
  set.Rec = std::make_unique<Empty>();
  set.U = std::make_unique<uint64_t>(5);
  set.B = std::make_unique<bool>(true);
  set.S = std::make_unique<std::string>("a");
  set.Arr = std::array<uint8_t, 4>{1, 2, 3, 4};
  // A pointer to zero is a value, so it gives 80; the nilList kind applies to null alone.
  set.UList = std::make_unique<uint64_t>(0);
  set.RecString = std::make_unique<Empty>();
  set.Big = std::make_unique<BigInt>(255);
  set.BigList = std::make_unique<BigInt>(0);
  // The payload is 1+1+1+1+5+1+1+2+1 = 14 bytes, and 0xc0 + 14 = ce.
  EXPECT_EQ(Enc(set),
            "ce"
            "c0"
            "05"
            "01"
            "61"
            "8401020304"
            "80"
            "c0"
            "81ff"
            "80");
}

TEST(EncodeTest, BigIntegers) {
  EXPECT_EQ(Enc(BigInt(0)), "80");
  EXPECT_EQ(Enc(BigInt(1)), "01");
  EXPECT_EQ(Enc(BigInt(127)), "7f");
  EXPECT_EQ(Enc(BigInt(255)), "81ff");
  EXPECT_EQ(Enc(BigInt(256)), "820100");
  // 2^320 has 321 bits and so 41 bytes, which still fit the 64-byte stack buffer; 0x80 + 41 = a9.
  BigInt big = BigInt(1).Lsh(320);
  EXPECT_EQ(Enc(big),
            "a9"
            "01" +
                Repeat("00", 40));
  // 2^800 takes 101 = 0x65 bytes, which also calls for the long header b8 65.
  BigInt huge = BigInt(1).Lsh(8 * 100);  // longer than the stack buffer
  EXPECT_EQ(Enc(huge),
            "b865"
            "01" +
                Repeat("00", 100));

  auto [b, err] = EncodeToBytes(BigInt(-1));
  EXPECT_EQ(err, ErrNegativeBigInt);
  EXPECT_EQ(err.Message(), "rlp: cannot encode negative BigInt");
  EXPECT_TRUE(b.empty());
  // The failure comes after the first element is already in the buffer; the list row still reports
  // it.
  std::vector<BigInt> list{BigInt(1), BigInt(-2)};
  EXPECT_EQ(EncodeToBytes(list).second, ErrNegativeBigInt);
}

TEST(EncodeTest, SelfCoderInsideListMatchesPlainValue) {
  std::vector<SelfCoded> self(2);
  std::vector<Plain> plain{{1, "dog", {2}}, {1, "dog", {2}}};
  EXPECT_EQ(Enc(self), Enc(plain));
  // Each element has a payload of 1 + 4 + 2 = 7 bytes and takes 8 with its header, so the outer
  // payload is 16 and its header d0.
  EXPECT_EQ(Enc(self),
            "d0"
            "c701"
            "83646f67"
            "c102"
            "c701"
            "83646f67"
            "c102");
  // Through a pointer and at top level.
  EXPECT_EQ(Enc(std::make_unique<SelfCoded>()), Enc(Plain{1, "dog", {2}}));
  EXPECT_EQ(Enc(std::unique_ptr<SelfCoded>()), "c0");  // null: empty value, no call

  auto [b, err] = EncodeToBytes(std::vector<Failing>(1));
  EXPECT_EQ(err.Message(), "failing encoder");
}

class FailingWriter final : public Writer {
 public:
  std::pair<size_t, Error> Write(std::span<const uint8_t>) override {
    ++calls;
    return {0, common::errors::New("disk full")};
  }
  int calls = 0;
};

TEST(EncodeTest, EncodeToWriter) {
  // Encodes as c6 c20102 c0 c103, so headers and payload runs alternate and ToWriter needs several
  // writes.
  std::vector<std::vector<uint64_t>> v{{1, 2}, {}, {3}};
  testing::VectorWriter w;
  ASSERT_FALSE(Encode(w, v));
  EXPECT_EQ(w.out, EncodeToBytes(v).first);

  FailingWriter f;
  EXPECT_EQ(Encode(f, v).Message(), "disk full");
  // More pieces were waiting, so a single call shows that ToWriter stops at the first write error.
  EXPECT_EQ(f.calls, 1);

  // An encoding failure is returned before anything is written.
  FailingWriter g;
  EXPECT_EQ(Encode(g, BigInt(-1)), ErrNegativeBigInt);
  EXPECT_EQ(g.calls, 0);
}

TEST(EncodeTest, ReaderInAnyReadSizeEqualsBytes) {
  // The encoding is 74 bytes long, with long and short headers at three levels. Small chunks
  // therefore split headers and strings, 64 needs a second read, and 1000 exceeds the whole.
  std::vector<std::vector<std::vector<uint8_t>>> v{
      {std::vector<uint8_t>(60, 1), {}}, {}, {{2}, std::vector<uint8_t>(3, 3)}};
  auto [want, err] = EncodeToBytes(v);
  ASSERT_FALSE(err);
  for (size_t chunk : {1u, 2u, 3u, 7u, 64u, 1000u}) {
    auto [size, r, rerr] = EncodeToReader(v);
    ASSERT_FALSE(rerr);
    EXPECT_EQ(size, want.size());
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(chunk);
    Error last;
    while (!last) {
      auto [n, e] = r->Read(buf);
      // The n bytes are kept before the error is looked at, so data delivered together with an
      // error would not be lost.
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
      last = e;
    }
    EXPECT_EQ(last, ErrEOF);
    EXPECT_EQ(got, want) << chunk;
    // The buffer went back to the pool at the first end, so a further read must report the end
    // again without it.
    auto [n, e] = r->Read(buf);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(e, ErrEOF);
  }
  auto [size, r, rerr] = EncodeToReader(BigInt(-5));
  EXPECT_EQ(rerr, ErrNegativeBigInt);
  EXPECT_EQ(r, nullptr);
}

TEST(EncodeTest, EmptyRawValueIsNoBytes) {
  auto [b, err] = EncodeToBytes(RawValue{});
  EXPECT_FALSE(err);
  EXPECT_TRUE(b.empty());
  // Success with nothing to deliver still yields a reader, unlike a failure, which yields nullptr.
  auto [size, r, rerr] = EncodeToReader(RawValue{});
  EXPECT_EQ(size, 0u);
  uint8_t buf[4];
  auto [n, e] = r->Read(buf);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(e, ErrEOF);
}

TEST(EncodeTest, ConcurrentEncodersShareThePool) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 11 and the values from 0 to 7 take one byte each, so the payload
        // length equals v.size(). A buffer shared by two threads or not emptied would show up as a
        // wrong length.
        std::vector<uint64_t> v(static_cast<size_t>(t + i % 5), static_cast<uint64_t>(t));
        auto [b, err] = EncodeToBytes(v);
        if (err || b.size() != ListSize(v.size())) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace enctest
}  // namespace state::rlp

namespace state::rlp {
namespace enctest {

TEST(EncodeTest, PoolKeepsOrdinaryBuffersAndDropsOversizedOnes) {
  // A pool of its own keeps other tests' buffers out of the pointer comparison.
  Pool<EncBuffer> pool(2);
  auto small = pool.Get();
  small->EncodeString(std::vector<uint8_t>(100, 1));
  EncBuffer* small_ptr = small.get();
  pool.Put(std::move(small));
  auto again = pool.Get();
  EXPECT_EQ(again.get(), small_ptr);  // reused with its storage

  // One byte over the limit is enough, since Recyclable looks at the capacity, which is at least
  // the content's length.
  again->EncodeString(std::vector<uint8_t>(EncBuffer::kMaxPooledBytes + 1, 1));
  EXPECT_FALSE(again->Recyclable());
  pool.Put(std::move(again));
  auto fresh = pool.Get();
  EXPECT_EQ(fresh->Size(), 0u);  // a new buffer: the grown one was dropped
  EXPECT_TRUE(fresh->Recyclable());
}

}  // namespace enctest
}  // namespace state::rlp
