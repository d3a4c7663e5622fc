/*
 * Checks the root calculation and root update of TrieDbState on an in-memory map database, mostly
 * against roots that a model builds afresh from the expected accounts and slots. A test opens a
 * buffer with StartNewBuffer, writes accounts, slots, deletions and creations straight into
 * CurrentBuffer, then calls UpdateStateTrie. That call returns one root per buffer and leaves no
 * buffers behind, so another StartNewBuffer has to come before the next changes. The trie itself
 * carries over from one update to the next within a test.
 */
#include "core/state/trie_db_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/state/state_model_testing.h"
#include "ethdb/map_database_testing.h"
#include "trie/constants.h"

namespace state::core::state {
namespace {

// Small arguments share the leading nibble 0 and part at the second one: H(1) starts with 0x01,
// H(10) with 0x0a.
Hash H(uint8_t b) {
  Hash h;
  h.data()[0] = b;
  h.data()[31] = b;
  return h;
}

// An empty list gives a non-null pointer to an empty value, which is how a buffer marks a zeroed
// slot.
SharedBytes B(std::initializer_list<uint8_t> v) { return std::make_shared<const Bytes>(v); }

// Shared, so that a test can keep the live record and look at it after the buffer has used it.
std::shared_ptr<Account> Acc(uint64_t nonce) {
  auto a = std::make_shared<Account>();
  a->Nonce = nonce;
  a->Initialised = true;
  return a;
}

// The final state, built into a fresh trie: the oracle of the root update.
using Model = testing::HashedStateModel;

class TrieDbStateTest : public ::testing::Test {
 protected:
  // Declared before tds so that it is destroyed after it: the state works on this database through
  // a pointer.
  ethdb::testing::MapDatabase db;
  std::unique_ptr<TrieDbState> tds = NewTrieDbState(Hash(), db, 7);
};

TEST_F(TrieDbStateTest, NewStateIsEmpty) {
  EXPECT_EQ(tds->LastRoot(), trie::EmptyRoot);
  EXPECT_TRUE(tds->Buffers().empty());
  EXPECT_EQ(tds->GetBlockNr(), 7u);
  EXPECT_EQ(tds->Eviction().BlockNumber(), 7u);
  EXPECT_TRUE(tds->savePreimages);
  tds->SetBlockNr(9);
  EXPECT_EQ(tds->GetBlockNr(), 9u);
  EXPECT_EQ(tds->Eviction().BlockNumber(), 9u);
}

TEST_F(TrieDbStateTest, FinishedBuffersKeepTheirAccountsTheAggregateFollows) {
  tds->StartNewBuffer();
  EXPECT_EQ(tds->AggregateBuffer(), nullptr);
  auto live = Acc(1);
  tds->CurrentBuffer()->accountUpdates[H(1)] = live;
  // The buffer list holds pointers, so this one stays good when the second buffer is added.
  Buffer* first = tds->CurrentBuffer();
  tds->StartNewBuffer();
  ASSERT_NE(tds->AggregateBuffer(), nullptr);
  ASSERT_EQ(tds->Buffers().size(), 2u);
  EXPECT_EQ(tds->Buffers().back().get(), tds->CurrentBuffer());
  // The first buffer took its own copy when the second one started, while the aggregate still
  // shares the live record. The change to 2 therefore shows in the aggregate and not in the
  // finished buffer.
  live->Nonce = 2;
  EXPECT_EQ(first->accountUpdates[H(1)]->Nonce, 1u);
  EXPECT_EQ(tds->AggregateBuffer()->accountUpdates[H(1)]->Nonce, 2u);
}

// Per transaction buffers: accounts, a slot set then zeroed, a 1-byte value,
// a deletion with its storage, a re-creation, code.
TEST_F(TrieDbStateTest, RootUpdateGivesOneRootPerBuffer) {
  Model m;
  std::vector<Hash> want;
  const Hash a = H(1), c = H(2), d = H(3), k1 = H(10), k2 = H(11);

  tds->StartNewBuffer();  // 1: a with two slots, d with one
  Buffer* b = tds->CurrentBuffer();
  auto accA = Acc(1), accD = Acc(1);
  b->accountUpdates[a] = accA;
  b->accountUpdates[d] = accD;
  b->storageUpdates[a][k1] = B({0xff});
  b->storageUpdates[a][k2] = B({0x01, 0x02});
  b->storageUpdates[d][k1] = B({0x05});
  m.accounts[a] = *accA;
  m.accounts[d] = *accD;
  m.storage[a] = {{k1, {0xff}}, {k2, {0x01, 0x02}}};
  m.storage[d] = {{k1, {0x05}}};
  // Taken after each buffer's changes, as the model knows just the state it holds at that moment.
  want.push_back(m.Root());

  tds->StartNewBuffer();  // 2: a's k2 zeroed, d self-destructs, c appears
  b = tds->CurrentBuffer();
  auto accA2 = Acc(2), accC = Acc(5);
  b->accountUpdates[a] = accA2;
  b->storageUpdates[a][k2] = B({});
  b->accountUpdates[d] = nullptr;
  b->deleted.insert(d);
  b->accountUpdates[c] = accC;
  m.accounts[a] = *accA2;
  m.storage[a].erase(k2);
  m.accounts.erase(d);
  m.storage.erase(d);
  m.accounts[c] = *accC;
  want.push_back(m.Root());

  tds->StartNewBuffer();  // 3: d deleted and created again in one buffer
  b = tds->CurrentBuffer();
  auto accD2 = Acc(1);
  b->deleted.insert(d);
  b->created.insert(d);
  b->accountUpdates[d] = accD2;
  b->storageUpdates[d][k2] = B({0x07});
  m.accounts[d] = *accD2;
  // Slot k1 from buffer 1 must not come back with the new d, so k2 is its whole storage.
  m.storage[d] = {{k2, {0x07}}};
  want.push_back(m.Root());

  auto [roots, err] = tds->UpdateStateTrie();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(roots, want);
  EXPECT_EQ(tds->LastRoot(), want.back());
  EXPECT_TRUE(tds->Buffers().empty());
  EXPECT_EQ(tds->CurrentBuffer(), nullptr);
  EXPECT_EQ(tds->AggregateBuffer(), nullptr);
  // The live records carry their storage roots.
  EXPECT_NE(accA2->Root, trie::EmptyRoot);
  EXPECT_NE(accD2->Root, trie::EmptyRoot);
}

TEST_F(TrieDbStateTest, FirstCreationInARunWipesEarlierStorage) {
  const Hash a = H(1), k1 = H(10), k2 = H(11);
  tds->StartNewBuffer();
  tds->CurrentBuffer()->accountUpdates[a] = Acc(1);
  tds->CurrentBuffer()->storageUpdates[a][k1] = B({0x01});
  // Puts k1 into the trie in a run of its own, so the creation below has to wipe storage that no
  // pending buffer mentions.
  ASSERT_FALSE(tds->UpdateStateTrie().second);

  tds->StartNewBuffer();
  auto fresh = Acc(0);
  // Marked created but not deleted: the creation alone must clear the old slots.
  tds->CurrentBuffer()->created.insert(a);
  tds->CurrentBuffer()->accountUpdates[a] = fresh;
  tds->CurrentBuffer()->storageUpdates[a][k2] = B({0x02});
  auto [roots, err] = tds->UpdateStateTrie();
  ASSERT_FALSE(err);
  Model m;
  m.accounts[a] = *fresh;
  m.storage[a] = {{k2, {0x02}}};
  EXPECT_EQ(roots, std::vector<Hash>{m.Root()});
}

// No aggregate buffer (one buffer, no resolution): the root calculation and
// the update make it, and the live record gets its storage root.
TEST_F(TrieDbStateTest, SingleBufferWithoutResolution) {
  const Hash a = H(1), k1 = H(10);
  tds->StartNewBuffer();
  auto acc = Acc(3);
  tds->CurrentBuffer()->accountUpdates[a] = acc;
  tds->CurrentBuffer()->storageUpdates[a][k1] = B({0x09});
  Model m;
  m.accounts[a] = *acc;
  m.storage[a] = {{k1, {0x09}}};
  // Tracing also leaves the root's print form in the working directory.
  const auto cwd = std::filesystem::current_path();
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto scratch = std::filesystem::temp_directory_path() / ("calc_trace_" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  ::testing::internal::CaptureStdout();
  auto [calc, cerr] = tds->CalcTrieRoots(true);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests in the scratch directory.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(scratch);
  ASSERT_FALSE(cerr) << cerr.Message();
  EXPECT_EQ(calc, m.Root());
  EXPECT_NE(printed.find("len(storageKeys)=1, len(sValues)=1\n"), std::string::npos);
  EXPECT_NE(printed.find("len(accountKeys)=1, len(aValues)=1\n"), std::string::npos);
  EXPECT_EQ(tds->LastRoot(), trie::EmptyRoot);  // the trie is unchanged
  // The calculation left the buffer in place, so the update still finds its changes and reaches
  // the same root.
  auto [roots, err] = tds->UpdateStateTrie();
  ASSERT_FALSE(err);
  EXPECT_EQ(roots, std::vector<Hash>{m.Root()});
  // The calculation sets the root on a copy of a record with changed slots, so this value comes
  // from the update.
  EXPECT_NE(acc->Root, trie::EmptyRoot);
}

TEST_F(TrieDbStateTest, CodeForAnAbsentAccountFailsAndDropsTheBuffers) {
  tds->StartNewBuffer();
  tds->CurrentBuffer()->accountUpdates[H(1)] = Acc(1);  // an empty trie ignores code
  tds->CurrentBuffer()->codeUpdates[H(4)] = B({0x60, 0x00});
  auto [roots, err] = tds->UpdateStateTrie();
  EXPECT_TRUE(err);
  // No partial result: the root of the account change is not handed out when the code change
  // fails.
  EXPECT_TRUE(roots.empty());
  EXPECT_TRUE(tds->Buffers().empty());
}

TEST_F(TrieDbStateTest, WithNewBufferSharesTheTrie) {
  tds->StartNewBuffer();
  tds->CurrentBuffer()->accountUpdates[H(1)] = Acc(1);
  ASSERT_FALSE(tds->UpdateStateTrie().second);
  // Set before the derived state is made, which takes over this flag but not savePreimages.
  tds->resolveReads = true;
  auto other = tds->WithNewBuffer();
  EXPECT_EQ(&other->Trie(), &tds->Trie());
  EXPECT_EQ(&other->Eviction(), &tds->Eviction());
  EXPECT_EQ(&other->ResolveSetBuilder(), &tds->ResolveSetBuilder());
  EXPECT_FALSE(other->savePreimages);
  EXPECT_TRUE(other->resolveReads);
  ASSERT_EQ(other->Buffers().size(), 1u);
  EXPECT_TRUE(other->CurrentBuffer()->accountUpdates.empty());
  // Unlike after a first StartNewBuffer, the aggregate is there from the beginning.
  EXPECT_NE(other->AggregateBuffer(), nullptr);
  // Changes through the new state land in the shared trie.
  other->CurrentBuffer()->accountUpdates[H(2)] = Acc(1);
  auto [roots, err] = other->UpdateStateTrie();
  ASSERT_FALSE(err);
  EXPECT_EQ(tds->LastRoot(), roots.back());
  tds.reset();  // the derived state outlives its origin
  EXPECT_EQ(other->LastRoot(), roots.back());
}

}  // namespace
}  // namespace state::core::state
