/*
 * Checks records from three sides: decoding bytes, changing entries, and signing. Expected
 * encodings are built by hand with the helpers of record_testing.h, and decoded records are also
 * compared with StreamParse, an independent reader, on fixed cases and on randomly damaged input.
 * TestScheme stands in for a real identity scheme, so signing needs no keys: it looks only at the
 * first two signature bytes. An Error converts to true when it holds an error, so ASSERT_FALSE
 * around a call means that the call succeeded.
 */
#include "p2p/enr/record.h"

#include <gtest/gtest.h>

#include <random>

#include "p2p/enr/record_testing.h"

namespace state::p2p::enr {
namespace {

using testing::Bytes;
using testing::List;
using testing::Str;
using testing::Uint;

// Meant for signed records: an unsigned one has no encoding to give and fails the expectation
// here.
Bytes Encode(const Record& r) {
  auto [b, err] = rlp::EncodeToBytes(r);
  EXPECT_FALSE(err) << err.Message();
  return b;
}

std::vector<std::string> Keys(const Record& r) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : testing::Pairs(r)) keys.push_back(k);
  return keys;
}

// Accepts the signature "ok" (and "ok" followed by anything), and derives the
// address from the "addr" entry.
class TestScheme final : public IdentityScheme {
 public:
  NodeAddress NodeAddr(const Record& r) const override {
    Bytes a;
    // A true result is a failed Load, so a record without a readable "addr" gives an empty
    // address. The temporary generic decodes into a.
    if (r.Load(generic<Bytes>{"addr", &a})) return NodeAddress();
    return NodeAddress(a);
  }
  Error Verify(const Record& r, std::span<const uint8_t> sig) const override {
    seen = r.Seq();
    if (sig.size() >= 2 && sig[0] == 'o' && sig[1] == 'k') return Error();
    return ErrInvalidSig;
  }
  mutable uint64_t seen = 0;
};

const Bytes kOK{'o', 'k'};

// A record holding ("id" "test"), ("udp" 30303) signed with "ok" and seq 5.
Bytes SignedExample() {
  return List({Str("ok"), Uint(5), Str("id"), Str("test"), Str("udp"), Uint(30303)});
}

