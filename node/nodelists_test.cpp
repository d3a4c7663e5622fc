/*
 * Writes node list files into the instance folder and checks which nodes StaticNodes and
 * TrustedNodes return and what they log. Both go through one parser, but each has its own file and
 * its own warning flag. The fixture sends the root logger to a capture, so that the number and
 * order of records can be compared as well as the nodes. The flags live in the Config value, so a
 * test that needs a new first warning works on a copy that has not warned yet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crypto/crypto.h"
#include "log/testing.h"
#include "node/config.h"
#include "p2p/enode/schemes.h"
#include "testutil/environment.h"

namespace state::node {
namespace {

const std::string kKey =
    "ca634cae0d49acb401d8a4c6b6fe8c55b70d115bf400769cc1400f3258cd31387574077f301b421bc84df7266c44e"
    "9e6d569fc56be00812904767bf5ccd1fc7f";
// Carries discport because its discovery port, 30301, differs from the TCP port, 30303. The tests
// compare this text with what URLv4 writes back, so it has to be in the form URLv4 produces.
const std::string kURL = "enode://" + kKey + "@10.3.58.6:30303?discport=30301";
const std::string kOther = "enode://" + kKey + "@10.3.58.7:30303";

class NodeListTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, because parsing node URLs needs both packages
  // started.
  static void SetUpTestSuite() {
    crypto::Init();
    p2p::enode::Init();
  }
  void SetUp() override {
    log::Root().SetHandler(capture_.Handler());
    cfg_.Name = "x";
    cfg_.DataDir = dir_.Path();
    // Write opens files but makes no folders, so the instance folder for the name "x" has to exist
    // first.
    std::filesystem::create_directories(dir_.Path() + "/x");
  }
  void TearDown() override { log::Root().SetHandler(log::DiscardHandler()); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.Path() + "/x/" + name) << text;
  }
  std::string Path(const std::string& name) const { return dir_.Path() + "/x/" + name; }
  std::vector<std::string> URLs(const std::vector<p2p::enode::NodePtr>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n->URLv4());
    return out;
  }
  // Each record's level and message.
  std::vector<std::pair<log::Lvl, std::string>> Logged() {
    std::vector<std::pair<log::Lvl, std::string>> out;
    for (const auto& r : capture_.Records()) out.emplace_back(r.lvl, r.msg);
    return out;
  }
  std::string Deprecated(const std::string& name) const {
    return "Found deprecated node list file " + Path(name) +
           ", please use the TOML config file instead.";
  }

  testutil::TempDir dir_;
  log::testing::Capture capture_;
  Config cfg_;
};

// Of the three entries, the empty one is skipped silently, the URL is kept and the last one is
// logged. The file is read again on each call, so two calls give one warning but two errors.
TEST_F(NodeListTest, TheFileOfTheExample) {
  Write("static-nodes.json", "[\"\", \"" + kURL + "\", \"not-a-node\"]");
  EXPECT_EQ(URLs(cfg_.StaticNodes()), std::vector<std::string>{kURL});
  EXPECT_EQ(URLs(cfg_.StaticNodes()), std::vector<std::string>{kURL});
  auto bad = std::make_pair(
      log::LvlError,
      std::string("Node URL not-a-node: missing 'enr:' prefix for base64-encoded record\n"));
  EXPECT_EQ(Logged(), (std::vector<std::pair<log::Lvl, std::string>>{
                          {log::LvlWarn, Deprecated("static-nodes.json")}, bad, bad}));
  EXPECT_TRUE(cfg_.staticNodesWarning);
  EXPECT_FALSE(cfg_.trustedNodesWarning);
}

TEST_F(NodeListTest, OrderDuplicatesAndRecords) {
  Write("trusted-nodes.json",
        "[\"" + kOther + "\", \"" + kURL + "\", \"" + kOther +
            "\", \"enr:-IS4QHCYrYZbAKWCBRlAy5zzaDZ"
            "XJBGkcnh4MHcBFZntXNFrdvJjX04jRzjzCBOonrkTfj499SZuOh8R33Ls8RRcy5wBgmlkgnY0gmlwhH8AAAGJc"
            "2Vj"
            "cDI1NmsxoQPKY0yuDUmstAHYpMa2_oxVtw0RW_QAdpzBQA8yWM0xOIN1ZHCCdl8\"]");
  auto nodes = cfg_.TrustedNodes();
  // All four entries are kept in file order. The first and third are the same URL, and the URLs
  // share one key, so nothing is merged by address or by identity.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0]->URLv4(), kOther);
  EXPECT_EQ(nodes[1]->URLv4(), kURL);
  EXPECT_EQ(nodes[2]->URLv4(), kOther);
  // The last entry is a signed record and not a URL, so it is recognised by its node ID.
  EXPECT_EQ(nodes[3]->ID().String(),
            "a448f24c6d18e575453db13171562b71999873db5b286df957af199ec94617f7");
  EXPECT_EQ(Logged(), (std::vector<std::pair<log::Lvl, std::string>>{
                          {log::LvlWarn, Deprecated("trusted-nodes.json")}}));
  // The static list has no file: nothing, and no warning for it.
  EXPECT_TRUE(cfg_.StaticNodes().empty());
  // Still the one warning for the trusted list: asking for a list that has no file adds no record.
  EXPECT_EQ(Logged().size(), 1u);
}

// The syntax error case holds a valid URL before the text breaks off, yet the result must be
// empty: no partial list is returned.
TEST_F(NodeListTest, MissingOrUnreadable) {
  struct Case {
    const char* name;
    std::string content;  // "-": no file
    std::string logged;   // after the warning; "": nothing more
  } cases[] = {
      {"no file", "-", ""},
      {"syntax error", "[\n\"" + kURL + "\",\n",
       "Can't load node list file: JSON syntax error at "},
      {"not texts", "[1, 2]", "Can't load node list file: JSON unmarshal error in "},
      {"not an array", "{\"a\": \"b\"}", "Can't load node list file: JSON unmarshal error in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("static-nodes.json"));
    if (c.content != "-") Write("static-nodes.json", c.content);
    // The fixture's Config never warns in this loop, so each copy starts with an unset flag and
    // the deprecation warning appears again in every case that has a file.
    Config cfg = cfg_;
    log::testing::Capture capture;
    log::Root().SetHandler(capture.Handler());
    EXPECT_TRUE(cfg.StaticNodes().empty());
    auto records = capture.Records();
    if (c.content == "-") {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].msg, Deprecated("static-nodes.json"));
    EXPECT_EQ(records[1].lvl, log::LvlError);
    // The expected text ends where the path begins, so the prefix covers the kind of error and the
    // file, and leaves the parser's details after it open.
    EXPECT_TRUE(records[1].msg.starts_with(c.logged + Path("static-nodes.json"))) << records[1].msg;
  }
}

// The file is there, but with DataDir cleared it must not be looked for: no nodes, no records and
// the flag still unset.
TEST_F(NodeListTest, NoDataDirReadsNothing) {
  Write("static-nodes.json", "[\"" + kURL + "\"]");
  Config cfg = cfg_;
  cfg.DataDir.clear();
  EXPECT_TRUE(cfg.StaticNodes().empty());
  EXPECT_TRUE(cfg.TrustedNodes().empty());
  EXPECT_TRUE(Logged().empty());
  EXPECT_FALSE(cfg.staticNodesWarning);
}

}  // namespace
}  // namespace state::node
