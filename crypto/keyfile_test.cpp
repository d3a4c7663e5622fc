// Key files: round trip, exact content, owner-only mode for new and existing
// files, a failed save that loses nothing, and the reader's failures.
#include "crypto/keyfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rlp/io.h"

namespace state::crypto {
namespace {

using common::errors::Is;

class KeyFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "keyfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
  }

  std::filesystem::path dir_;
};

const std::string kKey = "c87f65ff3f271bf5dc8643484f66b200109caffe4bf98c4cb393dc35740b28c0";

TEST_F(KeyFileTest, SaveAndLoad) {
  auto key = HexToECDSA("000000000000000000000000000000000000000000000000000000000000abcd").first;
  const std::string p = Path("new");
  ASSERT_FALSE(SaveECDSA(p, key));
  EXPECT_EQ(Read(p), "000000000000000000000000000000000000000000000000000000000000abcd");
  EXPECT_EQ(Mode(p), 0600u);
  auto [back, err] = LoadECDSA(p);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back.D, key.D);
  EXPECT_EQ(back.Public.X, key.Public.X);
}

TEST_F(KeyFileTest, ExistingFileBecomesOwnerOnly) {
  const std::string p = Path("shared");
  Write(p, std::string(200, 'x'));
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  ASSERT_FALSE(SaveECDSA(p, HexToECDSA(kKey).first));
  EXPECT_EQ(Mode(p), 0600u);
  EXPECT_EQ(Read(p), kKey) << "the old, longer content is truncated";
}

// A save that fails on the way (here: no file may grow, so the write of the
// new key fails) leaves the old key byte for byte and no file beside it.
TEST_F(KeyFileTest, AFailedSaveKeepsTheOldKey) {
  const std::string p = Path("key");
  const std::string old = "00000000000000000000000000000000000000000000000000000000000000ff";
  Write(p, old);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit none = saved;
  none.rlim_cur = 0;
  sighandler_t prev = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  Error err = SaveECDSA(p, HexToECDSA(kKey).first);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, prev);
  EXPECT_THAT(err.Message(), testing::StartsWith("write " + p + ".tmp-"));
  EXPECT_EQ(Read(p), old);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_THAT(names, testing::ElementsAre("key"));
}

// The target is replaced, not rewritten: a hard link to the old file keeps
// the old key, and a target owned by someone else ends up the caller's.
TEST_F(KeyFileTest, SaveReplacesTheFileItself) {
  const std::string p = Path("key"), link = Path("link");
  const std::string old = "00000000000000000000000000000000000000000000000000000000000000ff";
  Write(p, old);
  // Only the superuser may give a file away; others save their own file.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(p.c_str(), 12345, 12345), 0);
  }
  ASSERT_EQ(::link(p.c_str(), link.c_str()), 0);
  ASSERT_FALSE(SaveECDSA(p, HexToECDSA(kKey).first));
  EXPECT_EQ(Read(p), kKey);
  EXPECT_EQ(Read(link), old);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(KeyFileTest, SaveRefusesASecretWiderThan256Bits) {
  PrivateKey wide;
  wide.D = BigInt(1).Lsh(256);
  const std::string p = Path("wide");
  EXPECT_EQ(SaveECDSA(p, wide), ErrInvalidPrivateKey);
  EXPECT_FALSE(std::filesystem::exists(p));
}

TEST_F(KeyFileTest, LoadTable) {
  std::string upper = kKey;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  struct Case {
    const char* name;
    std::string content;
    bool ok;
    const FixedError* want;  // for failures with a fixed error
  } cases[] = {
      {"with a line end", kKey + "\n", true, nullptr},
      {"trailing text is never read", kKey + "zzzz", true, nullptr},
      {"upper case", upper, true, nullptr},
      {"63 digits", kKey.substr(1), false, &rlp::ErrUnexpectedEOF},
      {"empty", "", false, &rlp::ErrEOF},
      {"a non-hex digit", std::string("x").append(kKey, 1), false, nullptr},
      {"zero key", std::string(64, '0'), false, &ErrKeyZero},
  };
  for (const auto& c : cases) {
    const std::string p = Path("load");
    Write(p, c.content);
    auto [key, err] = LoadECDSA(p);
    if (c.ok) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(key.D.Text(16), kKey) << c.name;
    } else {
      EXPECT_TRUE(err) << c.name;
      if (c.want) {
        EXPECT_EQ(err, *c.want) << c.name << ": " << err.Message();
      }
    }
  }
  auto [key, err] = LoadECDSA(Path("missing"));
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("missing"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace state::crypto