TEST(DecodeRLP, Forms) {
  // [sig, seq, "k", <string>] with the value grown to make 300 bytes.
  auto sized = [](size_t value) {
    return List({Str(""), Uint(1), Str("k"), Str(std::string(value, 'x'))});
  };
  // Growing the value byte by byte finds the limit without hard-coding header sizes. It stops at
  // 291: a 3-byte list header, one byte each for signature, seq and key, a 3-byte value header and
  // 291 bytes make 300. The assertions confirm that the next step gives exactly 301.
  size_t at300 = 0;
  while (sized(at300).size() < 300) ++at300;
  ASSERT_EQ(sized(at300).size(), 300u);
  ASSERT_EQ(sized(at300 + 1).size(), 301u);
  struct Case {
    const char* name;
    Bytes input;
    const common::errors::FixedError* err;  // null: decodes
  } cases[] = {
      {"example", SignedExample(), nullptr},
      {"exactly 300 bytes", sized(at300), nullptr},
      {"301 bytes", sized(at300 + 1), &errTooBig},
      {"a long string is too big too", Str(std::string(400, 'x')), &errTooBig},
      {"signature and seq only", List({Str("s"), Uint(0)}), nullptr},
      {"empty signature", List({Str(""), Uint(0), Str("id"), Str("v4")}), nullptr},
      {"not sorted", List({Str(""), Uint(0), Str("ip"), Str("a"), Str("id"), Str("b")}),
       &errNotSorted},
      {"duplicate", List({Str(""), Uint(0), Str("id"), Str("a"), Str("id"), Str("b")}),
       &errDuplicateKey},
      {"prefix sorts first", List({Str(""), Uint(0), Str("ip"), Str("a"), Str("ip6"), Str("b")}),
       nullptr},
      {"incomplete pair", List({Str(""), Uint(0), Str("id")}), &errIncompletePair},
      {"value may be a list", List({Str(""), Uint(0), Str("k"), List({Uint(1), Uint(2)})}),
       nullptr},
      {"no elements", List({}), &rlp::EOL},
      {"no seq", List({Str("")}), &rlp::EOL},
      {"not a list", Str("abc"), &rlp::ErrExpectedList},
      {"signature a list", List({List({}), Uint(0)}), &rlp::ErrExpectedString},
      {"seq a list", List({Str(""), List({})}), &rlp::ErrExpectedString},
      {"seq with a leading zero", List({Str(""), Bytes{0x82, 0x00, 0x01}}), &rlp::ErrCanonInt},
      {"seq zero byte", List({Str(""), Bytes{0x00}}), &rlp::ErrCanonInt},
      {"seq above 64 bits", List({Str(""), Bytes{0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       &rlp::ErrUintOverflow},
      {"key a list", List({Str(""), Uint(0), List({}), Str("v")}), &rlp::ErrExpectedString},
      {"key a non-canonical byte", List({Str(""), Uint(0), Bytes{0x81, 'a'}, Str("v")}),
       &rlp::ErrCanonSize},
      {"value past the list", Bytes{0xc4, 0x80, 0x80, 'k', 0x85}, &rlp::ErrElemTooLarge},
      {"long size below 56", Bytes{0xc5, 0x80, 0x80, 'k', 0xb8, 0x01}, &rlp::ErrCanonSize},
      {"size bytes past the list", Bytes{0xc4, 0x80, 0x80, 'k', 0xb9}, &rlp::ErrElemTooLarge},
      {"empty input", Bytes{}, &rlp::ErrEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    // The earlier entry makes a partial update visible: after a failed decode it must still be
    // there, and the record must still be unsigned.
    r.Set(ID{"before"});
    Error err = rlp::DecodeBytes(c.input, &r);
    if (c.err) {
      EXPECT_EQ(err, *c.err) << err.Message();
      EXPECT_EQ(r.IdentityScheme(), "before");  // unchanged
      EXPECT_FALSE(r.Signature().has_value());
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Encode(r), c.input);  // written out byte for byte
    // The independent reader must find the same signature, number and pairs, so an error in the
    // in-place offsets shows up even where the bytes are copied out correctly.
    testing::Parsed want = testing::StreamParse(c.input);
    ASSERT_FALSE(want.err);
    EXPECT_EQ(r.Signature(), want.sig);
    EXPECT_EQ(r.Seq(), want.seq);
    EXPECT_EQ(testing::Pairs(r), want.pairs);
  }
  EXPECT_EQ(errTooBig.Message(), "record bigger than 300 bytes");
}

TEST(DecodeRLP, EmptySignatureIsPresent) {
  Record r;
  ASSERT_FALSE(rlp::DecodeBytes(List({Str(""), Uint(3)}), &r));
  // A signature of no bytes still counts as present, which is why the optional is tested before
  // its content.
  ASSERT_TRUE(r.Signature().has_value());
  EXPECT_TRUE(r.Signature()->empty());
  EXPECT_EQ(r.Seq(), 3u);
  EXPECT_TRUE(testing::Pairs(r).empty());
}

TEST(DecodeRLP, AgreesWithTheStreamOnDamagedRecords) {
  // Each run damages records differently; the seed is put in the trace so that a failing run can
  // be repeated by fixing it.
  uint32_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const Bytes base =
      List({Str("sig"), Uint(1000), Str("id"), Str("v4"), Str("ip"), Bytes{0x84, 127, 0, 0, 1},
            Str("k"), List({Str("nested"), Uint(7)}), Str("udp"), Uint(30303)});
  for (int n = 0; n < 20000; ++n) {
    Bytes b = base;
    // One to three edits per input, each overwriting a byte, flipping one bit, deleting a byte or
    // inserting one. Deletions and insertions also shift what follows, so the list and item sizes
    // no longer match their content.
    for (int m = 1 + static_cast<int>(rng() % 3); m > 0; --m) {
      size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0:
          b[at] = static_cast<uint8_t>(rng());
          break;
        case 1:
          b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          b.erase(b.begin() + static_cast<ptrdiff_t>(at));
          break;
        default:
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
          break;
      }
      // Keeps the size nonzero for the modulo that picks the next position, and leaves the parsers
      // at least one byte.
      if (b.empty()) b.push_back(0xc0);
    }
    Record r;
    rlp::BytesReader src(b);
    Error err = rlp::Decode(src, &r);
    testing::Parsed want = testing::StreamParse(b);
    // StreamParse knows no size limit, so there is no matching error to compare with.
    if (err == errTooBig) continue;
    // The two readers must agree on the very error, not just on failing, which ties the parser to
    // the order in which the stream reports faults.
    ASSERT_EQ(err, want.err) << "input " << testing::List({b}).size() << ": " << err.Message()
                             << " / " << want.err.Message();
    // Both failed with the same error, so there is no content to compare.
    if (err) continue;
    EXPECT_EQ(r.Signature(), want.sig);
    EXPECT_EQ(r.Seq(), want.seq);
    EXPECT_EQ(testing::Pairs(r), want.pairs);
  }
}

TEST(Set, KeepsPairsSortedAndOnce) {
  Record r;
  // The keys go in against their order, "udp" before "ip", so sorted output shows that Set finds
  // the place itself. The later UDP{1} must replace the first value and not add a second "udp".
  r.Set(UDP{30303});
  r.Set(IPv4{{127, 0, 0, 1}});
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"ip", "udp"}));
  r.Set(UDP{1});
  std::string first = "first";
  r.Set(generic<std::string>{"a", &first});
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"a", "ip", "udp"}));
  UDP udp;
  ASSERT_FALSE(r.Load(udp));
  EXPECT_EQ(udp.value, 1);
  EXPECT_EQ(r.Seq(), 0u);  // an unsigned record keeps its number
}

