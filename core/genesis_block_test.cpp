/*
 * Builds block 0 from genesis records and checks its header, its state root and the states behind
 * it. Records come from the default genesis, from fixture files or from fields set in the test;
 * ToBlock turns each into a block, MakeStates adds the states when a test wants to read accounts,
 * and Commit writes to an in-memory database. Expected values are fixture encodings, literals, or
 * a second route to the same root. Each test makes its own records and databases, so none depends
 * on another having run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/hexutil/hexutil.h"
#include "core/genesis.h"
#include "common/dbutils/buckets.h"
#include "core/rawdb/accessors_chain.h"
#include "core/state/trie_state_writer.h"
#include "core/types/block.h"
#include "ethdb/birch_database.h"
#include "params/networks.h"
#include "rlp/rlp.h"
#include "testutil/fixtures.h"

namespace state::core {
namespace {

std::string Hex(std::span<const uint8_t> b) { return common::hexutil::Encode(b).substr(2); }

// EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns a string. A failed encoding is therefore recorded and the comparison in
// the caller still runs.
std::string BlockRLP(const types::Block& b) {
  auto [enc, err] = rlp::EncodeToBytes(b);
  EXPECT_FALSE(err) << err.Message();
  return Hex(enc);
}

TEST(GenesisBlock, MainNetworkGenesisHashes) {
  const auto files = testutil::FixtureFiles("BasicTests");
  std::filesystem::path path;
  for (const auto& f : files)
    if (f.filename() == "genesishashestest.json") path = f;
  // The path stays empty when the loop finds no match; stopping here gives a clear message instead
  // of a failed read.
  ASSERT_FALSE(path.empty()) << "BasicTests/genesishashestest.json missing";
  const auto want = nlohmann::json::parse(testutil::ReadFile(path));

  auto [g, err] = DefaultGenesisBlock().ToBlock(nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  // The comparisons run from the narrow to the wide. A wrong root points at the accounts, while a
  // right root with a wrong hash points at another header field.
  EXPECT_EQ(Hex(g.block->Root().View()), want["genesis_state_root"].get<std::string>());
  EXPECT_EQ(Hex(g.block->Hash().View()), want["genesis_hash"].get<std::string>());
  EXPECT_EQ(BlockRLP(*g.block), want["genesis_rlp_hex"].get<std::string>());
  EXPECT_EQ(g.block->Hash(), params::MainnetGenesisHash());
}

// The fixture file's quirks, adapted for a strict reader: an account without
// a balance has balance 0, "wei" is the balance, and "timestamp": "0x" is 0.
nlohmann::json Adapted(nlohmann::json c) {
  if (c["timestamp"] == "0x") c["timestamp"] = "0x0";
  for (auto& [addr, acc] : c["alloc"].items()) {
    // The reader does not look at "wei" and refuses an account without a balance. So {"wei":"5"}
    // becomes {"balance":"5"} and {} becomes {"balance":"0"}; where both names are present, "wei"
    // wins.
    if (acc.contains("wei")) {
      acc["balance"] = acc["wei"];
      acc.erase("wei");
    }
    if (!acc.contains("balance")) acc["balance"] = "0";
  }
  return c;
}

TEST(GenesisBlock, GenesisTests) {
  const auto files = testutil::FixtureFiles("GenesisTests");
  ASSERT_FALSE(files.empty());
  int cases = 0, quirky = 0;
  for (const auto& path : files) {
    const auto doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : doc.items()) {
      SCOPED_TRACE(path.filename().string() + "/" + name);
      nlohmann::json input = c;
      // The expected block encoding sits in the same object as the genesis. It is dropped from the
      // input and read from c once the block is built.
      input.erase("result");
      const nlohmann::json adapted = Adapted(input);
      // Adapted changes its own copy, so a difference from input means that the case has at least
      // one quirk.
      if (adapted != input) {
        // The unadapted file is refused, never read with a guessed value.
        Genesis raw;
        EXPECT_TRUE(raw.UnmarshalJSON(input.dump()));
        ++quirky;
      }
      Genesis g;
      Error err = g.UnmarshalJSON(adapted.dump());
      ASSERT_FALSE(err) << err.Message();
      auto [b, berr] = g.ToBlock(nullptr, false);
      ASSERT_FALSE(berr) << berr.Message();
      EXPECT_EQ(BlockRLP(*b.block), c["result"].get<std::string>());
      ++cases;
    }
  }
  // Without these counts, files holding no cases would pass, since the loops would have nothing to
  // check.
  EXPECT_GT(cases, 0);
  EXPECT_GT(quirky, 0) << "the quirks the adaptation is for are gone from the file";
}

TEST(GenesisBlock, HeaderFieldsAndDefaults) {
  Genesis g;
  // Eight distinct bytes expose the byte order: the header must hold the nonce big-endian, 01
  // first and 08 last.
  g.Nonce = 0x0102030405060708ull;
  g.Timestamp = 9;
  g.ExtraData = {1, 2};
  g.GasUsed = 3;
  g.Mixhash = common::HexToHash("0x11");
  g.Coinbase = common::HexToAddress("0x22");
  g.ParentHash = common::HexToHash("0x33");
  g.Number = 4;
  // Gas limit, difficulty and allocation are still unset here, so this block shows both defaults
  // and the root of an empty state.
  auto [b, err] = g.ToBlock(nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  const types::Header& h = b.block->HeaderRef();
  EXPECT_EQ(h.GasLimit, 4712388u) << "gas limit 0 becomes the default";
  EXPECT_EQ(h.Difficulty, BigInt(131072)) << "an absent difficulty becomes the default";
  EXPECT_EQ(Hex(h.Nonce.View()), "0102030405060708");
  EXPECT_EQ(h.Time, 9u);
  EXPECT_EQ(h.Extra, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(h.GasUsed, 3u);
  EXPECT_EQ(h.MixDigest, g.Mixhash);
  EXPECT_EQ(h.Coinbase, g.Coinbase);
  EXPECT_EQ(h.ParentHash, g.ParentHash);
  EXPECT_EQ(h.Number, BigInt(4));
  EXPECT_EQ(h.Root, types::EmptyRootHash);
  EXPECT_EQ(h.TxHash, types::EmptyRootHash);
  EXPECT_EQ(h.ReceiptHash, types::EmptyRootHash);
  EXPECT_EQ(h.UncleHash, types::EmptyUncleHash);

  g.GasLimit = 8;
  // Difficulty can be absent, which keeps a given zero apart from no value. The gas limit is a
  // plain number, so its zero means unset and takes the default; hence the 8 above.
  g.Difficulty = BigInt(0);
  auto [b2, err2] = g.ToBlock(nullptr, false);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(b2.block->GasLimit(), 8u);
  EXPECT_EQ(b2.block->Difficulty(), BigInt(0)) << "a given zero difficulty stays";
}

// An account with code or storage starts at incarnation 1, others at 0. The four addresses cover
// balance and nonce alone, nothing, one slot, and code.
TEST(GenesisBlock, AccountsAndIncarnations) {
  const Address plain = common::HexToAddress("0xa1");
  const Address zero = common::HexToAddress("0xa2");
  const Address stored = common::HexToAddress("0xa3");
  const Address coded = common::HexToAddress("0xa4");
  Genesis g;
  g.Alloc[plain].Balance = BigInt(7);
  g.Alloc[plain].Nonce = 2;
  g.Alloc[zero];  // nothing at all: still an account of block 0
  g.Alloc[stored].Storage[common::HexToHash("0x01")] = common::HexToHash("0x02");
  g.Alloc[coded].Code = {0x60, 0x00};
  auto [b, err] = g.ToBlock(nullptr, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(b.tds, nullptr) << "block 0 needs no state";
  // Fills tds and ibs, so it must succeed before either is dereferenced below.
  ASSERT_FALSE(b.MakeStates());
  auto& tds = *b.tds;
  struct Want {
    Address address;
    uint64_t incarnation;
  };
  for (const Want& w : {Want{plain, 0}, Want{zero, 0}, Want{stored, 1}, Want{coded, 1}}) {
    auto [acc, aerr] = tds.ReadAccountData(w.address);
    ASSERT_FALSE(aerr) << aerr.Message();
    ASSERT_TRUE(acc.has_value()) << w.address.Hex();
    EXPECT_EQ(acc->Incarnation, w.incarnation) << w.address.Hex();
  }
  EXPECT_EQ(b.ibs->GetNonce(plain), 2u);
  EXPECT_EQ(b.ibs->GetState(stored, common::HexToHash("0x01")), common::HexToHash("0x02"));
  EXPECT_NE(b.block->Root(), types::EmptyRootHash);

  // The empty account is part of the root: leaving it out changes it.
  Genesis without = g;
  without.Alloc.erase(zero);
  auto [b2, err2] = without.ToBlock(nullptr, false);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_NE(b2.block->Root(), b.block->Root());
}

// Block 0's root comes from the hash builder, the states from the
// intra-block state: MakeStates refuses a state whose root differs, so
// each case checks the two paths against each other.
TEST(GenesisBlock, HashBuilderRootIsTheStatesRoot) {
  const Address a = common::HexToAddress("0xa1");
  const Address b = common::HexToAddress("0xb2");
  const std::vector<uint8_t> code = {0x60, 0x01, 0x60, 0x00, 0x55};
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so the addresses and the
    // code are handed in as arguments.
    void (*fill)(GenesisAlloc&, const Address&, const Address&, const std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"no accounts", [](GenesisAlloc&, const Address&, const Address&, const auto&) {}},
      {"one empty account", [](GenesisAlloc& m, const Address& x, const Address&,
                               const auto&) { m[x]; }},
      {"zero slot only", [](GenesisAlloc& m, const Address& x, const Address&, const auto&) {
         // A slot explicitly set to the zero word: both paths have to give it the same meaning, or
         // the roots part.
         m[x].Storage[common::HexToHash("0x01")] = Hash();
       }},
      {"code and slots beside a funded account",
       [](GenesisAlloc& m, const Address& x, const Address& y, const auto& c) {
         m[x].Balance = BigInt(1).Lsh(200);
         m[x].Nonce = 9;
         m[y].Code = c;
         // The shift grows with the slot number, giving values of many lengths: slot 1 holds 1 <<
         // 6, one byte, and slot 40 holds 40 << 240, which needs 246 bits and still fits a 32-byte
         // word.
         for (int i = 1; i <= 40; ++i)
           m[y].Storage[common::BigToHash(BigInt(i))] = common::BigToHash(BigInt(i).Lsh(6 * static_cast<size_t>(i)));
         m[y].Storage[common::HexToHash("0x99")] = Hash();
       }},
      {"one slot, no code", [](GenesisAlloc& m, const Address& x, const Address&, const auto&) {
         m[x].Storage[common::HexToHash("0x01")] = common::HexToHash("0x7f");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Genesis g;
    c.fill(g.Alloc, a, b, code);
    auto [blk, err] = g.ToBlock(nullptr, false);
    ASSERT_FALSE(err) << err.Message();
    // The root comparison happens inside MakeStates, so its error is the result of the case.
    // EXPECT lets the remaining cases run after a mismatch.
    Error serr = blk.MakeStates();
    EXPECT_FALSE(serr) << serr.Message();
  }
}

TEST(GenesisBlock, NegativeNumbersAreRefused) {
  // Neither a file nor a record built in code gets a negative balance or
  // difficulty into the database, which cannot store one.
  const std::string acc = R"("0x0000000000000000000000000000000000000001")";
  struct Case {
    std::string json;
    std::string err;
  };
  // The messages quote the text as the file spells it. "0x-5" parses as a number, minus five, so
  // it is the sign check after parsing that refuses it.
  const Case cases[] = {
      {R"({"gasLimit":"1","difficulty":"-1","alloc":{}})", "negative difficulty \"-1\""},
      {R"({"gasLimit":"1","difficulty":"1","alloc":{)" + acc + R"(:{"balance":"0x-5"}}})",
       "negative balance \"0x-5\""},
  };
  for (const Case& c : cases) {
    Genesis g;
    EXPECT_EQ(g.UnmarshalJSON(c.json).Message(), c.err);
  }
  Genesis g;
  // Setting the field directly bypasses the JSON reader, so Commit has to refuse the value itself.
  g.Alloc[common::HexToAddress("0x01")].Balance = BigInt(-5);
  auto db = ethdb::NewMemDatabase();
  auto [b, err] = g.Commit(*db, false);
  EXPECT_EQ(err.Message(),
            "negative balance of genesis account 0x0000000000000000000000000000000000000001");
  // The zero hash means that no canonical block 0 was recorded by the refused commit.
  EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), Hash());
  // With the bad balance gone, the difficulty is the one value left to refuse.
  g.Alloc.clear();
  g.Difficulty = BigInt(-1);
  EXPECT_EQ(g.ToBlock(nullptr, false).second.Message(), "negative genesis difficulty");
}

// A committed genesis whose trie is left to the intermediate-hash bucket: a
// new state over the root that changes one account resolves the rest from
// the cached hashes and reaches the root of the changed genesis built whole.
// A genesis only built has nothing of its own to leave.
TEST(GenesisBlock, CachedTrieResolvesToTheSameRoot) {
  Genesis g = DefaultGenesisBlock();
  auto db = ethdb::NewMemDatabase();
  auto [committed, err] = g.Commit(*db, false);
  ASSERT_FALSE(err) << err.Message();
  // Runs before the commit on ownDb, so that the walk over db below finds the cached hashes.
  CacheGenesisTrie(committed);
  ASSERT_FALSE(static_cast<ethdb::DbWithPendingMutations&>(*committed.ownDb).Commit().second);
  size_t cached = 0;
  // An empty start key and a callback that returns true carry the walk through the whole bucket;
  // each value must be a single 32-byte hash.
  ASSERT_FALSE(db->Walk(common::dbutils::NameBytes(common::dbutils::IntermediateTrieHashBucket), {},
                        0, [&](ethdb::ByteView, ethdb::ByteView v) {
                          EXPECT_EQ(v.size(), 32u);
                          ++cached;
                          return std::pair<bool, Error>{true, Error()};
                        }));
  // 8893 accounts: every branch node at depth 2 and most at depth 4.
  EXPECT_GT(cached, 256u);

  // An arbitrary account from inside the map; 4000 is below the 8893 entries, so the iterator is
  // valid.
  const Address address = std::next(g.Alloc.begin(), 4000)->first;
  auto tds = state::NewTrieDbState(committed.block->Root(), *db, 0);
  // The order matters from here: open a buffer, change the balance in ibs, let FinalizeTx pass the
  // change through the writer to tds, then compute the roots. The last root reflects the change.
  tds->StartNewBuffer();
  auto ibs = state::New(*tds);
  ibs->AddBalance(address, BigInt(5));
  state::TrieStateWriter writer(*tds);
  ASSERT_FALSE(ibs->FinalizeTx(common::Context(), writer));
  auto [roots, rerr] = tds->ComputeTrieRoots();
  ASSERT_FALSE(rerr) << rerr.Message();
  ASSERT_FALSE(roots.empty());

  // The same 5 is added to the record, and the block is rebuilt from all its accounts without the
  // cache, giving an independent root to compare with.
  g.Alloc[address].Balance += BigInt(5);
  auto [want, werr] = g.ToBlock(nullptr, false);
  ASSERT_FALSE(werr) << werr.Message();
  EXPECT_EQ(roots.back(), want.block->Root());
  // This genesis was built but not committed, so the call must leave it without a state.
  CacheGenesisTrie(want);
  EXPECT_EQ(want.tds, nullptr);
}

}  // namespace
}  // namespace state::core
