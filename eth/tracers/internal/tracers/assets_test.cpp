// The embedded scripts against their sources, the asset operations and the
// gzip reading beneath them.
#include "eth/tracers/internal/tracers/assets.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "eth/tracers/internal/tracers/embedded.h"

namespace state::eth::tracers::internal::tracers {
namespace {

// These must stay in ascending byte order, where '4' sorts before the letters: one test compares
// them with the sorted asset names, and another uses the same index for this array and its list of
// streams.
constexpr const char* kNames[] = {
    "4byte_tracer.js",    "bigram_tracer.js",  "call_tracer.js",
    "evmdis_tracer.js",   "noop_tracer.js",    "opcount_tracer.js",
    "prestate_tracer.js", "trigram_tracer.js", "unigram_tracer.js",
};

// Reads a script from the source tree in binary mode, so that no newline is translated before the
// byte comparison. A file that does not open is reported without ending the test, and the text
// returned is then empty.
std::string Source(const std::string& name) {
  std::ifstream in(std::string(STATE_SOURCE_DIR) + "/eth/tracers/internal/tracers/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> d;
  SHA256(data.data(), data.size(), d.data());
  return d;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One gzip member holding text, made by zlib.
std::vector<uint8_t> Gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH below can end
  // the stream without a loop that grows the buffer.
  std::vector<uint8_t> out(deflateBound(&z, text.size()) + 32);
  // next_in is not const in zlib's default declaration, although deflate only reads from it.
  z.next_in = const_cast<Bytef*>(Bytes(text).data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class Assets : public ::testing::Test {
 protected:
  // The lookup map and the tree are used by each test of this fixture, so they are set up before
  // the first one. The BindataRead test calls the reader directly and does without the fixture.
  static void SetUpTestSuite() { Init(); }
};

TEST_F(Assets, EmbeddedStreamsHoldTheirSourcesByteForByte) {
  // Sorting makes the comparison independent of the order in which AssetNames lists the files.
  std::vector<std::string> names = AssetNames();
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, std::vector<std::string>(std::begin(kNames), std::end(kNames)));
  for (const char* name : kNames) {
    const std::string source = Source(name);
    auto [a, err] = _bindata().at(name)();
    ASSERT_FALSE(err) << name << ": " << err.Message();
    EXPECT_EQ(a.bytes.size(), source.size()) << name;
    // Comparing digests keeps a failure message short, where comparing the contents would print
    // whole scripts. The first check covers the decompressed bytes, the next the digest stored
    // with the asset, and both are held against the source file.
    EXPECT_EQ(Sha256(a.bytes), Sha256(Bytes(source))) << name;
    EXPECT_EQ(a.digest, Sha256(Bytes(source))) << name;
    auto [text, aerr] = Asset(name);
    ASSERT_FALSE(aerr) << aerr.Message();
    EXPECT_EQ(text, a.bytes) << name;
  }
}

TEST_F(Assets, StreamsAreBuiltWithoutNameOrTime) {
  const std::span<const uint8_t> streams[] = {
      {k_4byte_tracer_jsGz, k_4byte_tracer_jsGzSize},
      {kbigram_tracer_jsGz, kbigram_tracer_jsGzSize},
      {kcall_tracer_jsGz, kcall_tracer_jsGzSize},
      {kevmdis_tracer_jsGz, kevmdis_tracer_jsGzSize},
      {knoop_tracer_jsGz, knoop_tracer_jsGzSize},
      {kopcount_tracer_jsGz, kopcount_tracer_jsGzSize},
      {kprestate_tracer_jsGz, kprestate_tracer_jsGzSize},
      {ktrigram_tracer_jsGz, ktrigram_tracer_jsGzSize},
      {kunigram_tracer_jsGz, kunigram_tracer_jsGzSize},
  };
  for (size_t i = 0; i < std::size(streams); ++i) {
    const auto& s = streams[i];
    // The fixed part of a gzip header takes 10 bytes. The assertion stops the test before the
    // indexing below could run past a shorter stream.
    ASSERT_GT(s.size(), 10u) << kNames[i];
    EXPECT_EQ(s[0], 0x1f) << kNames[i];
    EXPECT_EQ(s[1], 0x8b) << kNames[i];
    // Bit 3 of the flag byte announces a file name, and bytes 4 to 7 hold the modification time.
    // With both clear, the header does not vary with the path or age of the script that was
    // compressed.
    EXPECT_EQ(s[3] & 0x08, 0) << kNames[i] << ": carries a file name";
    EXPECT_TRUE(std::all_of(s.begin() + 4, s.begin() + 8, [](uint8_t b) { return b == 0; }))
        << kNames[i] << ": carries a time";
  }
}

TEST_F(Assets, FileInformation) {
  const log::Time epoch = log::InZone(std::chrono::system_clock::time_point{});
  for (const char* name : kNames) {
    auto [a, err] = _bindata().at(name)();
    ASSERT_FALSE(err);
    EXPECT_EQ(a.info.Name(), name);
    // The file information does not describe the content: size, mode and time are zero even though
    // the bytes are there. Code that needs the length has to take it from the bytes.
    EXPECT_EQ(a.info.Size(), 0);
    EXPECT_EQ(a.info.Mode(), 0u);
    EXPECT_EQ(a.info.ModTime(), epoch);
    EXPECT_EQ(a.info.ModTime().at.time_since_epoch().count(), 0);
    EXPECT_FALSE(a.info.IsDir());
    EXPECT_EQ(a.info.Sys(), nullptr);
  }
}

TEST_F(Assets, TreeHasTheNineFilesAsLeaves) {
  const bintree& root = _bintree();
  EXPECT_EQ(root.Func, nullptr);
  ASSERT_EQ(root.Children.size(), std::size(kNames));
  for (const char* name : kNames) {
    const bintree& leaf = root.Children.at(name);
    // This compares function pointers, so the tree and the flat map must refer to the very same
    // loader for a name.
    EXPECT_EQ(leaf.Func, _bindata().at(name)) << name;
    EXPECT_TRUE(leaf.Children.empty()) << name;
  }
}

std::pair<asset, Error> brokenAsset() {
  // Six bytes, fewer than the ten of a gzip header, so the reader runs out of input and reports an
  // unexpected EOF.
  static const uint8_t garbage[] = {0x1f, 0x8b, 0x08, 0x00, 0xff, 0xff};
  auto [bytes, err] = bindataRead(garbage, "broken.js");
  return {asset{}, err};
}

std::pair<asset, Error> nestedAsset() { return noop_tracerJs(); }

TEST_F(Assets, Lookup) {
  // The map is shared by the whole process, so both extra entries are erased at the end, or the
  // tests that count or list the names would see eleven. The loop uses EXPECT and not ASSERT, so a
  // failing case still reaches the erasing.
  _bindata().emplace("broken.js", brokenAsset);
  _bindata().emplace("dir/nested.js", nestedAsset);
  struct Case {
    const char* name;
    const char* err;  // "" for success
  };
  const Case cases[] = {
      {"noop_tracer.js", ""},
      {"missing.js", "Asset missing.js not found"},
      // A backslash stands for "/"; the error names the name as given.
      {"dir\\nested.js", ""},
      {"\\noop_tracer.js", "Asset \\noop_tracer.js not found"},
      {"broken.js", "Asset broken.js can't read by error: read \"broken.js\": unexpected EOF"},
  };
  // "dir\nested.js" is looked up as "dir/nested.js" and found, while "\noop_tracer.js" becomes
  // "/noop_tracer.js", which is no key: a leading separator is not stripped.
  for (const Case& c : cases) {
    auto [bytes, err] = Asset(c.name);
    EXPECT_EQ(err.Message(), c.err) << c.name;
    if (!*c.err) {
      EXPECT_EQ(bytes, noop_tracerJs().first.bytes) << c.name;
    }
  }
  _bindata().erase("broken.js");
  _bindata().erase("dir/nested.js");
}

TEST_F(Assets, MustAssetStopsOnFailure) {
  EXPECT_EQ(MustAsset("noop_tracer.js"), noop_tracerJs().first.bytes);
  // The call runs in a child process, since it ends the process. The expected text is a regular
  // expression matched against standard error, hence the escaped parentheses.
  EXPECT_EXIT(MustAsset("missing.js"), ::testing::ExitedWithCode(1),
              "asset: Asset\\(missing.js\\): Asset missing.js not found");
}

TEST(BindataRead, Streams) {
  const std::vector<uint8_t> hello = Gzip("hello, ");
  const std::vector<uint8_t> world = Gzip("world");
  std::vector<uint8_t> both = hello;
  both.insert(both.end(), world.begin(), world.end());
  // A gzip trailer has 8 bytes, so this cut leaves the compressed data whole and damages only the
  // trailer. The case shows that content which decoded fully is still withheld when its trailer is
  // incomplete.
  std::vector<uint8_t> truncated(hello.begin(), hello.end() - 3);
  std::vector<uint8_t> badCrc = hello;
  // The trailer is a 4-byte checksum followed by a 4-byte length. The sixth byte from the end is
  // therefore the third byte of the checksum, and the length stays right.
  badCrc[badCrc.size() - 6] ^= 0xff;
  std::vector<uint8_t> trailing = hello;
  // After a member the reader looks for another one, so a lone extra byte counts as the start of a
  // header that is cut short.
  trailing.push_back('x');
  std::vector<uint8_t> notGzip = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    std::string name;
    std::string want;  // content, or the error when it starts with "read "
  };
  const Case cases[] = {
      {"one member", hello, "a.js", "hello, "},
      {"two members read as one stream", both, "a.js", "hello, world"},
      {"an empty member", Gzip(""), "a.js", ""},
      {"no bytes", {}, "a.js", "read \"a.js\": EOF"},
      {"cut short", truncated, "a.js", "read \"a.js\": unexpected EOF"},
      {"wrong checksum", badCrc, "a.js", "read \"a.js\": incorrect data check"},
      {"bytes after the member", trailing, "a.js", "read \"a.js\": unexpected EOF"},
      {"not gzip", notGzip, "a.js", "read \"a.js\": incorrect header check"},
      {"the name is quoted", notGzip, "q\"\n.js", "read \"q\\\"\\n.js\": incorrect header check"},
  };
  for (const Case& c : cases) {
    auto [bytes, err] = bindataRead(c.data, c.name);
    // The prefix decides how want is read, so a case whose content itself began with "read " would
    // be taken for an error.
    if (c.want.starts_with("read ")) {
      EXPECT_EQ(err.Message(), c.want) << c.what;
      EXPECT_TRUE(bytes.empty()) << c.what;
    } else {
      EXPECT_FALSE(err) << c.what << ": " << err.Message();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.want) << c.what;
    }
  }
}

}  // namespace
}  // namespace state::eth::tracers::internal::tracers