TEST(Set, OnASignedRecordRaisesSeqOnce) {
  Record r;
  ASSERT_FALSE(rlp::DecodeBytes(SignedExample(), &r));
  ASSERT_EQ(r.Seq(), 5u);
  // The first change takes seq from 5 to 6 and drops the signature; the second finds an unsigned
  // record and leaves 6. Several edits between two signatures thus cost one number.
  r.Set(TCP{1});
  EXPECT_EQ(r.Seq(), 6u);
  EXPECT_FALSE(r.Signature().has_value());
  EXPECT_EQ(rlp::EncodeToBytes(r).second, errEncodeUnsigned);
  r.Set(TCP{2});
  EXPECT_EQ(r.Seq(), 6u);
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"id", "tcp", "udp"}));
}

TEST(Record, CopiesKeepTheirContent) {
  Record a;
  a.Set(ID{"one"});
  // Both records share one pair block at this point. The replacement and the insertion that follow
  // must each leave b's block alone.
  Record b = a;
  a.Set(ID{"two"});
  a.Set(TCP{9});
  EXPECT_EQ(b.IdentityScheme(), "one");
  EXPECT_EQ(Keys(b), std::vector<std::string>{"id"});
  EXPECT_EQ(a.IdentityScheme(), "two");

  Record signedRec;
  ASSERT_FALSE(rlp::DecodeBytes(SignedExample(), &signedRec));
  Record copy = signedRec;
  // Dropping the signature is a change to this record only; the copy must still write the signed
  // bytes with seq 5.
  signedRec.SetSeq(9);
  EXPECT_EQ(Encode(copy), SignedExample());
  EXPECT_EQ(copy.Seq(), 5u);
}

TEST(SetSeq, DropsTheSignature) {
  Record r;
  ASSERT_FALSE(rlp::DecodeBytes(SignedExample(), &r));
  // The new number is lower than the old 5: SetSeq takes the number as given and does not insist
  // on an increase.
  r.SetSeq(2);
  EXPECT_EQ(r.Seq(), 2u);
  EXPECT_FALSE(r.Signature().has_value());
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"id", "udp"}));
}

