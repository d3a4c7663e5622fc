// The stream reader: limits, list accounting, EOL/EOF and the canonical rules.
#include "rlp/stream.h"

#include <gtest/gtest.h>

#include "rlp/test_helpers.h"

namespace state::rlp {
namespace {

using testing::Hex;
using testing::PieceReader;

// A stream over bytes held in memory (length known) or behind a source of
// unknown length.
struct Src {
  explicit Src(std::string_view hex, bool in_memory = true)
      : data(Hex(hex)), mem(data), piece(data) {
    // With limit 0 the memory reader's unread length becomes the limit, while the piece reader
    // leaves the length unknown. The casts give both branches of the conditional one type.
    s.Reset(in_memory ? static_cast<Reader&>(mem) : static_cast<Reader&>(piece), 0);
  }
  // Declared ahead of mem and piece: members are initialised in declaration order, and both
  // readers are built from data.
  std::vector<uint8_t> data;
  BytesReader mem;
  PieceReader piece;
  Stream s;
};

TEST(StreamTest, ResetTakesLimitFromMemoryReaderOrArgument) {
  std::vector<uint8_t> ten(10, 0x01);
  BytesReader r(ten);
  uint8_t skip[3];
  // Three of the ten bytes are gone before the stream exists, so its limit has to be the unread
  // seven, not the buffer's full size.
  ASSERT_EQ(r.Read(skip).first, 3u);
  Stream s(r, 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(s.Uint().first, 1u);
  EXPECT_EQ(std::get<2>(s.Kind()), ErrEOF);

  BytesReader r2(ten);
  // The explicit limit wins over the ten bytes available: the stream reports the end with five
  // bytes still in the reader.
  auto limited = NewStream(r2, 5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(limited->Uint().first, 1u);
  EXPECT_EQ(std::get<2>(limited->Kind()), ErrEOF);
}

TEST(StreamTest, EmptyInputIsStickyEOF) {
  for (bool mem : {true, false}) {
    Src x("", mem);
    for (int i = 0; i < 3; ++i) {
      auto [k, size, err] = x.s.Kind();
      EXPECT_EQ(k, Kind::Byte);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(err, ErrEOF);
    }
    EXPECT_EQ(x.s.Uint().second, ErrEOF);
  }
}

TEST(StreamTest, ListCutShortByTheSource) {
  // 0xc2 announces two payload bytes and one follows. Without a known length the header is
  // accepted, and the gap shows only when the second element is looked for.
  Src unlimited("c201", false);
  EXPECT_EQ(unlimited.s.List(), std::make_pair(uint64_t{2}, Error()));
  EXPECT_EQ(unlimited.s.Uint(), std::make_pair(uint64_t{1}, Error()));
  EXPECT_EQ(std::get<2>(unlimited.s.Kind()), ErrUnexpectedEOF);

  Src mem("c201");
  // Here the length is known: two bytes claimed against one left, so List itself fails.
  EXPECT_EQ(mem.s.List().second, ErrValueTooLarge);
}

TEST(StreamTest, EndOfListIsStickyUntilListEnd) {
  Src x("c105");
  EXPECT_EQ(x.s.List().first, 1u);
  EXPECT_EQ(x.s.Uint().first, 5u);
  for (int i = 0; i < 2; ++i) {
    auto [k, size, err] = x.s.Kind();
    EXPECT_EQ(err, EOL);
    EXPECT_EQ(k, Kind::Byte);
  }
  EXPECT_EQ(x.s.Uint().second, EOL);
  EXPECT_FALSE(x.s.ListEnd());
  // The first ListEnd closed the only open list, so there is none left to leave.
  EXPECT_EQ(x.s.ListEnd(), ErrNotInList);

  Src y("c20102");
  y.s.List();
  y.s.Uint();
  // Only one of the two payload bytes has been read, and ListEnd does not skip the rest.
  EXPECT_EQ(y.s.ListEnd(), ErrNotAtEOL);
}

TEST(StreamTest, SizeCheckedAtTheHeader) {
  // Limited: refused before any payload is read.
  Src limited("85010203");
  EXPECT_EQ(std::get<2>(limited.s.Kind()), ErrValueTooLarge);
  // The header byte is consumed and the three bytes behind it are untouched, which shows the check
  // ran on the claim of five alone.
  EXPECT_EQ(limited.mem.Len(), 3u);
  // Unknown length: the header passes, the payload runs out.
  Src unlimited("85010203", false);
  auto [k, size, err] = unlimited.s.Kind();
  EXPECT_FALSE(err);
  EXPECT_EQ(k, Kind::String);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(unlimited.s.Bytes().second, ErrUnexpectedEOF);

  Src elem("c28361");
  elem.s.List();
  // After 0x83 one byte is left in both the list and the input, so the claim of three breaks both
  // bounds; the list's error is the one reported.
  EXPECT_EQ(std::get<2>(elem.s.Kind()), ErrElemTooLarge);
  EXPECT_EQ(elem.s.Bytes().second, ErrElemTooLarge);  // kept for the next read
}

TEST(StreamTest, NestedListsChargeTheirParents) {
  // [[1, 2], [], 3]: header bytes charge the outer list, a closed list adds its size.
  Src x("c5c20102c003");
  EXPECT_EQ(x.s.List().first, 5u);
  EXPECT_EQ(x.s.List().first, 2u);
  EXPECT_EQ(x.s.Uint().first, 1u);
  EXPECT_EQ(x.s.Uint().first, 2u);
  EXPECT_EQ(std::get<2>(x.s.Kind()), EOL);
  // The outer position goes from 1 (inner header) to 3 here. The empty list's header makes it 4
  // and the final 0x03 makes it 5, the outer size, hence EOL below.
  EXPECT_FALSE(x.s.ListEnd());
  // An empty list is at its end as soon as it is entered, so ListEnd works without a read in
  // between.
  EXPECT_EQ(x.s.List().first, 0u);
  EXPECT_FALSE(x.s.ListEnd());
  EXPECT_EQ(x.s.Uint().first, 3u);
  EXPECT_EQ(std::get<2>(x.s.Kind()), EOL);
  EXPECT_FALSE(x.s.ListEnd());
  EXPECT_EQ(std::get<2>(x.s.Kind()), ErrEOF);
}

TEST(StreamTest, Uint) {
  struct Case {
    const char* in;
    uint64_t want;
    const FixedError* err;
  };
  for (const Case& c : {
           // Zero is the empty string 0x80, so a 0x00 byte or a leading zero is ErrCanonInt. A
           // lone byte below 0x80 wrapped in a string (817f) is ErrCanonSize, and nine bytes
           // exceed 64 bits.
           Case{"80", 0, nullptr},
           Case{"7f", 127, nullptr},
           Case{"8180", 128, nullptr},
           Case{"820100", 256, nullptr},
           Case{"88ffffffffffffffff", UINT64_MAX, nullptr},
           Case{"00", 0, &ErrCanonInt},
           Case{"817f", 0, &ErrCanonSize},
           Case{"8105", 0, &ErrCanonSize},
           Case{"820080", 0, &ErrCanonInt},
           Case{"820001", 0, &ErrCanonInt},
           Case{"89010203040506070809", 0, &ErrUintOverflow},
           Case{"c0", 0, &ErrExpectedString},
       }) {
    Src x(c.in);
    auto [v, err] = x.s.Uint();
    if (c.err) {
      EXPECT_EQ(err, *c.err) << c.in << ": " << err.Message();
    } else {
      EXPECT_FALSE(err) << c.in << ": " << err.Message();
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
  // A refused 0x00 stays ahead, unconsumed.
  Src zero("00");
  EXPECT_EQ(zero.s.Uint().second, ErrCanonInt);
  EXPECT_EQ(zero.s.Raw().first, Hex("00"));
}

TEST(StreamTest, Bool) {
  struct Case {
    const char* in;
    bool want;
    const char* err;
  };
  // Bool accepts integers of one byte at most, so 820101 overflows before its value matters.
  // Messages are compared because the one for 2 contains the value; an empty message means
  // success.
  for (const Case& c : {Case{"01", true, ""}, Case{"80", false, ""},
                        Case{"02", false, "rlp: invalid boolean value: 2"},
                        Case{"820101", false, "rlp: uint overflow"},
                        Case{"00", false, "rlp: non-canonical integer format"}}) {
    Src x(c.in);
    auto [v, err] = x.s.Bool();
    EXPECT_EQ(err.Message(), c.err) << c.in;
    if (!err) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

TEST(StreamTest, BytesAndRaw) {
  struct Case {
    const char* in;
    const char* bytes;  // nullptr: Bytes fails with err
    const FixedError* err;
    const char* raw;
  };
  // Bad size forms in the header stop both Bytes and Raw. In 8105 the header is well formed and
  // only the content breaks a rule, so Bytes alone refuses it. A null raw means Raw must fail too.
  for (const Case& c : {
           Case{"05", "05", nullptr, "05"},
           Case{"8105", nullptr, &ErrCanonSize, "8105"},  // Raw copies it as it stands
           Case{"8180", "80", nullptr, "8180"},
           Case{"80", "", nullptr, "80"},
           Case{"83646f67", "646f67", nullptr, "83646f67"},
           Case{"c0", nullptr, &ErrExpectedString, "c0"},
           Case{"c4c20102c0", nullptr, &ErrExpectedString, "c4c20102c0"},
           Case{"b80501020304", nullptr, &ErrCanonSize, nullptr},  // long form, short size
           Case{"b9004001", nullptr, &ErrCanonSize, nullptr},      // leading zero in size
           Case{"b800", nullptr, &ErrCanonSize, nullptr},          // one size byte of zero
           Case{"f80180", nullptr, &ErrCanonSize, nullptr},
       }) {
    // Memory input can take the in-place fast path and the piece reader cannot, so each row holds
    // both paths to the same answer.
    for (bool mem : {true, false}) {
      Src x(c.in, mem);
      auto [b, err] = x.s.Bytes();
      if (c.bytes) {
        EXPECT_FALSE(err) << c.in << ": " << err.Message();
        EXPECT_EQ(b, Hex(c.bytes)) << c.in;
      } else {
        EXPECT_EQ(err, *c.err) << c.in << ": " << err.Message();
      }
      // Raw needs a fresh stream, since Bytes has either consumed the value or failed and left the
      // position undefined.
      Src y(c.in, mem);
      auto [r, rerr] = y.s.Raw();
      if (c.raw) {
        EXPECT_FALSE(rerr) << c.in << ": " << rerr.Message();
        EXPECT_EQ(r, Hex(c.raw)) << c.in;
      } else {
        EXPECT_EQ(rerr, ErrCanonSize) << c.in;
      }
    }
  }
  Src s("80");
  EXPECT_EQ(s.s.List().second, ErrExpectedList);
}

TEST(StreamTest, LongValuesAtTheHeaderBoundaries) {
  // 55 is the last short-form size and 56 the first long-form one; 1024 needs two size bytes.
  // 70000 and 300000 exceed the 64 KiB chunk, so the buffer has to grow while reading.
  for (size_t n : {55u, 56u, 1024u, 70000u, 300000u}) {
    std::vector<uint8_t> in;
    uint8_t head[9];
    unsigned h = PutHead(head, 0x80, 0xB7, n);
    in.assign(head, head + h);
    // The pattern repeats only every 256 bytes, so most lost or shifted pieces would change the
    // comparison.
    for (size_t i = 0; i < n; ++i) in.push_back(static_cast<uint8_t>(i * 7 + 1));
    // The first step exceeds every input here, so it never shortens a read; 1000 forces short
    // reads that must be joined.
    for (size_t step : {size_t{1} << 20, size_t{1000}}) {
      PieceReader src(in, step);  // through the 4096-byte buffer, in pieces
      Stream s(src, 0);
      auto [raw, err] = s.Raw();
      ASSERT_FALSE(err) << n << ": " << err.Message();
      EXPECT_EQ(raw, in) << n;
      // Reaching the end here proves that Raw took exactly one value.
      EXPECT_EQ(std::get<2>(s.Kind()), ErrEOF);
    }
    BytesReader mem(in);
    Stream s(mem, 0);
    auto [b, err] = s.Bytes();
    ASSERT_FALSE(err);
    EXPECT_EQ(b, std::vector<uint8_t>(in.begin() + h, in.end()));
  }
}

TEST(StreamTest, CorruptHeaderOnUnknownLengthEndsWithUnexpectedEOF) {
  // The header claims 2^64-1 bytes, 100 follow.
  std::vector<uint8_t> in = Hex("bfffffffffffffffff");
  in.resize(in.size() + 100, 0xAA);
  for (int raw = 0; raw < 2; ++raw) {
    PieceReader src(in);
    Stream s(src, 0);
    Error err = raw ? s.Raw().second : s.Bytes().second;
    EXPECT_EQ(err, ErrUnexpectedEOF);
  }
  // Inside a list, too.
  std::vector<uint8_t> nested = Hex("ffffffffffffffffff bffffffffffffffff6");
  // The string claims 2^64-10 bytes, exactly what the list's 2^64-1 leaves after the nine-byte
  // string header. It passes the list check, so the failure comes from the source running dry.
  nested.resize(nested.size() + 100, 0xAA);
  PieceReader src(nested);
  Stream s(src, 0);
  ASSERT_FALSE(s.List().second);
  EXPECT_EQ(s.Bytes().second, ErrUnexpectedEOF);
}

TEST(StreamTest, ConsecutiveTopLevelValues) {
  for (bool mem : {true, false}) {
    Src x("01 820102 c0 83646f67", mem);
    EXPECT_EQ(x.s.Uint().first, 1u);
    EXPECT_EQ(x.s.Uint().first, 0x102u);
    EXPECT_EQ(x.s.List().first, 0u);
    EXPECT_FALSE(x.s.ListEnd());
    EXPECT_EQ(x.s.Bytes().first, Hex("646f67"));
    EXPECT_EQ(std::get<2>(x.s.Kind()), ErrEOF);
    EXPECT_EQ(std::get<2>(x.s.Kind()), ErrEOF);
  }
}

TEST(StreamTest, KindDoesNotConsume) {
  Src x("83646f67");
  // If a repeated call read from the source again, it would meet 0x64 and report a single byte
  // instead of the string.
  for (int i = 0; i < 3; ++i) {
    auto [k, size, err] = x.s.Kind();
    EXPECT_EQ(k, Kind::String);
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(err);
  }
  EXPECT_EQ(x.s.Bytes().first, Hex("646f67"));
}

}  // namespace
}  // namespace state::rlp
