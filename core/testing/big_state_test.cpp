#include "core/testing/big_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/types/accounts/account.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "trie/trie.h"

namespace state::core::testing {
namespace {

Hash HashOf(std::span<const uint8_t> b) { return Hash(crypto::keccak::Keccak256(b)); }

// The root of alloc by the plain trie, built account by account: the check
// that does not share the genesis code's path (state objects, buffers, the
// hash builder).
Hash PlainRoot(const core::GenesisAlloc& alloc) {
  trie::Trie t{Hash()};
  for (const auto& [address, account] : alloc) {
    types::accounts::Account a;
    a.Initialised = true;
    a.Balance = account.Balance;
    a.Nonce = account.Nonce;
    if (!account.Code.empty()) a.CodeHash = HashOf(account.Code);
    const Hash ah = HashOf(address.View());
    t.UpdateAccount(ah.View(), a);
    for (const auto& [key, value] : account.Storage) {
      std::span<const uint8_t> v = value.View();
      while (!v.empty() && v.front() == 0) v = v.subspan(1);
      if (v.empty()) continue;
      std::vector<uint8_t> k = ah.Bytes();
      const Hash kh = HashOf(key.View());
      k.insert(k.end(), kh.begin(), kh.end());
      t.Update(k, v);
    }
    if (!account.Storage.empty()) t.DeepHash(ah.View());
  }
  return t.Hash();
}

TEST(BigStateTest, GenesisRootIsThePlainTriesAndFollowsTheSeed) {
  const auto config = WitnessReplayConfig();
  const BigState s(10000, 3);
  const core::Genesis g = s.Genesis(config);
  // The test keys, the accounts and the contract, none of them colliding.
  ASSERT_EQ(g.Alloc.size(), TestKeys().size() + s.Accounts() + 1);
  EXPECT_EQ(g.Alloc.at(BigState::Contract()).Storage.size(), s.Slots());

  auto [b, err] = g.ToBlock(nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(b.block->Root(), PlainRoot(g.Alloc));

  // Another seed draws other accounts and slot values.
  auto [other, oerr] = BigState(10000, 4).Genesis(config).ToBlock(nullptr, false);
  ASSERT_FALSE(oerr) << oerr.Message();
  EXPECT_NE(other.block->Root(), b.block->Root());
}

// A big state keeps its slots within what block 0's change set can hold:
// a genesis with all of them commits.
TEST(BigStateTest, SlotsStayWithinWhatBlockZeroCanRecord) {
  EXPECT_EQ(BigState(1000, 1).Slots(), 200u);
  EXPECT_EQ(BigState(1000000, 1).Slots(), BigState::kMaxSlots);
  // The slots of a state of 300000 accounts, on a small one.
  const BigState full(300000, 1);
  ASSERT_EQ(full.Slots(), BigState::kMaxSlots);
  core::Genesis g = BigState(1000, 1).Genesis(WitnessReplayConfig());
  auto& storage = g.Alloc[BigState::Contract()].Storage;
  for (size_t i = 0; i < full.Slots(); ++i) storage[full.SlotKey(i)] = full.SlotValue(i);
  auto db = ethdb::NewMemDatabase();
  auto [b, err] = g.Commit(*db, false);
  EXPECT_FALSE(err) << err.Message();
}

// A file's bytes as a stream reader sees them, counted: how many came out,
// and whether the reader ever went back.
class CountingFile final : public std::streambuf {
 public:
  explicit CountingFile(const std::filesystem::path& path) { file_.open(path, std::ios::in | std::ios::binary); }
  size_t bytes = 0;
  size_t seeks = 0;

 protected:
  int_type underflow() override {
    const std::streamsize n = file_.sgetn(buf_, sizeof buf_);
    if (n <= 0) return traits_type::eof();
    bytes += static_cast<size_t>(n);
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    ++seeks;
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override {
    ++seeks;
    return pos_type(off_type(-1));
  }

 private:
  std::filebuf file_;
  char buf_[1 << 16];
};

// A genesis file of 10^5 accounts: read once as a stream, front to back,
// it builds the same root as the plain trie over the accounts it was
// written from, and so does its committed state.
TEST(BigStateTest, GenesisFileOfManyAccountsBuildsThePlainRoot) {
  const BigState s(100000, 5);
  const core::Genesis g = s.Genesis(WitnessReplayConfig());
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("big_state_{}.json", ::getpid());
  {
    std::ofstream out(path, std::ios::binary);
    out << g.MarshalJSON();
  }
  const size_t size = std::filesystem::file_size(path);
  CountingFile file(path);
  std::istream in(&file);
  core::Genesis read;
  const Error rerr = read.ReadJSON(in);
  std::filesystem::remove(path);
  ASSERT_FALSE(rerr) << rerr.Message();
  EXPECT_EQ(file.bytes, size);
  EXPECT_EQ(file.seeks, 0u);
  ASSERT_EQ(read.Alloc, g.Alloc);

  const Hash plain = PlainRoot(g.Alloc);
  auto [b, err] = read.ToBlock(nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(b.block->Root(), plain);
  auto db = ethdb::NewMemDatabase();
  auto [c, cerr] = read.Commit(*db, false);
  ASSERT_FALSE(cerr) << cerr.Message();
  EXPECT_EQ(c.tds->LastRoot(), plain);
}

// Every transaction of the workload is accepted and changes the state: the
// chain maker stops on a refused one, and a block without effect keeps the
// root.
TEST(BigStateTest, WorkloadTouchesExistingAccountsAndSlots) {
  const BigState s(1000, 9);
  ChainMaker maker(s.Genesis(WitnessReplayConfig()));
  auto [blocks, err] = maker.Generate(*maker.Genesis(), 4, s.Workload(2));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(blocks.size(), 4u);
  common::Hash prev = maker.Genesis()->Root();
  for (const auto& b : blocks) {
    EXPECT_GE(b->Transactions().size(), 85u);
    EXPECT_LE(b->Transactions().size(), 95u);
    EXPECT_NE(b->Root(), prev);
    prev = b->Root();
  }
}

}  // namespace
}  // namespace state::core::testing