TEST(Load, Errors) {
  Record r;
  std::string text = "not a number";
  // Storing a string under "tcp" gives a key that is found but a value that TCP can't decode. This
  // separates a decoding failure from a missing key, which carries errNotFound as its cause.
  r.Set(generic<std::string>{"tcp", &text});
  r.Set(UDP{5});
  TCP tcp;
  Error err = r.Load(tcp);
  ASSERT_TRUE(err);
  const KeyError* ke = err.As<KeyError>();
  ASSERT_NE(ke, nullptr);
  EXPECT_EQ(ke->Key, "tcp");
  EXPECT_EQ(err.Message(), "ENR key \"tcp\": " + ke->Err.Message());
  EXPECT_FALSE(common::errors::Is(err, errNotFound));

  IPv6 ip6;
  err = r.Load(ip6);
  EXPECT_EQ(err.Message(), "missing ENR key \"ip6\"");
  EXPECT_TRUE(common::errors::Is(err, errNotFound));
  ASSERT_NE(err.As<KeyError>(), nullptr);

  Record empty;
  EXPECT_EQ(empty.Load(tcp).Message(), "missing ENR key \"tcp\"");
  EXPECT_EQ(empty.IdentityScheme(), "");
  // The null variable is never reached, because the lookup fails before decoding starts. The
  // message must show the control byte 0x01 as the four characters \x01.
  generic<std::string> odd{"\x01key", nullptr};
  EXPECT_EQ(empty.Load(odd).Message(), "missing ENR key \"\\x01key\"");
}

TEST(SetSig, SignsOrLeavesTheRecordUnchanged) {
  TestScheme scheme;
  Record r;
  r.Set(ID{"test"});
  r.Set(UDP{30303});
  // The number has to be set before signing, since SetSeq would drop the signature again.
  r.SetSeq(5);
  ASSERT_FALSE(r.SetSig(&scheme, kOK));
  EXPECT_EQ(Encode(r), SignedExample());
  EXPECT_EQ(r.Signature(), kOK);
  EXPECT_FALSE(r.VerifySignature(scheme));

  // A refused signature and an oversized record leave it as it was.
  Bytes bad{'n', 'o'};
  EXPECT_EQ(r.SetSig(&scheme, bad), ErrInvalidSig);
  EXPECT_EQ(Encode(r), SignedExample());
  // The bytes start with "ok", so the scheme accepts them and only the size can cause the refusal:
  // 300 signature bytes already exceed the limit once a header is added.
  Bytes longSig(300, 'o');
  longSig[1] = 'k';
  EXPECT_EQ(r.SetSig(&scheme, longSig), errTooBig);
  EXPECT_EQ(Encode(r), SignedExample());

  // The largest record that fits, and one byte more.
  auto sign = [&](size_t value) {
    std::string v(value, 'x');
    Record e;
    e.Set(generic<std::string>{"k", &v});
    Error err = e.SetSig(&scheme, kOK);
    // Encode is called only after a successful signing, because it expects a signed record.
    return std::make_pair(err, err ? Bytes() : Encode(e));
  };
  // The search ends at 289: list header 3, signature 3, seq 1, key 1, value header 3 and 289 bytes
  // make 300.
  size_t fits = 0;
  while (!sign(fits + 1).first) ++fits;
  EXPECT_EQ(sign(fits).second.size(), 300u);
  EXPECT_EQ(sign(fits + 1).first, errTooBig);

  // Neither scheme nor signature: unsigned again.
  ASSERT_FALSE(r.SetSig(nullptr, std::nullopt));
  EXPECT_FALSE(r.Signature().has_value());
  EXPECT_EQ(r.Seq(), 5u);
  EXPECT_EQ(rlp::EncodeToBytes(r).second, errEncodeUnsigned);
}

