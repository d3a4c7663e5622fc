/*
 * Runs the dump functions in a fresh working folder and checks the files they leave there, along
 * with the parsing of block lists. The fixture switches folders around each test, so relative
 * names land in its own folder. Expected contents come from direct StarkStats and StartGraph
 * calls, so the tests check file naming, replacement and completeness, not the format itself.
 */
#include "cmd/state/stateless/dumps.h"
#include "cmd/state/stateless/files_testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "trie/stark_stats.h"
#include "visual/visual.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;

using ::state::cmd::state::testing::Slurp;

// Runs the test body inside a fresh folder, since the dumps land in the
// working folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before the fixture's members are destroyed, so the process has left dir_ by the time it
  // goes.
  void TearDown() override { fs::current_path(old_); }
  fs::path old_;
  ::state::cmd::state::testing::TempDir dir_;
};

using StarkBlockFile = InTempDir;
using Dumps = InTempDir;

TEST_F(StarkBlockFile, Table) {
  // 18446744073709551615 is the largest uint64_t and is accepted; one more is out of range, not a
  // syntax error. The repeated 3 collapses in the set.
  struct Case {
    const char* text;
    std::set<uint64_t> want;
    const char* err;  // prefix; nullptr: success
  } cases[] = {
      {"100\n\n200\n", {100, 200}, nullptr},
      {"", {}, nullptr},
      {"5", {5}, nullptr},
      {"3\n3\n18446744073709551615", {3, 18446744073709551615ull}, nullptr},
      {"100\nabc\n200", {}, "parse block number \"abc\": invalid syntax"},
      {"-1", {}, "parse block number \"-1\": invalid syntax"},
      {" 1", {}, "parse block number \" 1\": invalid syntax"},
      {"1\r\n", {}, "parse block number \"1\\r\": invalid syntax"},
      {"18446744073709551616", {}, "parse block number \"18446744073709551616\": value out of range"},
  };
  for (const Case& c : cases) {
    std::ofstream("blocks.txt", std::ios::binary | std::ios::trunc) << c.text;
    auto [got, err] = parseStarkBlockFile("blocks.txt");
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << c.text << ": " << fmt::format("{}", err);
      EXPECT_EQ(got, c.want) << c.text;
    } else {
      EXPECT_EQ(fmt::format("{}", err), c.err);
    }
  }
  EXPECT_TRUE(parseStarkBlockFile("missing.txt").second);
}

TEST_F(Dumps, StarkDataFileNamedAfterBaseAndBlock) {
  trie::Witness w;
  w.Operators.push_back(trie::OperatorLeafValue{{1, 2, 16}, std::vector<uint8_t>{9}});
  // Starting from an existing file shows that it is replaced, not appended to.
  std::ofstream("stark_stats_12.txt") << "old contents that must go";
  ASSERT_FALSE(starkData(w, "stark_stats", 12));
  std::ostringstream want;
  ASSERT_FALSE(trie::StarkStats(w, want, false));
  EXPECT_EQ(Slurp("stark_stats_12.txt"), want.str());
  // Missing folders are not created, so opening the file fails.
  EXPECT_TRUE(starkData(w, "no/such/folder/base", 1));
}

TEST_F(Dumps, StatePictureIsAWholeGraph) {
  trie::Trie t(common::Hash{});
  t.Update(std::vector<uint8_t>{0x12, 0x34}, std::vector<uint8_t>{0xAA});
  t.Update(std::vector<uint8_t>{0x12, 0x56}, std::vector<uint8_t>{0xBB});
  ASSERT_FALSE(statePicture(t, 42));
  std::string text = Slurp("state_42.dot");
  std::ostringstream head;
  visual::StartGraph(head, false);
  EXPECT_EQ(text.rfind(head.str(), 0), 0u) << text;
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  // The 2 is the closing "}\n"; anything beyond it and the head must come from the trie.
  EXPECT_GT(text.size(), head.str().size() + 2) << "the trie is drawn";
}

}  // namespace
}  // namespace state::cmd::state::stateless
