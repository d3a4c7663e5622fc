/*
 * Checks record splitting, quoting and error reports by running one table of inputs through
 * streams that cut them at different points. ReadAll drains a CsvReader into an Outcome, which the
 * tests compare with the records, error text and broken record they expect. Two small readers in
 * the last test play a stream that fails midway and one that never gives a byte.
 */
#include "cmd/state/chart/csv_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace state::cmd::state::chart {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Hands the input out in pieces of at most `piece` bytes, with a read that
// gives nothing before each piece, as slow streams may.
class PieceReader final : public common::io::Reader {
 public:
  // Only a view of the input is kept, so the string behind it must outlive the reader.
  PieceReader(std::string_view in, size_t piece) : in_(in), piece_(piece) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    if (pos_ == in_.size()) return {0, common::io::ErrEOF};
    // The flag flips on each call before the end, so calls alternate between nothing and a piece,
    // starting with nothing.
    if ((idle_ = !idle_)) return {0, Error()};
    const size_t n = std::min({out.size(), piece_, in_.size() - pos_});
    std::memcpy(out.data(), in_.data() + pos_, n);
    pos_ += n;
    return {n, Error()};
  }

 private:
  std::string_view in_;
  size_t piece_;
  size_t pos_ = 0;
  bool idle_ = false;
};

struct Outcome {
  Records records;
  std::string error;  // empty: the input ended
  std::vector<std::string> partial;
};

Outcome ReadAll(common::io::Reader& in) {
  CsvReader r(in);
  Outcome o;
  std::vector<std::string> rec;
  for (;;) {
    Error err = r.Read(rec);
    // The end of the input is itself an Error value, so it has to be told apart before the general
    // check.
    if (err == common::io::ErrEOF) return o;
    if (err) {
      o.error = fmt::format("{}", err);
      o.partial = rec;
      std::vector<std::string> again;
      EXPECT_EQ(fmt::format("{}", r.Read(again)), o.error) << "the error stays";
      return o;
    }
    o.records.push_back(rec);
  }
}

TEST(CsvReader, QuotingAndRecordsInAnyPieces) {
  struct Case {
    const char* name;
    std::string in;
    Records want;
    std::string error;
    std::vector<std::string> partial = {};
  } cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, ""},
      {"comma inside quotes", "\"x,y\",2\n", {{"x,y", "2"}}, ""},
      {"doubled quotes", "\"say \"\"hi\"\"\",1\n", {{"say \"hi\"", "1"}}, ""},
      {"line break inside quotes", "\"a\nb\",c\n", {{"a\nb", "c"}}, ""},
      {"blanks belong to the field", " 1 , 2\n", {{" 1 ", " 2"}}, ""},
      {"empty lines and CRLF", "a\r\n\r\n\nb\n", {{"a"}, {"b"}}, ""},
      {"no final line end", "a,b", {{"a", "b"}}, ""},
      {"empty fields", "a,,\n,\n", {{"a", "", ""}, {"", ""}}, ""},
      {"empty input", "", {}, ""},
      {"stray quote in a field",
       "1,2\n3,4\"x\n5,6\n",
       {{"1", "2"}},
       "csv: line 2: a quote inside an unquoted field or after a closing quote",
       {"3"}},
      {"text after a closing quote",
       "\"ab\"c,d\n",
       {},
       "csv: line 1: a quote inside an unquoted field or after a closing quote"},
      {"quote left open",
       "a\n\"bc\nd\n",
       {{"a"}},
       "csv: record 2: a quoted field is still open at the end of the input"},
  };
  for (const Case& c : cases) {
    // Pieces of one byte cut between the two quotes of a doubled quote and inside CRLF; the last
    // size hands over the whole input in one read.
    for (size_t piece : {size_t{1}, size_t{3}, c.in.size() + 1}) {
      SCOPED_TRACE(fmt::format("{}, pieces of {}", c.name, piece));
      PieceReader in(c.in, piece);
      const Outcome o = ReadAll(in);
      EXPECT_EQ(o.records, c.want);
      EXPECT_EQ(o.error, c.error);
      // Only completed fields count: for 3,4"x the 3 is kept, while the 4 was still being read
      // when the quote broke it.
      EXPECT_EQ(o.partial, c.partial);
    }
  }
}

TEST(CsvReader, StreamFailuresComeBackAfterTheRecordsBeforeThem) {
  struct Failing final : common::io::Reader {
    bool sent = false;
    std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
      if (sent) return {0, common::errors::Errorf("disk on fire")};
      sent = true;
      // The text stops inside the second record, so the first must come out before the failure
      // does.
      const std::string_view text = "a,b\nc,";
      std::memcpy(out.data(), text.data(), text.size());
      return {text.size(), Error()};
    }
  } failing;
  const Outcome o = ReadAll(failing);
  EXPECT_EQ(o.records, (Records{{"a", "b"}}));
  EXPECT_EQ(o.error, "disk on fire");

  struct Silent final : common::io::Reader {
    // An empty read is neither an end nor an error, so only the reader's limit on empty reads in a
    // row ends this loop.
    std::pair<size_t, Error> Read(std::span<uint8_t>) override { return {0, Error()}; }
  } silent;
  EXPECT_EQ(ReadAll(silent).error, "csv: the input stopped giving bytes");
}

}  // namespace
}  // namespace state::cmd::state::chart
