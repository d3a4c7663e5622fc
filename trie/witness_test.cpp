// The serialised form of witnesses byte for byte, its statistics, and the
// reader's stops and errors.
#include "trie/witness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace state::trie {
namespace {

namespace cbor = common::cbor;
using Bytes = std::vector<uint8_t>;

// One finished write: the serialised bytes and the statistics that the same write returned, so a
// test can check both against each other.
struct Written {
  Bytes bytes;
  BlockWitnessStats stats;
};

// Serialises the operators through a real Witness, so the bytes begin with the version byte. A
// failed write is reported by EXPECT and the helper still returns, because ASSERT cannot be used
// in a function with a result.
Written Write(std::vector<WitnessOperator> ops) {
  Witness w;
  w.Operators = std::move(ops);
  Written out;
  common::io::VectorWriter writer(out.bytes);
  auto [stats, err] = w.WriteTo(writer);
  EXPECT_FALSE(err) << err.Message();
  out.stats = stats;
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Thirty-two consecutive byte values from first upwards, so a shifted or cut hash compares
// unequal; Hash32(0xa0) runs from a0 to bf.
common::Hash Hash32(uint8_t first) {
  common::Hash h;
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(first + i);
  return h;
}

// Expected column sizes. The tables fill it by position, so the field order is part of every
// expectation below.
struct Columns {
  uint64_t structure, keys, values, codes, hashes;
};

// Checks each column and also that the total is their sum, so a byte counted twice or in no column
// shows up.
void ExpectColumns(const BlockWitnessStats& s, Columns c) {
  EXPECT_EQ(s.StructureSize(), c.structure);
  EXPECT_EQ(s.LeafKeysSize(), c.keys);
  EXPECT_EQ(s.LeafValuesSize(), c.values);
  EXPECT_EQ(s.CodesSize(), c.codes);
  EXPECT_EQ(s.HashesSize(), c.hashes);
  EXPECT_EQ(s.BlockWitnessSize(), c.structure + c.keys + c.values + c.codes + c.hashes);
}

TEST(Witness, OperatorBytesAndColumns) {
  const common::Hash h = Hash32(0xa0);
  // Traced example, nonce 5 and balance 256: opcode 05, packed key 42 03 50, flags 0c (4 + 8),
  // nonce 05, balance 42 01 00. Version and opcode make structure 2, the key 3, and flags, nonce
  // and balance 1 + 1 + 3 = 5. The key's 03 marks an odd nibble count with a terminator; {1, 2}
  // has 00 there, and a key of one element is a single byte.
  struct Case {
    std::string name;
    WitnessOperator op;
    Bytes want;  // after the version byte
    Columns cols;  // the version byte included
  } cases[] = {
      {"mask 0x0003", OperatorBranch{0x0003}, {0x02, 0x03}, {3, 0, 0, 0, 0}},
      {"mask 0x8001", OperatorBranch{0x8001}, {0x02, 0x19, 0x80, 0x01}, {5, 0, 0, 0, 0}},
      {"hash", OperatorHash{h}, Cat({{0x03}, h.Bytes()}), {2, 0, 0, 0, 32}},
      {"leaf with two-nibble key", OperatorLeafValue{{1, 2}, Bytes{0xaa}},
       {0x00, 0x42, 0x00, 0x12, 0x41, 0xaa}, {2, 3, 2, 0, 0}},
      {"leaf with absent value", OperatorLeafValue{{1, 2, 3, 16}, std::nullopt},
       {0x00, 0x43, 0x03, 0x12, 0x30, 0xf6}, {2, 4, 1, 0, 0}},
      {"leaf with empty value", OperatorLeafValue{{}, Bytes{}}, {0x00, 0x40, 0x40}, {2, 1, 1, 0, 0}},
      {"extension", OperatorExtension{{7}}, {0x01, 0x41, 0x07}, {2, 2, 0, 0, 0}},
      {"lone terminator key", OperatorExtension{{16}}, {0x01, 0x41, 0x10}, {2, 2, 0, 0, 0}},
      {"code", OperatorCode{{0x60, 0x00}}, {0x04, 0x42, 0x60, 0x00}, {2, 0, 0, 3, 0}},
      {"account nonce 5 balance 256",
       OperatorLeafAccount{{5, 16}, 5, common::math::BigInt(256), false, false},
       {0x05, 0x42, 0x03, 0x50, 0x0c, 0x05, 0x42, 0x01, 0x00}, {2, 3, 5, 0, 0}},
      {"account with nothing set", OperatorLeafAccount{{5, 16}, 0, common::math::BigInt(0), false, false},
       {0x05, 0x42, 0x03, 0x50, 0x00}, {2, 3, 1, 0, 0}},
      {"account with code and storage",
       OperatorLeafAccount{{}, 0, common::math::BigInt(0), true, true}, {0x05, 0x40, 0x03},
       {2, 1, 1, 0, 0}},
      {"empty root", OperatorEmptyRoot{}, {0x06}, {2, 0, 0, 0, 0}},
  };
  // Each operator is written alone, compared with its literal bytes, then read back. The literal
  // comparison matters: a writer and reader that changed together would still pass the round trip.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w = Write({c.op});
    EXPECT_EQ(w.bytes, Cat({{0x01}, c.want}));
    ExpectColumns(w.stats, c.cols);
    common::io::SpanReader r(w.bytes);
    auto [back, err] = NewWitnessFromReader(r, false);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(back.Operators.size(), 1u);
    // Full equality also keeps an absent leaf value (f6) apart from an empty one (40), which must
    // not merge on the way back.
    EXPECT_EQ(back.Operators[0], c.op);
  }
}

// A witness without operators is still valid: the version byte alone, counted as structure. Input
// ending right after it is a normal end, whereas input without it is an error.
TEST(Witness, EmptyWitnessIsOneByte) {
  Written w = Write({});
  EXPECT_EQ(w.bytes, Bytes{0x01});
  ExpectColumns(w.stats, {1, 0, 0, 0, 0});
  common::io::SpanReader r(w.bytes);
  auto [back, err] = NewWitnessFromReader(r, false);
  EXPECT_FALSE(err);
  EXPECT_EQ(back.Header.Version, WitnessVersion);
  EXPECT_TRUE(back.Operators.empty());
}

// Flag 8 is set because the balance is not zero, and 42 01 00 holds the magnitude 256, so -256
// reads back as 256.
TEST(Witness, NegativeBalanceIsWrittenAsItsMagnitude) {
  Written w = Write({OperatorLeafAccount{{}, 0, common::math::BigInt(-256), false, false}});
  EXPECT_EQ(w.bytes, (Bytes{0x01, 0x05, 0x40, 0x08, 0x42, 0x01, 0x00}));
  common::io::SpanReader r(w.bytes);
  auto [back, err] = NewWitnessFromReader(r, false);
  ASSERT_FALSE(err);
  EXPECT_EQ(std::get<OperatorLeafAccount>(back.Operators[0]).Balance, common::math::BigInt(256));
}

TEST(Witness, UnusedAccountFlagBitsAreIgnored) {
  // The flag byte is 0xf5: bit 1 gives HasCode, bit 4 announces the nonce 07, bits 2 and 8 are
  // clear, and the upper four bits must change nothing.
  const Bytes in = {0x01, 0x05, 0x40, 0xf1 | 0x04, 0x07};
  common::io::SpanReader r(in);
  auto [w, err] = NewWitnessFromReader(r, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(w.Operators[0], WitnessOperator(OperatorLeafAccount{{}, 7, {}, true, false}));
}

TEST(Witness, ReadingErrors) {
  // A valid version and hash opcode with only 5 of the 32 bytes; the error reports how many
  // arrived, while no bytes at all gives a plain EOF.
  const Bytes hash5 = {0x01, 0x03, 1, 2, 3, 4, 5};
  // The texts are compared whole. Raw single bytes (version, opcode, account flags) run out as
  // "EOF", CBOR fields as "cbor: unexpected end of input", and opcodes are printed in hexadecimal.
  // The 32-bit overflow case encodes 2^32, the first mask value that does not fit.
  struct Case {
    std::string name;
    Bytes in;
    std::string want;
  } cases[] = {
      {"empty input", {}, "EOF"},
      {"version 2", {0x02}, "unexpected witness version: expected 1, got 2"},
      {"opcode 7", {0x01, 0x07}, "unexpected opcode while reading witness: 7"},
      {"opcode 0xbc", {0x01, 0x06, 0xbc}, "unexpected opcode while reading witness: bc"},
      {"hash cut to 5 bytes", hash5,
       "error while reading hash from input. expected to read 32 bytes, read only 5"},
      {"hash with nothing left", {0x01, 0x03}, "EOF"},
      {"leaf without value", {0x01, 0x00, 0x40}, "cbor: unexpected end of input"},
      {"branch mask is a byte string", {0x01, 0x02, 0x41, 0x00},
       "cbor: cannot decode byte string into an unsigned integer"},
      {"branch mask over 32 bits", {0x01, 0x02, 0x1b, 0, 0, 0, 1, 0, 0, 0, 0},
       "cbor: 4294967296 overflows a 32-bit unsigned integer"},
      {"key is an integer", {0x01, 0x01, 0x05}, "cbor: cannot decode positive integer into a byte string"},
      {"account without flags", {0x01, 0x05, 0x40}, "EOF"},
      {"account nonce missing", {0x01, 0x05, 0x40, 0x04}, "cbor: unexpected end of input"},
      {"code of indefinite length", {0x01, 0x04, 0x5f, 0xff},
       "cbor: indefinite length is not allowed for byte string"},
      {"code length beyond the input", {0x01, 0x04, 0x5a, 0x7f, 0xff, 0xff, 0xff, 0x00},
       "cbor: unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::io::SpanReader r(c.in);
    auto [w, err] = NewWitnessFromReader(r, false);
    EXPECT_EQ(err.Message(), c.want);
    // No partial witness comes back with an error: the 0xbc case has already read an empty root
    // (06), and the list must still be empty.
    EXPECT_TRUE(w.Operators.empty());
  }
}

// A reader that gives no byte and no error, and one that gives at most two
// bytes per read, as a pipe may.
class Slow final : public common::io::Reader {
 public:
  // step is the most bytes one Read gives; 0 makes a reader that yields neither bytes nor an
  // error.
  Slow(Bytes in, size_t step) : in_(std::move(in)), step_(step) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    // At the end of the data a step of 0 stays silent, while any other step reports EOF as an
    // ordinary reader does.
    if (pos_ == in_.size()) return {0, step_ == 0 ? Error() : Error(common::io::ErrEOF)};
    // The smallest of the space offered, the step and what is left, so the copy stays within both
    // buffers.
    size_t n = std::min({out.size(), step_, in_.size() - pos_});
    std::copy_n(in_.begin() + pos_, n, out.begin());
    pos_ += n;
    return {n, Error()};
  }

 private:
  Bytes in_;
  size_t step_;
  size_t pos_ = 0;
};

TEST(Witness, ReadersThatGiveLittle) {
  Slow none({}, 0);
  // Zero bytes without an error must become an error of its own; waiting for progress here would
  // loop forever.
  EXPECT_EQ(NewWitnessFromReader(none, false).second.Message(), "could not read a byte from a reader");

  const common::Hash h = Hash32(1);
  // The 32-byte hash and the 40-byte value each need many two-byte reads, so a short read must be
  // continued and not taken for the end of input.
  Written w = Write({OperatorHash{h}, OperatorLeafValue{{1, 2, 3}, Bytes(40, 9)}});
  Slow slow(w.bytes, 2);
  auto [back, err] = NewWitnessFromReader(slow, false);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(back.Operators.size(), 2u);
  EXPECT_EQ(std::get<OperatorHash>(back.Operators[0]).Hash, h);
}

TEST(Witness, ReadingStopsAfterTheSeparator) {
  Written a = Write({OperatorBranch{3}, OperatorEmptyRoot{}});
  Written b = Write({OperatorCode{{1, 2, 3}}});
  // Two complete witnesses with one 0xBB between them; each part keeps its own version byte.
  const Bytes record = Cat({a.bytes, {OpNewTrie}, b.bytes});
  common::io::SpanReader r(record);
  auto [w1, e1] = NewWitnessFromReader(r, false);
  ASSERT_FALSE(e1);
  EXPECT_EQ(w1.Operators.size(), 2u);
  EXPECT_EQ(r.Remaining(), b.bytes.size());  // B's version byte is still there
  auto [w2, e2] = NewWitnessFromReader(r, false);
  ASSERT_FALSE(e2);
  EXPECT_EQ(w2.Operators, (std::vector<WitnessOperator>{OperatorCode{{1, 2, 3}}}));
  // With the record used up there is no version byte to read, so a third call gives EOF, which
  // tells the end of the record from an empty witness.
  EXPECT_EQ(NewWitnessFromReader(r, false).second.Message(), "EOF");
}

TEST(Witness, TracePrintsEveryOperatorAndTheEnd) {
  Written w = Write({OperatorBranch{6}, OperatorLeafValue{{1, 16}, std::nullopt}});
  common::io::SpanReader r(w.bytes);
  testing::internal::CaptureStdout();
  auto [back, err] = NewWitnessFromReader(r, true);
  // Captured output is collected before the assertion, since a failing ASSERT returns and would
  // leave the capture running for later tests.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err);
  EXPECT_EQ(out,
            "read op trie.OperatorBranch -> {Mask:6}\n"
            "read op trie.OperatorLeafValue -> {Key:[1 16] Value:<nil>}\n"
            "end of read ***** \n");
}

// A destination that takes `room` bytes and then fails, reporting the part
// of the last write it took.
class Full final : public common::io::Writer {
 public:
  explicit Full(size_t room) : room_(room) {}
  // Takes what fits and reports that count together with the error, so a caller can account for a
  // partly accepted write.
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    const size_t n = std::min(room_, b.size());
    room_ -= n;
    got.insert(got.end(), b.begin(), b.begin() + n);
    if (n < b.size()) return {n, kErrFull};
    return {n, Error()};
  }
  // A single shared constant, so tests can recognise this very error with errors::Is after it has
  // passed through the writer.
  static constexpr common::errors::FixedError kErrFull{"disk full"};
  Bytes got;

 private:
  size_t room_;
};

// The joined form is exactly the separated stream the reader takes apart;
// a destination that fails ends it with its error.
TEST(Witness, WriteWitnessesSeparatesWithOpNewTrie) {
  Written a = Write({OperatorBranch{3}, OperatorEmptyRoot{}});
  Written b = Write({OperatorCode{{1, 2, 3}}});
  std::vector<Witness> ws(2);
  ws[0].Operators = {OperatorBranch{3}, OperatorEmptyRoot{}};
  ws[1].Operators = {OperatorCode{{1, 2, 3}}};
  Bytes joined;
  common::io::VectorWriter out(joined);
  ASSERT_FALSE(WriteWitnesses(ws, out));
  EXPECT_EQ(joined, Cat({a.bytes, {OpNewTrie}, b.bytes}));
  Bytes one;
  common::io::VectorWriter single(one);
  ASSERT_FALSE(WriteWitnesses(std::span(ws).first(1), single));
  EXPECT_EQ(one, a.bytes);  // no separator after the last
  // The room is exactly the first witness, 01 02 03 06, so the next byte, the separator, is the
  // first one refused.
  Full full(a.bytes.size());
  EXPECT_TRUE(common::errors::Is(WriteWitnesses(ws, full), Full::kErrFull));
}

TEST(Witness, WriterFailureEndsWritingAndPartialBytesAreCounted) {
  Witness w;
  w.Operators = {OperatorHash{Hash32(0)}, OperatorLeafValue{{1, 2}, Bytes{5}}};
  // Ten bytes hold the version, the opcode and 8 of the 32 hash bytes, so the failure falls inside
  // the first operator.
  Full full(10);
  auto [stats, err] = w.WriteTo(full);
  EXPECT_TRUE(common::errors::Is(err, Full::kErrFull));
  EXPECT_EQ(stats.BlockWitnessSize(), 0u);  // no statistics on failure
  EXPECT_EQ(full.got.size(), 10u);

  // The marshaller itself counts the bytes the destination took.
  Full part(4);
  OperatorMarshaller m(part);
  // Used directly, the marshaller writes no version byte. The opcode takes 1 of the 4 bytes; the
  // code item is 9 bytes (head and 8 of content), of which 3 fit, hence structure 1 and codes 3.
  ASSERT_FALSE(m.WriteOpCode(OpCode));
  EXPECT_TRUE(m.WriteCode(Bytes(8, 1)));
  EXPECT_EQ(m.GetStats().StructureSize(), 1u);
  EXPECT_EQ(m.GetStats().CodesSize(), 3u);
  EXPECT_EQ(m.GetStats().BlockWitnessSize(), 4u);
}

TEST(Witness, ColumnNames) {
  EXPECT_EQ(ColumnName(StatsColumn::kStructure), "structure");
  EXPECT_EQ(ColumnName(StatsColumn::kLeafKeys), "leaf_keys");
  EXPECT_EQ(ColumnName(StatsColumn::kLeafValues), "leaf_values");
  EXPECT_EQ(ColumnName(StatsColumn::kCodes), "codes");
  EXPECT_EQ(ColumnName(StatsColumn::kHashes), "hashes");
}

}  // namespace
}  // namespace state::trie
