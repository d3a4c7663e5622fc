/*
 * Runs LoadJSON on real files: a test writes its text to a temporary file, decodes it into Genesis
 * through from_json, and checks the value or the error message. The fixture keeps the paths it
 * wrote and deletes the files after the test. Where the tail of a message comes from the JSON
 * library, the test compares just the prefix.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/hexutil/number.h"
#include "common/types.h"

namespace state::common {
namespace {

struct Genesis {
  hexutil::Uint64 nonce;
  Address coinbase;
};
// Found by argument-dependent lookup from j.get<T>(), so it must stay in the same namespace as
// Genesis. at() throws on a missing key, which LoadJSON turns into an unmarshal error.
void from_json(const nlohmann::json& j, Genesis& g) {
  j.at("nonce").get_to(g.nonce);
  j.at("coinbase").get_to(g.coinbase);
}

class LoadJSONTest : public testing::Test {
 protected:
  // The process id and the count of files so far make up the name, so parallel test processes and
  // repeated calls within one test get different files.
  std::string Write(std::string_view text) {
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("common_json_" + std::to_string(::getpid()) + "_" + std::to_string(files_.size())))
            .string();
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is used. Binary mode keeps the newlines as given.
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const auto& f : files_) std::remove(f.c_str());
  }
  std::vector<std::string> files_;
};

TEST_F(LoadJSONTest, DecodesIntoDestination) {
  auto path = Write(R"({"nonce":"0x42","coinbase":"0x00000000000000000000000000000000000000ff"})");
  Genesis g;
  ASSERT_FALSE(LoadJSON(path, g));
  EXPECT_EQ(static_cast<uint64_t>(g.nonce), 0x42u);
  EXPECT_EQ(g.coinbase, HexToAddress("0xff"));
}

TEST_F(LoadJSONTest, SyntaxErrorsCarryLineNumbers) {
  // The expected line is one plus the newlines before the error: three precede the comma in the
  // third text, giving 4.
  const std::pair<std::string_view, size_t> cases[] = {
      {"}", 1},
      {"{\n  \"nonce\": x\n}", 2},
      {"{\n\n\n  ,", 4},
      {"", 1},
  };
  for (const auto& [text, line] : cases) {
    auto path = Write(text);
    Genesis g;
    Error err = LoadJSON(path, g);
    ASSERT_TRUE(err) << text;
    std::string want = "JSON syntax error at " + path + ":" + std::to_string(line) + ": ";
    EXPECT_TRUE(err.Message().starts_with(want)) << err.Message();
  }
}

TEST_F(LoadJSONTest, NumberBeyondADoubleIsAnError) {
  auto path = Write("{\"nonce\": 1e999}");
  Genesis g;
  Error err = LoadJSON(path, g);
  EXPECT_TRUE(err.Message().starts_with("JSON number out of range in " + path + ": ")) << err.Message();
}

TEST_F(LoadJSONTest, LineOfOffset) {
  EXPECT_EQ(LineOfOffset("a\nb", 0), 1u);
  // Offset 1 is the newline itself, which belongs to the line it ends.
  EXPECT_EQ(LineOfOffset("a\nb", 1), 1u);
  EXPECT_EQ(LineOfOffset("a\nb", 2), 2u);
  EXPECT_EQ(LineOfOffset("\n\n", 100), 3u);
}

TEST_F(LoadJSONTest, UnmarshalErrorsAndUnchangedDestination) {
  auto path = Write(R"({"nonce":"0x042","coinbase":"0x00000000000000000000000000000000000000ff"})");
  Genesis g;
  // A value that the file does not hold, so the check below can tell an untouched destination from
  // an overwritten one.
  g.nonce = 9;
  Error err = LoadJSON(path, g);
  EXPECT_EQ(err.Message(),
            "JSON unmarshal error in " + path +
                ": json: cannot unmarshal hex number with leading zero digits into value of type "
                "hexutil.Uint64");
  // The cause must stay findable through the message that LoadJSON wraps around it.
  EXPECT_TRUE(errors::Is(err, hexutil::ErrLeadingZero));
  EXPECT_EQ(static_cast<uint64_t>(g.nonce), 9u);

  auto missing = Write(R"({"nonce":"0x1"})");
  err = LoadJSON(missing, g);
  EXPECT_TRUE(err.Message().starts_with("JSON unmarshal error in " + missing + ": "))
      << err.Message();
}

TEST_F(LoadJSONTest, ReadFailureIsReturned) {
  Genesis g;
  Error err = LoadJSON("/nonexistent/dir/genesis.json", g);
  EXPECT_EQ(err.Message(), "open /nonexistent/dir/genesis.json: No such file or directory");
  // A directory can be opened read-only but not read, which reaches the second failure path of the
  // reader.
  err = LoadJSON(std::filesystem::temp_directory_path().string(), g);
  EXPECT_TRUE(err.Message().starts_with("read ")) << err.Message();
}

}  // namespace
}  // namespace state::common
