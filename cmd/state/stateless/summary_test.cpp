// The end-of-run summary's percentiles and the progress line's ending.
#include "cmd/state/stateless/summary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/state/stateless/progress_line.h"

namespace state::cmd::state::stateless {
namespace {

// The witness line of a summary over the sizes given.
std::string WitnessLine(const std::vector<uint64_t>& sizes) {
  ReplaySummary s;
  for (uint64_t b : sizes) s.AddWitness(b);
  std::ostringstream out;
  s.Write(out, std::chrono::seconds(1), {"s", "t", "f"});
  const std::string text = out.str();
  // The second search starts at the match, so the result is that one line without its line break.
  const size_t at = text.find("  witness bytes: ");
  return text.substr(at, text.find('\n', at) - at);
}

TEST(ReplaySummary, NearestRankPercentiles) {
  std::vector<uint64_t> twenty, twentyOne;
  // Pushed from 200 down to 10, so the expected figures come out only if Write sorts the sizes
  // first.
  for (uint64_t i = 20; i >= 1; --i) twenty.push_back(i * 10);  // in no order
  twentyOne = twenty;
  // An outlier that moves the maximum to 1000 but not p95. Of 21 sizes, p95 is the 20th, 200, and
  // p50 the 11th, 110; of the 20 before, they are the 19th, 190, and the 10th, 100.
  twentyOne.push_back(1000);
  struct Case {
    std::vector<uint64_t> sizes;
    std::string want;
  } cases[] = {
      {{}, "  witness bytes: none extracted"},
      {{7}, "  witness bytes: total 7, mean 7.0, p50 7, p95 7, max 7"},
      {{9, 3}, "  witness bytes: total 12, mean 6.0, p50 3, p95 9, max 9"},
      {twenty, "  witness bytes: total 2100, mean 105.0, p50 100, p95 190, max 200"},
      {twentyOne, "  witness bytes: total 3100, mean 147.6, p50 110, p95 200, max 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.size());
    EXPECT_EQ(WitnessLine(c.sizes), c.want);
  }
}

TEST(ReplaySummary, BlocksAndRates) {
  ReplaySummary s;
  // Together 2 blocks, 4 transactions and 2.5 million gas; over half a second each rate is twice
  // its total.
  s.AddBlock(11, 3, 2'000'000);
  s.AddBlock(12, 1, 500'000);
  std::ostringstream out;
  s.Write(out, std::chrono::milliseconds(500), {"/a/b.csv", "/a/timings.txt", "/a/./state"});
  EXPECT_EQ(
      out.str(),
      "Summary: 2 blocks replayed (11 to 12) in 500ms\n"
      "  4.00 blocks/s, 8.00 transactions/s, 5.00 Mgas/s\n"
      "  witness bytes: none extracted\n"
      "  statistics file: /a/b.csv\n  timings file: /a/timings.txt\n  state file: /a/state\n");
  // Without blocks the range in parentheses is left out, and with no time passed the rates are
  // zero.
  ReplaySummary empty;
  std::ostringstream none;
  empty.Write(none, std::chrono::seconds(0), {"/s", "/t", "/f"});
  EXPECT_EQ(
      none.str().substr(0, none.str().find("  witness")),
      "Summary: 0 blocks replayed in 0s\n  0.00 blocks/s, 0.00 transactions/s, 0.00 Mgas/s\n");
}

// An open progress line gets a line break before other text, unless that text starts with a line
// break or is itself the next progress line, starting with a carriage return. The break is added
// once, so "a" and "b" after "P 1" give "P 1\nab".
TEST(ProgressLineBuf, AnOpenProgressLineIsEndedBeforeOtherOutput) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> writes;  // text, a progress line
    std::string want;
  } cases[] = {
      {"a line after it", {{"\rP 1", true}, {"done\n", false}}, "\rP 1\ndone\n"},
      {"the next progress line", {{"\rP 1", true}, {"\rP 2", true}}, "\rP 1\rP 2"},
      {"a line that starts with its end",
       {{"\rP 1", true}, {"\nSaving\n", false}},
       "\rP 1\nSaving\n"},
      {"once only", {{"P 1", true}, {"a", false}, {"b", false}}, "P 1\nab"},
      {"nothing open", {{"a", false}, {"b\n", false}}, "ab\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream raw;
    ProgressLineBuf buf(raw);
    std::ostream out(&buf);
    for (const auto& [text, progress] : c.writes) {
      // put passes one character through sputc, while << passes the string through sputn, so both
      // ways into the buffer are exercised.
      if (text.size() == 1) {
        out.put(text[0]);
      } else {
        out << text;
      }
      // Marks the text just written as an open line, so it has to come after the write.
      if (progress) buf.Opened();
    }
    out.flush();
    EXPECT_EQ(raw.str(), c.want);
  }
}

}  // namespace
}  // namespace state::cmd::state::stateless