TEST(SetSig, MismatchedCallsStopTheProcess) {
  TestScheme scheme;
  Record r;
  Bytes empty;
  // EXPECT_EXIT runs the call in a child process, so r is still usable for the second case. There
  // the span is empty but present, and must count as a signature.
  EXPECT_EXIT(r.SetSig(&scheme, std::nullopt), ::testing::ExitedWithCode(1),
              "enr: invalid call to SetSig with nil signature but non-nil scheme");
  EXPECT_EXIT(r.SetSig(nullptr, std::span<const uint8_t>(empty)), ::testing::ExitedWithCode(1),
              "enr: invalid call to SetSig with non-nil signature but nil scheme");
}

TEST(Set, AnEntryThatCannotBeEncodedStopsTheProcess) {
  Record r;
  // Three bytes are no valid address length. The text is a regular expression, so the escaped
  // question mark matches a literal one.
  EXPECT_EXIT(r.Set(IP{{1, 2, 3}}), ::testing::ExitedWithCode(1),
              "enr: can't encode ip6: invalid IP address: \\?010203");
}

TEST(AppendElements, IsTheSignedContent) {
  Record r;
  ASSERT_FALSE(rlp::DecodeBytes(SignedExample(), &r));
  std::vector<rlp::RawValue> el;
  r.AppendElements(el);
  // The elements begin with seq and leave out the signature "ok"; wrapped in a list they must
  // equal what EncodeContent writes directly.
  Bytes content = rlp::EncodeToBytes(el).first;
  EXPECT_EQ(content, List({Uint(5), Str("id"), Str("test"), Str("udp"), Uint(30303)}));
  struct Collect : rlp::Writer {
    Bytes out;
    std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
      // Appending every piece makes the result independent of how many writes EncodeContent uses.
      out.insert(out.end(), b.begin(), b.end());
      return {b.size(), Error()};
    }
  } w;
  ASSERT_FALSE(r.EncodeContent(w));
  EXPECT_EQ(w.out, content);

  // The same for an unsigned record built by Set.
  Record u;
  // Insertion order and signing state must not affect the content, so this record has to give the
  // same bytes as the decoded one.
  u.Set(UDP{30303});
  u.Set(ID{"test"});
  u.SetSeq(5);
  Collect w2;
  ASSERT_FALSE(u.EncodeContent(w2));
  EXPECT_EQ(w2.out, content);
  Collect w3;
  // A default record has no pair block at all; its content is still a list holding seq 0, the
  // bytes 0xc1 0x80.
  ASSERT_FALSE(Record().EncodeContent(w3));
  EXPECT_EQ(w3.out, List({Uint(0)}));
}

TEST(SchemeMap, PicksTheSchemeByID) {
  TestScheme scheme;
  SchemeMap m{{"test", &scheme}};
  EXPECT_EQ(m.Find("test"), &scheme);
  EXPECT_EQ(m.Find("v4"), nullptr);

  Record named;
  named.Set(ID{"test"});
  Bytes addr(32, 7);
  named.Set(generic<Bytes>{"addr", &addr});
  EXPECT_FALSE(m.Verify(named, kOK));
  EXPECT_EQ(m.Verify(named, Bytes{'n'}), ErrInvalidSig);
  NodeAddress got = m.NodeAddr(named);
  EXPECT_EQ(Bytes(got.bytes().begin(), got.bytes().end()), addr);

  Record other;
  other.Set(ID{"other"});
  other.Set(generic<Bytes>{"addr", &addr});
  Record none;
  none.Set(generic<Bytes>{"addr", &addr});
  // Both records carry an "addr" that TestScheme would turn into an address, and kOK is a
  // signature it would accept. The refusal and the empty address therefore show that no scheme was
  // consulted.
  for (const Record* r : {&other, &none}) {
    EXPECT_EQ(m.Verify(*r, kOK).Message(), "invalid signature on node record");
    EXPECT_TRUE(m.NodeAddr(*r).empty());
  }
}

}  // namespace
}  // namespace state::p2p::enr
