// The value decoder: rows, error messages with their paths, nil kinds,
// tails, recursive records and what a failed decode leaves behind.
#include "rlp/decode.h"

#include <gtest/gtest.h>

#include "rlp/encode.h"
#include "rlp/test_helpers.h"

namespace state::rlp {
namespace dectest {

using testing::Hex;

// Goes through DecodeBytes, so the whole-buffer rules apply: empty input and leftover bytes are
// errors. *v keeps what was decoded even when an error comes back, which several tests rely on.
template <class T>
Error Dec(std::string_view hex, T* v) {
  std::vector<uint8_t> b = Hex(hex);
  return DecodeBytes(b, v);
}

struct R {
  uint16_t F;
};
RLP_FIELDS(R, (F))

struct Two {
  uint64_t A, B;
};
RLP_FIELDS(Two, (A), (B))

struct Tx {
  uint64_t Nonce;
  uint64_t Price;
};
RLP_FIELDS(Tx, (Nonce), (Price))

struct Block {
  std::vector<Tx> Txs;
};
RLP_FIELDS(Block, (Txs))

// Decodes itself by handing the stream an inner record.
struct SelfTx {
  // The nested Stream::Decode puts its own "(Tx)" in front of a failing field's path, so the type
  // shows up in the middle of the outer path.
  Error DecodeRLP(Stream& s) { return s.Decode(&inner); }
  Tx inner;
};
struct SelfBlock {
  std::vector<SelfTx> Txs;
};
RLP_FIELDS(SelfBlock, (Txs))

struct Tail {
  uint64_t A;
  std::vector<uint64_t> Rest;
};
// The tail field has no list header of its own: it takes the elements left in the record's list,
// so c3010203 gives A = 1 and Rest = {2, 3}.
RLP_FIELDS(Tail, (A), (Rest, "tail"))

struct Nils {
  std::unique_ptr<uint64_t> List;
  std::unique_ptr<uint64_t> Str;
  std::optional<Two> Rec;
};
// The tag fixes which empty value means null: 0xC0 for List, 0x80 for Str, and 0xC0 for Rec, whose
// pointee is a record.
RLP_FIELDS(Nils, (List, "nilList"), (Str, "nilString"), (Rec, "nil"))

struct Tree {
  uint64_t V;
  std::vector<Tree> Kids;
  friend bool operator==(const Tree&, const Tree&) = default;
};
RLP_FIELDS(Tree, (V), (Kids))

struct Word {
  // With a length of 4 the decoder expects header 0x84 and copies the four bytes through data(),
  // as it does for std::array.
  static constexpr size_t kLength = 4;
  uint8_t* data() { return b; }
  uint8_t b[4];
};

std::string Msg(const Error& e) { return e.Message(); }

TEST(DecodeTest, WholeBufferRules) {
  uint64_t v = 0;
  EXPECT_FALSE(Dec("05", &v));
  EXPECT_EQ(v, 5u);
  v = 0;
  // The leftover check runs after the value is decoded, so v is already 5 when the error is
  // returned.
  EXPECT_EQ(Dec("0506", &v), ErrMoreThanOneValue);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(Dec("", &v), ErrEOF);

  BytesReader r(std::string_view("\x05\x06"));
  ASSERT_FALSE(Decode(r, &v));  // one value, the rest not looked at
  EXPECT_EQ(r.Len(), 1u);
  // In-memory sources are length-limited even through Decode.
  BytesReader cut(std::string_view("\x83\x61"));
  // Header 0x83 claims three bytes while one is left, so the size is refused from the header,
  // before any content is read.
  std::string s;
  EXPECT_EQ(Decode(cut, &s), ErrValueTooLarge);

  BytesReader any(std::string_view("\x05"));
  Stream st(any, 0);
  // A bare nullptr cannot deduce T, so this call takes another overload than the typed null below;
  // both have to give the same error.
  EXPECT_EQ(st.Decode(nullptr), ErrDecodeIntoNil);
  EXPECT_EQ(st.Decode(static_cast<uint64_t*>(nullptr)), ErrDecodeIntoNil);
}

TEST(DecodeTest, ErrorPaths) {
  // A list of three bytes holding the two-byte string 0005, whose leading zero is not allowed in
  // an integer.
  std::vector<uint8_t> in = Hex("c3820005");
  BytesReader r(in);
  Stream s(r, 0);
  R rec;
  Error err = s.Decode(&rec);
  auto* de = err.As<DecodeError>();
  ASSERT_NE(de, nullptr) << Msg(err);
  EXPECT_EQ(de->Msg(), "non-canonical integer (leading zero bytes)");
  EXPECT_EQ(de->Type(), "uint16_t");
  // The path grows from the inside out: the field decoder adds ".F", then Stream::Decode adds
  // "(R)" because the path is no longer empty.
  EXPECT_EQ(Msg(err),
            "rlp: non-canonical integer (leading zero bytes) for uint16_t, decoding into (R).F");

  // No path: no "(T)".
  uint16_t u;
  EXPECT_EQ(Msg(Dec("820005", &u)), "rlp: non-canonical integer (leading zero bytes) for uint16_t");

  std::vector<uint64_t> list;
  EXPECT_EQ(Msg(Dec("c3010200", &list)),
            "rlp: non-canonical integer (leading zero bytes) for uint64_t, decoding into "
            "(std::vector<uint64_t>)[2]");

  Block b;
  // Txs[1].Price is 0x8100 (non-canonical size).
  EXPECT_EQ(Msg(Dec("c8c7c20101c3018100", &b)),
            "rlp: non-canonical size information for uint64_t, decoding into (Block).Txs[1].Price");
  SelfBlock sb;
  EXPECT_EQ(Msg(Dec("c8c7c20101c3018100", &sb)),
            "rlp: non-canonical size information for uint64_t, decoding into "
            "(SelfBlock).Txs[1](Tx).Price");
}

TEST(DecodeTest, StreamErrorsByMessage) {
  struct Case {
    const char* in;
    const char* want;
  };
  uint64_t u;
  uint8_t u8;
  bool b;
  std::string s;
  std::vector<uint64_t> l;
  Two two;
  std::array<uint64_t, 3> a3;
  std::array<uint64_t, 1> a1;
  // Zero as an integer is the empty string 0x80, so the byte 00 counts as a number with a leading
  // zero.
  EXPECT_EQ(Msg(Dec("00", &u)), "rlp: non-canonical integer (leading zero bytes) for uint64_t");
  EXPECT_EQ(Msg(Dec("8105", &u)), "rlp: non-canonical size information for uint64_t");
  EXPECT_EQ(Msg(Dec("8105", &s)), "rlp: non-canonical size information for std::string");
  EXPECT_EQ(Msg(Dec("c0", &u)), "rlp: expected input string or byte for uint64_t");
  EXPECT_EQ(Msg(Dec("80", &l)), "rlp: expected input list for std::vector<uint64_t>");
  EXPECT_EQ(Msg(Dec("89010203040506070809", &u)), "rlp: input string too long for uint64_t");
  // The size limit follows the target's width: two bytes do not fit the 8 bits of a uint8_t, even
  // though the stream could read them as a wider integer.
  EXPECT_EQ(Msg(Dec("820102", &u8)), "rlp: input string too long for uint8_t");
  EXPECT_EQ(Msg(Dec("02", &b)), "rlp: invalid boolean value: 2");
  // The second field meets the end of the list, and that EOL is turned into an error about the
  // record, without a path to the field.
  EXPECT_EQ(Msg(Dec("c101", &two)), "rlp: too few elements for Two");
  // Both fields decode; the surplus 03 is noticed when the list is closed.
  EXPECT_EQ(Msg(Dec("c3010203", &two)), "rlp: input list has too many elements for Two");
  EXPECT_EQ(Msg(Dec("c20102", &a3)),
            "rlp: input list has too few elements for std::array<uint64_t, 3>");
  EXPECT_EQ(Msg(Dec("c20102", &a1)),
            "rlp: input list has too many elements for std::array<uint64_t, 1>");
  // A list whose first element claims more than the list holds.
  EXPECT_EQ(Dec("c38501020304", &l), ErrElemTooLarge);
  // End of input inside a value is not wrapped.
  std::vector<uint8_t> c3 = Hex("c3");
  BytesReader cut(c3);
  // The limit of 10 lets the three-byte list header pass the size check, so the missing bytes are
  // found when the first element is read.
  Stream st(cut, 10);
  EXPECT_EQ(st.Decode(&l), ErrUnexpectedEOF);
}

TEST(DecodeTest, Scalars) {
  uint64_t u = 9;
  // The empty string is zero; u starts at 9 to show that it is really overwritten.
  EXPECT_FALSE(Dec("80", &u));
  EXPECT_EQ(u, 0u);
  EXPECT_FALSE(Dec("88ffffffffffffffff", &u));
  EXPECT_EQ(u, UINT64_MAX);
  uint32_t u32;
  EXPECT_FALSE(Dec("8401020304", &u32));
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_EQ(Msg(Dec("850102030405", &u32)), "rlp: input string too long for uint32_t");
  bool b = true;
  EXPECT_FALSE(Dec("80", &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(Dec("01", &b));
  EXPECT_TRUE(b);
  std::string s;
  EXPECT_FALSE(Dec("05", &s));
  EXPECT_EQ(s, "\x05");
  EXPECT_FALSE(Dec("83646f67", &s));
  EXPECT_EQ(s, "dog");
  std::vector<uint8_t> bytes;
  // 0x80 is not below 0x80, so it needs the header 0x81; a smaller byte must stand alone.
  EXPECT_FALSE(Dec("8180", &bytes));
  EXPECT_EQ(bytes, Hex("80"));
  // Leading zeros are a rule for integers only: as a byte string, 00 is one valid byte.
  EXPECT_FALSE(Dec("00", &bytes));
  EXPECT_EQ(bytes, Hex("00"));
  RawValue raw;
  // A RawValue keeps the encoding with its header, not just the content.
  EXPECT_FALSE(Dec("c3c20102", &raw));
  EXPECT_EQ(raw, RawValue(Hex("c3c20102")));
  EXPECT_FALSE(Dec("8105", &raw));  // copied whole: no single-byte rule
  EXPECT_EQ(raw, RawValue(Hex("8105")));
}

TEST(DecodeTest, ByteArrays) {
  std::array<uint8_t, 4> a4{};
  EXPECT_FALSE(Dec("8401020304", &a4));
  EXPECT_EQ(a4, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(Msg(Dec("83010203", &a4)), "rlp: input string too short for std::array<uint8_t, 4>");
  EXPECT_EQ(Msg(Dec("850102030405", &a4)), "rlp: input string too long for std::array<uint8_t, 4>");
  // A lone byte below 0x80 is a string of length one, hence too short rather than of the wrong
  // kind.
  EXPECT_EQ(Msg(Dec("05", &a4)), "rlp: input string too short for std::array<uint8_t, 4>");
  EXPECT_EQ(Msg(Dec("c0", &a4)), "rlp: expected input string or byte for std::array<uint8_t, 4>");
  std::array<uint8_t, 0> a0;
  EXPECT_EQ(Msg(Dec("05", &a0)), "rlp: input string too long for std::array<uint8_t, 0>");
  EXPECT_FALSE(Dec("80", &a0));

  std::vector<std::array<uint8_t, 1>> ones;
  EXPECT_FALSE(Dec("c2007f", &ones));  // the single-byte form, 0x00 included
  ASSERT_EQ(ones.size(), 2u);
  EXPECT_EQ(ones[0][0], 0x00);
  EXPECT_EQ(ones[1][0], 0x7f);
  std::array<uint8_t, 1> one;
  EXPECT_EQ(Msg(Dec("8105", &one)),
            "rlp: non-canonical size information for std::array<uint8_t, 1>");
  EXPECT_FALSE(Dec("8180", &one));
  EXPECT_EQ(one[0], 0x80);

  Word w{};
  EXPECT_FALSE(Dec("84deadbeef", &w));
  EXPECT_EQ(w.b[0], 0xde);
  EXPECT_EQ(w.b[3], 0xef);
}

TEST(DecodeTest, ListsAndArrays) {
  // Starts with old elements so that the empty list has to clear them.
  std::vector<uint64_t> l{7, 7, 7, 7, 7};
  EXPECT_FALSE(Dec("c0", &l));
  EXPECT_TRUE(l.empty());
  EXPECT_FALSE(Dec("c3010203", &l));
  EXPECT_EQ(l, (std::vector<uint64_t>{1, 2, 3}));
  l = {9, 9, 9, 9, 9};
  EXPECT_FALSE(Dec("c20102", &l));  // over the old elements, extras dropped
  EXPECT_EQ(l, (std::vector<uint64_t>{1, 2}));
  std::array<uint64_t, 3> a3;
  EXPECT_FALSE(Dec("c3010203", &a3));
  EXPECT_EQ(a3, (std::array<uint64_t, 3>{1, 2, 3}));
  std::vector<std::vector<uint64_t>> ll;
  // Closing the inner empty list must leave the stream at c20102, the next element of the outer
  // one.
  EXPECT_FALSE(Dec("c4c0c20102", &ll));
  ASSERT_EQ(ll.size(), 2u);
  EXPECT_TRUE(ll[0].empty());
  EXPECT_EQ(ll[1], (std::vector<uint64_t>{1, 2}));
}

TEST(DecodeTest, NilKinds) {
  Nils n;
  // A pointee set beforehand shows that an empty value resets the pointer instead of leaving it
  // alone.
  n.List = std::make_unique<uint64_t>(1);
  EXPECT_FALSE(Dec("c3c080c0", &n));
  EXPECT_EQ(n.List, nullptr);
  EXPECT_EQ(n.Str, nullptr);
  EXPECT_FALSE(n.Rec.has_value());

  Nils m;
  // Values that are not empty pass the nil check and are decoded into a new pointee.
  ASSERT_FALSE(Dec("c50507c20102", &m));
  EXPECT_EQ(*m.List, 5u);
  EXPECT_EQ(*m.Str, 7u);
  EXPECT_EQ(m.Rec->B, 2u);

  Nils w;
  // Fields are decoded in order, so List fails first here; in the next case List accepts c0 and
  // Str is the one to fail.
  EXPECT_EQ(Msg(Dec("c3808080", &w)),
            "rlp: wrong kind of empty value (got String, want List) for "
            "std::unique_ptr<uint64_t>, decoding into (Nils).List");
  EXPECT_EQ(Msg(Dec("c3c0c0c0", &w)),
            "rlp: wrong kind of empty value (got List, want String) for "
            "std::unique_ptr<uint64_t>, decoding into (Nils).Str");

  // Without a nil option the pointee is always decoded.
  std::unique_ptr<uint64_t> p;
  EXPECT_FALSE(Dec("80", &p));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0u);
  std::unique_ptr<Two> pr;
  EXPECT_EQ(Msg(Dec("c0", &pr)), "rlp: too few elements for Two");
  EXPECT_EQ(pr, nullptr);  // a failed new pointee is not stored
}

TEST(DecodeTest, Tail) {
  Tail t;
  ASSERT_FALSE(Dec("c3010203", &t));
  EXPECT_EQ(t.A, 1u);
  EXPECT_EQ(t.Rest, (std::vector<uint64_t>{2, 3}));
  // t still holds Rest = {2, 3}; the tail meets the end of the list at index 0 and drops both.
  ASSERT_FALSE(Dec("c101", &t));
  EXPECT_EQ(t.A, 1u);
  EXPECT_TRUE(t.Rest.empty());
  // The index counts from the start of the tail: the bad 00 is the fourth element of the record
  // but Rest[2].
  EXPECT_EQ(Msg(Dec("c401020300", &t)),
            "rlp: non-canonical integer (leading zero bytes) for uint64_t, decoding into "
            "(Tail).Rest[2]");
}

TEST(DecodeTest, AnyValueHolder) {
  Item it;
  ASSERT_FALSE(Dec("c201c0", &it));
  ASSERT_TRUE(it.IsList());
  ASSERT_EQ(it.list().size(), 2u);
  EXPECT_EQ(it.list()[0].bytes(), Hex("01"));
  EXPECT_TRUE(it.list()[1].IsList());
  EXPECT_TRUE(it.list()[1].list().empty());
  // An empty holder encodes as 0xC0 and comes back as an empty list.
  Item back;
  // The temporary encoding lives until the full expression ends, so the span that DecodeBytes
  // reads stays valid.
  ASSERT_FALSE(DecodeBytes(EncodeToBytes(Item()).first, &back));
  EXPECT_TRUE(back.IsList());
  EXPECT_EQ(Dec("c28105", &it), ErrCanonSize);  // unwrapped, as the stream gives it
}

TEST(DecodeTest, BigIntegers) {
  BigInt v(5);
  EXPECT_FALSE(Dec("80", &v));
  EXPECT_TRUE(v.IsZero());
  EXPECT_FALSE(Dec("820100", &v));
  EXPECT_EQ(v, BigInt(256));
  EXPECT_FALSE(Dec("7f", &v));
  EXPECT_EQ(v, BigInt(127));
  // The leading zero is detected before v is written, both in the fast path and in the general
  // decoder.
  EXPECT_EQ(Msg(Dec("820001", &v)), "rlp: non-canonical integer (leading zero bytes) for BigInt");
  EXPECT_EQ(v, BigInt(127));  // keeps its former value
  EXPECT_EQ(Msg(Dec("00", &v)), "rlp: non-canonical integer (leading zero bytes) for BigInt");
  EXPECT_EQ(Msg(Dec("8105", &v)), "rlp: non-canonical size information for BigInt");
  std::vector<uint8_t> forty(40, 0xff);
  // 0xa8 is 0x80 + 40, the short form, which reaches up to 55 bytes.
  forty.insert(forty.begin(), 0xa8);
  ASSERT_FALSE(DecodeBytes(forty, &v));
  EXPECT_EQ(v.BitLen(), 320u);
  std::vector<uint8_t> long_in(201, 0x11);  // past the stack buffer
  // Past 55 bytes the long form is needed: 0xb8 says that one length byte follows, here 201.
  long_in.insert(long_in.begin(), {0xb8, 201});
  ASSERT_FALSE(DecodeBytes(long_in, &v));
  // The top byte 0x11 has three leading zero bits, giving 1608 - 3 = 1605.
  EXPECT_EQ(v.BitLen(), 201u * 8 - 3);

  std::unique_ptr<BigInt> p;
  EXPECT_FALSE(Dec("80", &p));  // never null
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsZero());
  std::optional<BigInt> o;
  EXPECT_FALSE(Dec("8203e8", &o));
  EXPECT_EQ(*o, BigInt(1000));
}

TEST(DecodeTest, RecursiveRecordRoundTrip) {
  // Node 6 follows a sibling with children of its own, so decoding must return to the outer Kids
  // list correctly.
  Tree t{1, {{2, {}}, {3, {{4, {}}, {5, {}}}}, {6, {}}}};
  auto [b, err] = EncodeToBytes(t);
  ASSERT_FALSE(err);
  Tree back;
  ASSERT_FALSE(DecodeBytes(b, &back));
  EXPECT_EQ(back, t);
  Tree leaf;
  ASSERT_FALSE(Dec("c201c0", &leaf));
  EXPECT_EQ(leaf, (Tree{1, {}}));
}

// depth nested lists, the innermost empty. With a prefix, every second list
// from the outermost holds the prefix before the next list.
std::vector<uint8_t> Nested(size_t depth, std::vector<uint8_t> prefix = {}) {
  // Built inside out as a list of headers, so a deep input costs linear time.
  std::vector<std::vector<uint8_t>> heads;
  // Size of everything inside the next header to be built.
  uint64_t total = 1;  // the innermost 0xC0
  for (size_t i = 1; i < depth; ++i) {
    // The parity is counted from the outermost list (i = depth - 1), which thus takes the prefix
    // whatever the depth.
    bool with_prefix = (depth - 1 - i) % 2 == 0;
    uint64_t payload = (with_prefix ? prefix.size() : 0) + total;
    uint8_t head[9];
    std::vector<uint8_t> h(head, head + PutHead(head, 0xC0, 0xF7, payload));
    if (with_prefix) h.insert(h.end(), prefix.begin(), prefix.end());
    // h already includes the prefix, which payload has counted, so only the header's length is
    // added.
    total = payload + (h.size() - (with_prefix ? prefix.size() : 0));
    heads.push_back(std::move(h));
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  // The innermost header was stored first, so the output runs backwards through heads.
  for (auto it = heads.rbegin(); it != heads.rend(); ++it)
    out.insert(out.end(), it->begin(), it->end());
  out.push_back(0xC0);
  return out;
}

TEST(DecodeTest, NestingDepthIsBounded) {
  // kMaxDecodeDepth lists decode; one more level is refused instead of
  // recursing without bound on a hostile input of nested list headers.
  Item it;
  // The bound is checked before a list is opened, so exactly kMaxDecodeDepth lists may be open at
  // once.
  EXPECT_FALSE(DecodeBytes(Nested(kMaxDecodeDepth), &it));
  EXPECT_EQ(DecodeBytes(Nested(kMaxDecodeDepth + 1), &it), ErrTooDeep);
  EXPECT_EQ(DecodeBytes(Nested(500000), &it), ErrTooDeep);
  // A recursive record: [0, [[0, [...]]]] adds two lists per level.
  Tree t;
  // The input is c880c6c580c3c280c0, three records of V = 0. The depth must be even for the
  // innermost list to be a Kids list.
  ASSERT_FALSE(DecodeBytes(Nested(6, {0x80}), &t));
  EXPECT_EQ(t, (Tree{0, {Tree{0, {Tree{0, {}}}}}}));
  std::vector<uint8_t> tree = Nested(400000, {0x80});
  Error err = DecodeBytes(tree, &t);
  EXPECT_TRUE(Is(err, ErrTooDeep)) << err.Message();
}

TEST(DecodeTest, FailureLeavesPartialData) {
  Two two{0, 0};
  // A takes 01, then B fails on 00 as a leading zero; A is not rolled back.
  EXPECT_TRUE(Dec("c20100", &two));
  EXPECT_EQ(two.A, 1u);
  std::vector<uint64_t> l;
  // Elements are dropped at a normal end of list, not on an error, so l also keeps the slot of the
  // failed third element.
  EXPECT_TRUE(Dec("c3010200", &l));
  EXPECT_EQ(l[0], 1u);
  EXPECT_EQ(l[1], 2u);
}

}  // namespace dectest
}  // namespace state::rlp
