/*
 * Runs Config::NodeKey against a real temporary folder and checks three things together: the key
 * returned, the files left behind and the records logged. A key set in the configuration comes
 * first, then the key file, then a new key. Keys are compared as hex text, the same form the key
 * file holds. Failures to store a key must still return a usable one and must leave the existing
 * file content somewhere on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/keyfile.h"
#include "log/testing.h"
#include "node/config.h"
#include "testutil/environment.h"

namespace state::node {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives the permission bits only, or 0 when the path is missing, so a check for 0600 also fails on
// an absent file.
unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Two lower-case digits for each byte, high half first: 0xca gives 12 and 10, so "ca". The 32
// bytes of a key make 64 digits.
std::string Hex(const crypto::PrivateKey& k) {
  std::vector<uint8_t> d = crypto::FromECDSA(&k).value();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// A data folder in a temporary folder, the root logger captured.
class NodeKeyTest : public ::testing::Test {
 protected:
  NodeKeyTest() {
    cfg.Name = "x";
    // Only a path is chosen here; the folder does not exist until NodeKey or a test makes it.
    cfg.DataDir = tmp.File("data");
    log::Root().SetHandler(logs.Handler());
  }
  // The destructor body runs before the members are destroyed, so the root logger lets go of the
  // capture while it still exists.
  ~NodeKeyTest() override { log::Root().SetHandler(log::DiscardHandler()); }

  std::string Instance() const { return cfg.DataDir + "/x"; }
  std::string KeyFile() const { return Instance() + "/nodekey"; }

  testutil::TempDir tmp;
  log::testing::Capture logs;
  Config cfg;
};

TEST_F(NodeKeyTest, TheSetKeyTouchesNoFile) {
  auto [key, err] = crypto::GenerateKey();
  ASSERT_FALSE(err);
  cfg.P2P.PrivateKey = key;
  EXPECT_EQ(Hex(cfg.NodeKey()), Hex(key));
  EXPECT_FALSE(fs::exists(cfg.DataDir));
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(NodeKeyTest, WithoutDataDirEveryKeyIsFreshAndUnsaved) {
  cfg.DataDir = "";
  // Two calls on the same Config give different keys, because nothing keeps the first one.
  EXPECT_NE(Hex(cfg.NodeKey()), Hex(cfg.NodeKey()));
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(NodeKeyTest, AMissingKeyIsMadeAndSavedThenLoaded) {
  crypto::PrivateKey first = cfg.NodeKey();
  EXPECT_EQ(Mode(Instance()), 0700u);
  EXPECT_EQ(Mode(KeyFile()), 0600u);
  EXPECT_EQ(ReadFile(KeyFile()), Hex(first));  // 64 digits, no line end
  // The second call has to read the file, since a newly generated key would not match.
  EXPECT_EQ(Hex(cfg.NodeKey()), Hex(first));
  EXPECT_FALSE(fs::exists(Instance() + "/nodekey.invalid"));
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(NodeKeyTest, AnExistingKeyIsLoaded) {
  auto [key, err] = crypto::GenerateKey();
  ASSERT_FALSE(err);
  fs::create_directories(Instance());
  ASSERT_FALSE(crypto::SaveECDSA(KeyFile(), key));
  EXPECT_EQ(Hex(cfg.NodeKey()), Hex(key));
  // The instance folder of "ferrox" is "pelvar".
  cfg.Name = "ferrox";
  fs::create_directories(cfg.DataDir + "/pelvar");
  ASSERT_FALSE(crypto::SaveECDSA(cfg.DataDir + "/pelvar/nodekey", key));
  // A lookup in a folder called "ferrox" would find no file and make a fresh key, so equality
  // proves that "pelvar" was read.
  EXPECT_EQ(Hex(cfg.NodeKey()), Hex(key));
}

TEST_F(NodeKeyTest, ASaveFailureIsLoggedAndTheKeyStillReturned) {
  fs::create_directories(cfg.DataDir);
  // The file makes mkdir report that the path exists, which is accepted at first; the folder check
  // after it then gives "Not a directory". No key file can be seen beneath a plain file, so
  // nothing is moved aside and only one record is logged.
  WriteFile(Instance(), "a file where the instance folder goes");
  crypto::PrivateKey key = cfg.NodeKey();
  EXPECT_EQ(Hex(key).size(), 64u);
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].lvl, log::LvlError);
  EXPECT_EQ(logs.Records()[0].msg,
            "Failed to persist node key: mkdir " + Instance() + ": Not a directory");
  EXPECT_EQ(ReadFile(Instance()), "a file where the instance folder goes");
}

TEST_F(NodeKeyTest, AnUnloadableKeyFileIsMovedAsideNotOverwritten) {
  struct Case {
    const char* name;
    std::string content;
    const char* cause;  // part of the logged error
  } cases[] = {
      {"empty", "", "EOF"},
      {"short", "abcd", "unexpected EOF"},
      {"bad hex", std::string(64, 'z'), "invalid hex byte"},
      {"zero scalar", std::string(64, '0'), "invalid private key, zero or negative"},
      {"above the order", std::string(64, 'f'), "invalid private key, >=N"},
  };
  for (const Case& c : cases) {
    // Each case starts without the "nodekey.invalid" of the case before, so the content found
    // there must come from this run.
    fs::remove_all(cfg.DataDir);
    fs::create_directories(Instance());
    WriteFile(KeyFile(), c.content);
    log::testing::Capture caseLogs;
    log::Root().SetHandler(caseLogs.Handler());

    crypto::PrivateKey key = cfg.NodeKey();
    EXPECT_EQ(ReadFile(Instance() + "/nodekey.invalid"), c.content) << c.name;
    EXPECT_EQ(ReadFile(KeyFile()), Hex(key)) << c.name;
    EXPECT_EQ(Mode(KeyFile()), 0600u) << c.name;
    auto records = caseLogs.Records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].lvl, log::LvlError);
    EXPECT_EQ(caseLogs.MessagesWithKeys()[0], "Node key file does not load, moving it aside file err moved");
    // The context alternates keys and values: "file" at 0 with its path at 1, "err" at 2 with the
    // error at 3, "moved" at 4 with the new path at 5.
    ASSERT_NE(records[0].ctx[1].Text(), nullptr);
    EXPECT_EQ(*records[0].ctx[1].Text(), KeyFile());
    std::string cause = std::get<common::errors::Error>(records[0].ctx[3].storage()).Message();
    EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
    EXPECT_EQ(*records[0].ctx[5].Text(), Instance() + "/nodekey.invalid");
    EXPECT_EQ(Hex(cfg.NodeKey()), Hex(key)) << c.name;  // the new key loads from now on
    // The capture lives for one pass of the loop, so it is detached before it goes out of scope.
    log::Root().SetHandler(log::DiscardHandler());
  }
}

TEST_F(NodeKeyTest, AKeyFileThatCannotBeMovedAsideIsKept) {
  fs::create_directories(Instance() + "/nodekey.invalid/full");  // rename cannot replace it
  WriteFile(KeyFile(), "not a key");
  crypto::PrivateKey key = cfg.NodeKey();
  EXPECT_EQ(Hex(key).size(), 64u);
  EXPECT_EQ(ReadFile(KeyFile()), "not a key");
  auto records = logs.Records();
  // The first record announces the move and the second reports that the rename failed. NodeKey
  // returns before saving, so the new key is not written over the old file.
  ASSERT_EQ(records.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the system's error text open.
  EXPECT_EQ(records[1].msg.rfind("Failed to persist node key: rename " + KeyFile(), 0), 0u)
      << records[1].msg;
}

}  // namespace
}  // namespace state::node
