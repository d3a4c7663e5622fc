/*
 * Checks that epoch items hold the same words whether they are computed in memory, written to a
 * dump or mapped from one, and that the right dumps are left on disk afterwards. The expected
 * words come straight from generateCache and generateDataset, bypassing the dump code, and are
 * compared with what generate leaves in an item. Items are generated in the small test sizes, with
 * dumps kept in temporary folders. Where log records are checked, a capture handler is set on the
 * root logger and taken off again before the records are read.
 */
#include "consensus/ethash/items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "consensus/ethash/algorithm.h"
#include "consensus/ethash/dump_testing.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::consensus::ethash {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The seed is taken at the epoch's first block while cache::generate takes it one block later;
// both lie in the same epoch, so the seed is the same (epoch 2: blocks 60000 and 60001).
std::vector<uint32_t> testCacheWords(uint64_t epoch) {
  std::vector<uint32_t> words(testCacheBytes / 4);
  const common::Hash seed = seedHash(epoch * epochLength);
  generateCache(words, epoch, std::span<const uint8_t, 32>(seed.data(), 32));
  return words;
}

std::vector<uint32_t> testDatasetWords(uint64_t epoch) {
  std::vector<uint32_t> words(testDatasetBytes / 4);
  generateDataset(words, epoch, testCacheWords(epoch));
  return words;
}

bool same(std::span<const uint32_t> a, const std::vector<uint32_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string cachePath(const TempDir& dir, uint64_t epoch) {
  return dir.File(dumpName("cache", seedHash(epoch * epochLength)));
}

ino_t inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The working folder for a scope, to see that nothing is written there.
class InFolder {
 public:
  // saved_ is initialised before the body changes the folder, so it holds the old one. The working
  // folder belongs to the whole process, hence the destructor that puts it back.
  explicit InFolder(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(Items, WithoutFolderOnlyMemory) {
  TempDir dir;
  {
    InFolder in(dir.Path());
    auto c = newCache(2);
    c->generate("", 0, true);
    EXPECT_TRUE(same(c->cache, testCacheWords(2)));
    auto d = newDataset(2);
    EXPECT_FALSE(d->generated());
    d->generate("", 0, true);
    EXPECT_TRUE(d->generated());
    EXPECT_TRUE(same(d->dataset, testDatasetWords(2)));
    EXPECT_FALSE(c->mmap);
    EXPECT_FALSE(d->dump);
  }
  EXPECT_TRUE(dir.Names().empty());
}

TEST(Items, DumpWrittenThenLoaded) {
  TempDir dir;
  auto first = newCache(1);
  // Keeping 3 at epoch 1 gives 1 - 3 = -2, so no dump is deleted and the file stays for the second
  // item.
  first->generate(dir.Path(), 3, true);
  const std::string path = cachePath(dir, 1);
  EXPECT_TRUE(first->mmap);
  EXPECT_TRUE(same(first->cache, testCacheWords(1)));
  EXPECT_EQ(ReadBytes(path).size(), testCacheBytes + 8);
  const ino_t written = inode(path);

  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  auto second = newCache(1);
  second->generate(dir.Path(), 3, true);
  log::Root().SetHandler(log::DiscardHandler());
  EXPECT_EQ(inode(path), written);  // mapped, not written again
  EXPECT_TRUE(same(second->cache, testCacheWords(1)));
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "Loaded old ethash cache from disk");
  EXPECT_EQ(records[0].lvl, log::LvlDebug);

  auto d = newDataset(1);
  d->generate(dir.Path(), 3, true);
  EXPECT_TRUE(d->generated());
  EXPECT_TRUE(same(d->dataset, testDatasetWords(1)));
  EXPECT_EQ(ReadBytes(dir.File(dumpName("full", seedHash(30000)))).size(), testDatasetBytes + 8);

  // The items of one epoch agree: the light method over the cache and the
  // full method over the dataset.
  common::Hash sealHash;
  sealHash.data()[0] = 7;
  // The light method needs the test flag to use the 32 KiB dataset size that d was generated with;
  // with the real epoch's size it would pick other rows.
  EXPECT_EQ(sealLight(*first, 30000, sealHash, 42, true), sealFull(*d, sealHash, 42));
}

// A file that is not a whole dump of this size is written again, never read.
TEST(Items, DamagedDumpsRegenerated) {
  std::vector<uint8_t> wrongSize = {0xfe, 0xca, 0xdd, 0xba, 0xad, 0xde, 0xe1, 0xfe};
  // Leaves only 512 bytes of words after the magic: 128 words where mapOrWrite expects 1024 / 4 =
  // 256, so the word count gives the file away.
  wrongSize.resize(8 + testCacheBytes / 2);
  std::vector<uint8_t> foreign(8 + testCacheBytes, 0x11);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"short", {0xfe, 0xca, 0xdd}},
      {"foreign", foreign},
      {"magic with half the words", wrongSize},
  };
  const auto want = testCacheWords(4);
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(cachePath(dir, 4), c.bytes);
    auto item = newCache(4);
    item->generate(dir.Path(), 1, true);
    EXPECT_TRUE(same(item->cache, want)) << c.name;
    // A set mapping shows that the new words went to disk; the fallback to memory would give the
    // same words without it.
    EXPECT_TRUE(item->mmap) << c.name;
    const auto bytes = ReadBytes(cachePath(dir, 4));
    ASSERT_EQ(bytes.size(), testCacheBytes + 8) << c.name;
    EXPECT_EQ(bytes[0], 0xfe) << c.name;
    EXPECT_EQ(bytes[7], 0xfe) << c.name;
  }
}

