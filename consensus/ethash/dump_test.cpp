/*
 * Tests the dump functions against real files in temporary folders. A generated dump is read back
 * through its mapping and as raw bytes, malformed files must be refused with nothing left open or
 * mapped, a failing folder step must come before generation, and names must match fixed strings.
 * No test depends on files made by another.
 */
#include "consensus/ethash/dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "consensus/ethash/algorithm.h"
#include "consensus/ethash/dump_testing.h"

namespace state::consensus::ethash {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The two magic words with their lowest byte first: 0xbaddcafe is stored as fe ca dd ba.
const std::vector<uint8_t> kMagic = {0xfe, 0xca, 0xdd, 0xba, 0xad, 0xde, 0xe1, 0xfe};

TEST(Dump, WrittenWithMagicAndMappedBack) {
  TempDir dir;
  const std::string path = dir.File("a/b/cache-R23-0000000000000000");
  auto fill = [](std::span<uint32_t> words) {
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(0x01020304u * i);
  };
  mappedFile m = memoryMapAndGenerate(path, 64, fill);
  ASSERT_FALSE(m.err) << m.err.Message();
  ASSERT_EQ(m.words.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(m.words[i], 0x01020304u * i);

  // On disk: the magic bytes, then the words little-endian; nothing else left
  // in the folder (the temporary file was renamed).
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), kMagic);
  // Word 0 is zero and shows no byte order, so word 1 is checked: 0x01020304 puts 04 at offset 12
  // and 01 at offset 15.
  EXPECT_EQ(bytes[8 + 4], 0x04);
  EXPECT_EQ(bytes[8 + 7], 0x01);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.File("a/b"))) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"cache-R23-0000000000000000"});
  struct stat st;
  ASSERT_EQ(::stat(dir.File("a").c_str(), &st), 0);
  // Only the owner's bits are compared, since the process umask may clear others of the 0755.
  EXPECT_EQ(st.st_mode & 0700, 0700u);

  mappedFile again = memoryMap(path);
  ASSERT_FALSE(again.err);
  EXPECT_TRUE(std::equal(again.words.begin(), again.words.end(), m.words.begin(), m.words.end()));
}

TEST(Dump, ShortOrForeignFilesAreRejected) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"one word", {0xfe, 0xca, 0xdd, 0xba}},
      {"seven bytes", {0xfe, 0xca, 0xdd, 0xba, 0xad, 0xde, 0xe1}},
      {"other magic", {0xfe, 0xca, 0xdd, 0xba, 0xad, 0xde, 0xe1, 0xff, 1, 2, 3, 4}},
      {"words swapped", {0xad, 0xde, 0xe1, 0xfe, 0xfe, 0xca, 0xdd, 0xba}},
  };
  // The first three files hold fewer than two whole words and fail on size; the other two fail on
  // the magic's values.
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    WriteBytes(path, c.bytes);
    mappedFile m = memoryMap(path);
    EXPECT_EQ(m.err, ErrInvalidDumpMagic) << c.name << ": " << m.err.Message();
    EXPECT_TRUE(m.words.empty()) << c.name;
    EXPECT_FALSE(m.mmap) << c.name;
    EXPECT_FALSE(m.dump) << c.name;
  }

  // The bare magic is a valid dump of no words; a missing file is an open error.
  WriteBytes(dir.File("bare"), kMagic);
  mappedFile bare = memoryMap(dir.File("bare"));
  EXPECT_FALSE(bare.err);
  EXPECT_TRUE(bare.words.empty());
  mappedFile missing = memoryMap(dir.File("missing"));
  EXPECT_TRUE(missing.err);
  EXPECT_NE(missing.err, ErrInvalidDumpMagic);
}

TEST(Dump, GenerationErrorsAreReturned) {
  TempDir dir;
  WriteBytes(dir.File("file"), {1});
  bool called = false;
  // mkdir on the plain file gives EEXIST and is passed over; making sub inside it then fails,
  // before the generator can run.
  mappedFile m = memoryMapAndGenerate(dir.File("file/sub/dump"), 64,
                                      [&](std::span<uint32_t>) { called = true; });
  EXPECT_TRUE(m.err);
  EXPECT_FALSE(called);
  EXPECT_TRUE(m.words.empty());
}

TEST(Dump, NamesCarryRevisionAndSeed) {
  EXPECT_EQ(dumpName("cache", seedHash(0)), "cache-R23-0000000000000000");
  // Block 30000 is the first of the second Ethash epoch, so its seed differs from the zero seed of
  // block 0.
  EXPECT_EQ(dumpName("full", seedHash(30000)), "full-R23-290decd9548b62a8");
}

}  // namespace
}  // namespace state::consensus::ethash