TEST(Items, UnwritableFolderFallsBackToMemory) {
  TempDir dir;
  // A regular file takes the place of the parent folder, so no dump folder can be made below it.
  WriteBytes(dir.File("file"), {1});
  const std::string bad = dir.File("file/dumps");
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  auto c = newCache(0);
  c->generate(bad, 0, true);
  auto d = newDataset(0);
  d->generate(bad, 0, true);
  log::Root().SetHandler(log::DiscardHandler());
  EXPECT_TRUE(same(c->cache, testCacheWords(0)));
  EXPECT_TRUE(d->generated());
  EXPECT_TRUE(same(d->dataset, testDatasetWords(0)));
  std::vector<std::string> errors;
  for (const auto& r : capture.Records()) {
    if (r.lvl == log::LvlError) errors.push_back(r.msg);
  }
  // One error for each item: the cache computed inside the dataset's generation doesn't go through
  // a dump and so adds no error of its own.
  EXPECT_EQ(errors, (std::vector<std::string>{"Failed to generate mapped ethash cache",
                                              "Failed to generate mapped ethash dataset"}));
}

// With epoch 10 and 2 kept, 10 - 2 = 8 is the last epoch deleted, so deletedBelow is 9; with epoch
// 2 and 2 kept only epoch 0 goes.
TEST(Items, OlderDumpsDeleted) {
  struct Case {
    uint64_t epoch;
    int keep;
    int deletedBelow;  // epochs 0 .. deletedBelow - 1 lose their dumps
  } cases[] = {
      {10, 2, 9},
      {1, 2, 0},  // epoch - keep is negative: nothing to delete
      {2, 2, 1},
  };
  for (const char* kind : {"cache", "full"}) {
    for (const Case& c : cases) {
      TempDir dir;
      for (uint64_t ep = 0; ep <= c.epoch + 1; ++ep) {
        WriteBytes(dir.File(dumpName(kind, seedHash(ep * epochLength))), {1});
      }
      WriteBytes(dir.File("unrelated"), {1});
      deleteOldDumps(dir.Path(), kind, c.epoch, c.keep);
      const auto names = dir.Names();
      for (uint64_t ep = 0; ep <= c.epoch + 1; ++ep) {
        EXPECT_EQ(names.count(dumpName(kind, seedHash(ep * epochLength))),
                  ep < static_cast<uint64_t>(c.deletedBelow) ? 0u : 1u)
            << kind << " epoch " << c.epoch << " keep " << c.keep << " file of epoch " << ep;
      }
      EXPECT_EQ(names.count("unrelated"), 1u);
    }
  }

  // Generation deletes after writing: at epoch 10 keeping 2, epochs 9 and 10
  // are left.
  TempDir dir;
  for (uint64_t ep = 0; ep < 10; ++ep) WriteBytes(cachePath(dir, ep), {1});
  auto c = newCache(10);
  c->generate(dir.Path(), 2, true);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{dumpName("cache", seedHash(9 * epochLength)),
                                                 dumpName("cache", seedHash(10 * epochLength))}));
}

}  // namespace
}  // namespace state::consensus::ethash
