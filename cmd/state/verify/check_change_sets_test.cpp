// The change-set checker over chain databases written by block insertion:
// generated chains and the valid conformance chains match to their last
// block; altered records are reported with the stored and the expected
// bytes; unreadable or damaged history fails with its cause, never as a
// report; interrupts finish the block in hand.
#include "cmd/state/verify/check_change_sets.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/state/stateless/export_testing.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/stateless/stateless.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "common/hasher.h"
#include "common/hexutil/hexutil.h"
#include "core/testing/chain_maker.h"
#include "core/testing/fixture_genesis.h"
#include "crypto/crypto.h"
#include "ethdb/failing_database_testing.h"
#include "log/logger.h"
#include "log/testing.h"
#include "params/networks.h"
#include "testutil/fixtures.h"

namespace state::cmd::state::verify {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using common::errors::Error;
using ethdb::testing::FailingDatabase;
using ethdb::testing::Op;
using Bytes = std::vector<uint8_t>;

// The sentinel that the failure tests plant in a database. They look for it with errors::Is and
// also match its text at the end of the checker's own message, so a wrapped error has to keep
// both.
inline constexpr common::errors::FixedError errInjected{"injected failure"};

// Creation code: copies runtime (the code after its own 12 bytes) out and
// returns it.
Bytes Creation(const Bytes& runtime) {
  // The length has to fit one byte of the head, so runtime may be at most 255 bytes. The keeper's
  // runtime is 15 bytes and gives 27 bytes of creation code; the factory's is 17 + 27 = 44 and
  // gives 56.
  const auto n = static_cast<uint8_t>(runtime.size());
  Bytes init(12 + runtime.size());
  // n stands in the head twice, and 0x0c is the head's own length, 12, where the runtime begins. A
  // head of another length needs the array size, the 0x0c and the copy offset below changed
  // together.
  const uint8_t head[12] = {0x60, n, 0x60, 0x0c, 0x60, 0x00, 0x39, 0x60, n, 0x60, 0x00, 0xf3};
  std::copy(std::begin(head), std::end(head), init.begin());
  std::copy(runtime.begin(), runtime.end(), init.begin() + 12);
  return init;
}

// The keeper: with call data, stores word 1 under word 0; without, gives its
// balance to the caller and destroys itself.
const Bytes kKeeperInit = Creation(
    {0x36, 0x60, 0x06, 0x57, 0x33, 0xff, 0x5b, 0x60, 0x20, 0x35, 0x60, 0x00, 0x35, 0x55, 0x00});

// The factory: every call creates the keeper with salt 0 (CREATE2), so the
// keeper comes back at the same address after it destroyed itself.
Bytes FactoryRuntime() {
  const auto n = static_cast<uint8_t>(kKeeperInit.size());
  // Same layout rule as in Creation: 0x11 is 17, the length of this head, and the keeper's
  // creation code follows directly after it. The embedded bytes must be exactly kKeeperInit,
  // because the keeper's address is computed from the hash of that constant.
  const uint8_t head[17] = {0x60, n, 0x60, 0x11, 0x60, 0x00, 0x39, 0x60, 0x00,
                            0x60, n, 0x60, 0x00, 0x60, 0x00, 0xf5, 0x00};
  Bytes code(17 + kKeeperInit.size());
  std::copy(std::begin(head), std::end(head), code.begin());
  std::copy(kKeeperInit.begin(), kKeeperInit.end(), code.begin() + 17);
  return code;
}

// Blocks 1-4 and 13-16 carry the random workload (transfers, creations with
// storage, slot writes and clears). The keeper's lives:
constexpr uint64_t kFactoryBlock = 5;    // the factory is created
constexpr uint64_t kKeeperBlock = 6;     // the keeper's first life
constexpr uint64_t kStorageBlock = 7;    // it stores two slots
constexpr uint64_t kEmptyBlock = 8;      // no transaction
constexpr uint64_t kDestructBlock = 9;   // it destroys itself
constexpr uint64_t kRecreateBlock = 10;  // a second life, a block later, storing a slot
constexpr uint64_t kSecondLife = 11;     // which stores another
constexpr uint64_t kSameBlock = 12;      // destroyed, created again and stored to in one block
// Tests expect kLast + 1, that is 17, as the next block after a full run. The three add calls in
// Chain have to sum to this: 4 + 8 + 4 = 16.
constexpr uint64_t kLast = 16;

// Builds the chain in its constructor, in three batches that each continue from the last block of
// the one before. Failures end the process through Fatalf, since a half-built chain would make the
// later tests meaningless.
struct Chain {
  std::unique_ptr<core::testing::ChainMaker> maker;
  core::types::Blocks blocks;
  // Filled in while block 5 is generated, so it is valid only once the constructor has run that
  // far. The tests use it to pick the keeper's slots out of a storage record.
  common::Address keeper;

  Chain() {
    auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
    maker = std::make_unique<core::testing::ChainMaker>(core::testing::FundedGenesis(config));
    add(kFactoryBlock - 1, core::testing::RandomWorkload(1));
    const auto& key = core::testing::TestKeys()[0];
    common::Address factory;
    // Adds one transaction to the block being generated; a missing recipient makes it a contract
    // creation. Transactions run in the order of the send calls, which the multi-step blocks below
    // depend on.
    auto send = [&](core::testing::BlockGen& b, std::optional<common::Address> to, Bytes data) {
      core::types::txdata tx;
      tx.Price = common::math::BigInt(1);
      tx.GasLimit = 300000;
      tx.Recipient = to;
      tx.Payload = std::move(data);
      if (Error err = b.AddTx(std::move(tx), 0)) common::errors::Fatalf("keeper: {}", err);
    };
    // Call data for the keeper: two 32-byte big-endian words, slot then value. store(1, 7) sets
    // byte 31 to 1 and byte 63 to 7 and leaves the rest zero, so slot 1 receives 7.
    auto store = [](uint8_t key, uint8_t value) {
      Bytes data(64);
      data[31] = key, data[63] = value;
      return data;
    };
    // 12 - 5 + 1 = 8 blocks, numbers 5 to 12, in a single batch. Block 5 sets factory and keeper,
    // and the later cases read them through the same captured variables, so block 5 has to be
    // generated first.
    add(kSameBlock - kFactoryBlock + 1, [&](core::testing::BlockGen& b) {
      switch (b.Number()) {
        case kFactoryBlock:
          // The nonce is read before the creation is sent: a created contract's address comes from
          // the sender's nonce at that transaction, and afterwards the nonce has moved on.
          factory = crypto::CreateAddress(key.address, b.TxNonce(key.address));
          // A CREATE2 address depends on the creator, the salt and the hash of the creation code,
          // not on a nonce. The same three inputs therefore give the same address in blocks 6, 10
          // and 12.
          keeper = crypto::CreateAddress2(factory, {}, crypto::Keccak256Hash(kKeeperInit).View());
          return send(b, std::nullopt, Creation(FactoryRuntime()));
        case kKeeperBlock:
          return send(b, factory, {});
        case kRecreateBlock:
          return send(b, factory, {}), send(b, keeper, store(1, 8));
        case kStorageBlock:
          return send(b, keeper, store(1, 7)), send(b, keeper, store(2, 9));
        case kDestructBlock:
          return send(b, keeper, {});
        case kSecondLife:
          return send(b, keeper, store(2, 4));
        case kSameBlock:
          // Three separate transactions, in this order: a self-destruct takes effect at the end of
          // its transaction, so creating the keeper again has to wait for the next one, and the
          // store needs the new contract in place.
          send(b, keeper, {});
          send(b, factory, {});
          return send(b, keeper, store(3, 5));
      }
    });
    add(kLast - kSameBlock, core::testing::RandomWorkload(2));
  }
  void add(size_t n, const core::testing::BlockFunc& gen) {
    // The first batch builds on the genesis, later ones on the last block so far. blocks therefore
    // stays gapless from block 1, and block n is found at index n - 1.
    const core::types::Block& parent = blocks.empty() ? *maker->Genesis() : *blocks.back();
    auto [more, err] = maker->Generate(parent, n, gen);
    if (err) common::errors::Fatalf("generate: {}", err);
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
};

// The buckets compared before and after a run to show that nothing was written. A bucket left out
// of this list would not be covered by that comparison.
const std::initializer_list<std::string_view> kAllBuckets = {
    "CST",        "hAT",       "hST",     "CODE",        "contractCode",
    "ACS",        "SCS",       "iTh",     "h",           "H",
    "b",          "r",         "l",       "secure-key-", "ethereum-config-",
    "LastHeader", "LastBlock", "LastFast"};

Bytes Key(uint64_t n) { return common::dbutils::EncodeTimestamp(n); }

// Opens the database file at path for a test's own reads and writes.
std::unique_ptr<ethdb::BirchDatabase> OpenFile(const std::string& path) {
  auto [db, err] = ethdb::NewBirchDatabase(path);
  EXPECT_FALSE(err) << err.Message();
  // db is a structured binding, which a return statement does not move from implicitly, so the
  // move is spelled out. After a failed open the expectation is recorded, but the caller still
  // gets whatever pointer came back.
  return std::move(db);
}

// Gives nullopt on any Get error, so an absent record and a failed read look the same here. Block
// 8, which has no storage record, gives nullopt.
std::optional<Bytes> Record(const std::string& path, std::string_view bucket, uint64_t n) {
  auto db = OpenFile(path);
  auto [v, err] = db->Get(common::dbutils::NameBytes(bucket), Key(n));
  // The helpers close the file before returning, so no handle of the test is still open when the
  // checker opens the same path.
  db->Close();
  if (err) return std::nullopt;
  return v;
}

void PutRecord(const std::string& path, std::string_view bucket, uint64_t n, const Bytes& value) {
  auto db = OpenFile(path);
  // Replaces the block's record if there is one. A failed assertion leaves only this helper, not
  // the calling test, which then carries on with the record unaltered.
  ASSERT_FALSE(db->Put(common::dbutils::NameBytes(bucket), Key(n), value));
  db->Close();
}

// An encoded change set with one more change, under a key no history index
// names, so the state that reads go through stays what it was.
Bytes WithExtraChange(std::string_view bucket, const Bytes& encoded) {
  const bool accounts = bucket == common::dbutils::AccountChangeSetBucket;
  common::changeset::ChangeSet set = accounts ? common::changeset::NewAccountChangeSet()
                                              : common::changeset::NewStorageChangeSet();
  auto add = [&](common::changeset::ByteView k, common::changeset::ByteView v) {
    return set.Add(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
  };
  // Empty bytes stand for a record that does not exist, so there is nothing to decode and the
  // result holds the extra change alone. Otherwise the old changes are copied over first.
  if (!encoded.empty()) {
    Error err = accounts ? common::changeset::AccountChangeSetBytes(encoded).Walk(add)
                         : common::changeset::StorageChangeSetBytes(encoded).Walk(add);
    EXPECT_FALSE(err) << err.Message();
  }
  // The key has the length its bucket uses: 32 bytes of address hash for accounts, and 72 for
  // storage, which is 32 of address hash, 8 of inverted incarnation and 32 for the slot.
  EXPECT_FALSE(set.Add(Bytes(accounts ? 32 : 72, 0xee), Bytes{0x01}));
  auto [out, err] =
      accounts ? common::changeset::EncodeAccounts(set) : common::changeset::EncodeStorage(set);
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// The "Checked" records of a run: the "blocks" value of each, with the final
// record's other keys checked on the way.
struct Checked {
  std::vector<uint64_t> progress;
  // Stays empty when the run ends in an error, which is how the tests tell a completed or
  // interrupted run from a failed one.
  std::optional<uint64_t> final;
};

struct Outcome {
  Error err;
  std::string out;
  Checked checked;
};

// Opens the named paths through FailingDatabases a test owns (over the real
// file), every other path with the tool's opener; counts the opens.
struct Openers {
  // The pointers are borrowed: the databases have to outlive the run. Paths are matched as plain
  // strings, so the key has to be spelled exactly as the checker passes it to the opener.
  std::map<std::string, FailingDatabase*> failing;
  int opened = 0;
  stateless::CreateDbFunc Func() {
    // The returned function captures this, so the Openers object must stay alive and in place
    // while the checker may still call it.
    return [this](const std::string& path) -> std::pair<std::unique_ptr<ethdb::Database>, Error> {
      // Counted before the path is looked up, so opens of failing and of ordinary paths both
      // count. HistoryFile expects 1 where both names mean one file and 2 where they differ.
      ++opened;
      if (auto it = failing.find(path); it != failing.end()) {
        // The checker owns and destroys what it is given, so it gets a new object built from the
        // test's one. Handing over the stored pointer itself would destroy a database that Failing
        // still owns.
        return {std::make_unique<FailingDatabase>(*it->second), Error()};
      }
      return stateless::BirchOpener()(path);
    };
  }
};

// A FailingDatabase over the database file at path, for the run's life.
struct Failing {
  // file is declared before db because db is built over it: members are initialised in this order
  // and destroyed in reverse, so the wrapper goes before the database beneath it.
  std::unique_ptr<ethdb::BirchDatabase> file;
  std::unique_ptr<FailingDatabase> db;
  explicit Failing(const std::string& path)
      : file(OpenFile(path)), db(std::make_unique<FailingDatabase>(*file)) {}
};

Outcome Check(uint64_t block, const std::string& chaindata, const std::string& historyfile = "",
              bool nocheck = false, stateless::CreateDbFunc opener = stateless::BirchOpener(),
              std::shared_ptr<internal::debug::SignalQueue> queue = nullptr,
              const params::ChainConfig& config = params::TestChainConfig()) {
  log::testing::Capture capture;
  // The root logger is shared by the whole process. The capture is installed just for the run and
  // replaced by a discarding handler afterwards, because the capture dies with this function.
  log::Root().SetHandler(capture.Handler());
  // With a null queue the checker would subscribe to the real SIGINT and SIGTERM. A private queue
  // keeps the process's signals out of the run, and it stays silent unless a test offers one.
  if (!queue) queue = std::make_shared<internal::debug::SignalQueue>();
  std::ostringstream out;
  Outcome o;
  o.err = CheckChangeSets(config, block, chaindata, historyfile, nocheck, opener, out, queue);
  log::Root().SetHandler(log::DiscardHandler());
  o.out = out.str();
  for (const log::Record& r : capture.Records()) {
    if (r.msg != "Checked") continue;
    std::vector<std::string> keys;
    // ctx is a flat list of alternating keys and values, hence the step of 2. For the final record
    // the keys are at 0, 2 and 4, and the block number is at 1 and again at 3.
    for (size_t i = 0; i < r.ctx.size(); i += 2)
      keys.push_back(std::get<std::string>(r.ctx[i].storage()));
    const uint64_t blocks = std::get<uint64_t>(r.ctx[1].storage());
    // A progress record carries the block count alone; the final one has three keys. Telling them
    // apart by the number of keys means that a key added to either changes this branch.
    if (keys.size() == 1) {
      o.checked.progress.push_back(blocks);
      continue;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "next time specify --block", "duration"}));
    EXPECT_EQ(std::get<uint64_t>(r.ctx[3].storage()), blocks);
    EXPECT_FALSE(o.checked.final) << "two final records";
    o.checked.final = blocks;
  }
  return o;
}

// Builds and inserts the chain once for the whole suite, since the tests only need its database
// file. Tests that alter records work on copies, so the shared file stays as inserted.
class CheckChangeSetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::StartTool();
    chain_ = new Chain();
    files_ = new TempDir();
    ASSERT_FALSE(testing::WriteInsertedChain(files_->File("chaindata"),
                                             chain_->maker->GenesisSpec(), chain_->blocks));
  }
  static void TearDownTestSuite() {
    delete files_;
    delete chain_;
  }

  // A fresh copy of the inserted chain database in the test's own folder.
  std::string Copy(const std::string& name = "chaindata") {
    const std::string path = dir_.File(name);
    // copy_file fails if the target exists, so a test that makes several copies has to give each
    // its own name, as the loops do with "db0", "db1" and so on.
    fs::copy_file(files_->File("chaindata"), path);
    return path;
  }

  static Chain* chain_;
  static TempDir* files_;
  TempDir dir_;
};
Chain* CheckChangeSetsTest::chain_ = nullptr;
TempDir* CheckChangeSetsTest::files_ = nullptr;

// The keeper's incarnations among the slots of a storage record.
std::set<uint64_t> KeeperLives(const std::optional<Bytes>& record, const common::Address& keeper) {
  std::set<uint64_t> lives;
  if (!record) return lives;
  auto [keeperHash, herr] = common::HashData(keeper.View());
  EXPECT_FALSE(herr);
  EXPECT_FALSE(common::changeset::StorageChangeSetBytes(*record).Walk(
      [&](common::changeset::ByteView k, common::changeset::ByteView) {
        // Slots of other contracts are passed over. Returning an empty Error tells Walk to go on
        // to the next change.
        if (!std::equal(k.begin(), k.begin() + 32, keeperHash.begin())) return Error();
        uint64_t inverted = 0;
        for (size_t i = 32; i < 40; ++i) inverted = inverted << 8 | k[i];
        // The incarnation is stored inverted, big-endian, in bytes 32 to 39: ff ff ff ff ff ff ff
        // fe inverts to 1. Block 7 changes two slots of the first life, and the set folds them
        // into {1}.
        lives.insert(~inverted);
        return Error();
      }));
  return lives;
}

// Guards the other tests: if the generated chain lost its empty block, its self-destruct or one of
// the keeper's lives, their cases could pass without exercising what they name.
TEST_F(CheckChangeSetsTest, TheChainFixtureHoldsWhatTheCasesNeed) {
  const std::string db = files_->File("chaindata");
  ASSERT_EQ(chain_->blocks.size(), kLast);
  EXPECT_TRUE(chain_->blocks[kEmptyBlock - 1]->Transactions().empty());
  auto scs = [&](uint64_t n) { return Record(db, common::dbutils::StorageChangeSetBucket, n); };
  EXPECT_FALSE(scs(kEmptyBlock));
  // The self-destruct records the keeper's account, not its slots.
  EXPECT_FALSE(scs(kDestructBlock));
  EXPECT_TRUE(Record(db, common::dbutils::AccountChangeSetBucket, kDestructBlock));
  EXPECT_EQ(KeeperLives(scs(kStorageBlock), chain_->keeper), std::set<uint64_t>{1});
  EXPECT_EQ(KeeperLives(scs(kRecreateBlock), chain_->keeper), std::set<uint64_t>{2});
  EXPECT_EQ(KeeperLives(scs(kSecondLife), chain_->keeper), std::set<uint64_t>{2});
  // Block 12 begins in life 2 and ends in life 3, and only slots of life 3 are in its record. The
  // slots of the destroyed life leave no storage change, as in block 9.
  EXPECT_EQ(KeeperLives(scs(kSameBlock), chain_->keeper), std::set<uint64_t>{3});
}

TEST_F(CheckChangeSetsTest, EveryBlockMatchesAndNothingIsWritten) {
  struct Case {
    const char* name;
    uint64_t block;
    bool nocheck;
    uint64_t next;
  } cases[] = {
      {"the whole chain", 1, false, kLast + 1},
      {"from the self-destruct on", kDestructBlock, false, kLast + 1},
      {"from the keeper's second life on", kRecreateBlock, false, kLast + 1},
      {"from the block that destroys and creates it again", kSameBlock, false, kLast + 1},
      {"the empty block matches its absent storage record", kEmptyBlock, false, kLast + 1},
      {"nocheck executes every block", 1, true, kLast + 1},
      {"the last block alone", kLast, false, kLast + 1},
      {"beyond the last block ends at once", kLast + 3, false, kLast + 3},
  };
  // One copy serves all the cases, so the comparison at the end covers every run together, the
  // nocheck one included.
  const std::string db = Copy();
  const stateless::testing::Buckets before = stateless::testing::ReadBuckets(db, kAllBuckets);
  for (const Case& c : cases) {
    Outcome o = Check(c.block, db, "", c.nocheck);
    EXPECT_FALSE(o.err) << c.name << ": " << o.err.Message();
    EXPECT_EQ(o.out, "") << c.name;
    // A start past the end is returned unchanged: block 19 does not exist, so the next block to
    // check is still 19.
    EXPECT_EQ(o.checked.final, c.next) << c.name;
    EXPECT_TRUE(o.checked.progress.empty()) << c.name;
  }
  EXPECT_TRUE(stateless::testing::ReadBuckets(db, kAllBuckets) == before) << "a record changed";
}

TEST_F(CheckChangeSetsTest, AlteredRecordsAreReportedStoredFirst) {
  const std::string acs(common::dbutils::AccountChangeSetBucket);
  const std::string scs(common::dbutils::StorageChangeSetBucket);
  struct Case {
    const char* name;
    uint64_t block;
    std::vector<std::string> altered;  // buckets whose record of the block gets an extra change
    std::string reported;              // the bucket of the report
  } cases[] = {
      {"account record of a block with transactions", 3, {acs}, acs},
      {"account record of the empty block", kEmptyBlock, {acs}, acs},
      {"storage record", kStorageBlock, {scs}, scs},
      {"a storage record where the block only destroyed a contract", kDestructBlock, {scs}, scs},
      {"a storage record where the block changed no slot", kEmptyBlock, {scs}, scs},
      {"accounts are compared first", kStorageBlock, {scs, acs}, acs},
  };
  for (const Case& c : cases) {
    const std::string db = Copy(std::string("db") + std::to_string(&c - cases));
    std::map<std::string, Bytes> original, altered;
    for (const std::string& bucket : c.altered) {
      // The untouched record is also what re-execution should produce, so it serves as the
      // expected side of the report. With no record it is empty and the report shows a bare "0x".
      original[bucket] = Record(db, bucket, c.block).value_or(Bytes());
      altered[bucket] = WithExtraChange(bucket, original[bucket]);
      PutRecord(db, bucket, c.block, altered[bucket]);
    }
    // Starts at block 1 rather than at the altered one, so the blocks before it have to match and
    // the report has to name the right block.
    Outcome o = Check(1, db);
    EXPECT_TRUE(common::errors::Is(o.err, ErrChangeSetsDiffer))
        << c.name << ": " << o.err.Message();
    EXPECT_FALSE(o.checked.final) << c.name;
    const std::string what = c.reported == acs ? "account" : "storage";
    const std::string report = fmt::format("Unexpected {} changes in block {}\n{}\nvs\n{}\n", what,
                                           c.block, common::hexutil::Encode(altered[c.reported]),
                                           common::hexutil::Encode(original[c.reported]));
    // An assertion and not an expectation, because the substr after it throws when the output is
    // shorter than the report.
    ASSERT_EQ(o.out.substr(0, report.size()), report) << c.name;
    const std::string rest = o.out.substr(report.size());
    if (c.reported == scs) {
      EXPECT_EQ(rest, "") << c.name;
      continue;
    }
    // The accounts the block changed, one line each, in any order.
    const std::string head = "Account Changes\n", tail = std::string(42, '-') + "\n";
    // Checked before the lengths are subtracted below; without both markers that unsigned
    // subtraction could wrap around.
    ASSERT_TRUE(rest.starts_with(head) && rest.ends_with(tail)) << c.name << ": " << rest;
    std::set<std::string> printed, want;
    std::istringstream lines(rest.substr(head.size(), rest.size() - head.size() - tail.size()));
    for (std::string line; std::getline(lines, line);) {
      auto [addr, err] = common::hexutil::Decode(line);
      ASSERT_FALSE(err) << line;
      // The report lists plain addresses while the record's keys are address hashes, so each
      // printed address is hashed before the two sets are compared.
      auto [hash, herr] = common::HashData(addr);
      ASSERT_FALSE(herr);
      printed.insert(common::hexutil::Encode(hash.Bytes()));
    }
    // Walks the original record, not the altered one: the added key belongs to no account the
    // block changed and must not be in the list.
    ASSERT_FALSE(common::changeset::AccountChangeSetBytes(original[acs])
                     .Walk([&](common::changeset::ByteView k, common::changeset::ByteView) {
                       want.insert(common::hexutil::Encode(k));
                       return Error();
                     }));
    EXPECT_EQ(printed, want) << c.name;
    // Keeps the comparison from passing on two empty sets. It holds for the empty block too, whose
    // reward changes an account.
    EXPECT_FALSE(want.empty()) << c.name;
  }
}

TEST_F(CheckChangeSetsTest, UnreadableHistoryFailsTheBlockNotTheComparison) {
  struct Case {
    const char* name;
    uint64_t block;
    Op op;
    std::string bucket;
    std::string want;  // the error's text
  } cases[] = {
      // A transaction reads the sender first.
      {"a state read inside a transaction", 1, Op::kGetAsOf, "CST",
       "tx " + fmt::format("{:x}", chain_->blocks[0]->Transactions()[0]->Hash()) +
           " failed: injected failure"},
      // Only the reward reads the state of an empty block.
      {"a state read after the last transaction", kEmptyBlock, Op::kGetAsOf, "CST",
       fmt::format("block {}: injected failure", kEmptyBlock)},
      {"the stored account record", 2, Op::kGet, "ACS",
       "reading the ACS record of block 2: injected failure"},
      {"the stored storage record", 2, Op::kGet, "SCS",
       "reading the SCS record of block 2: injected failure"},
  };
  for (const Case& c : cases) {
    const std::string db = Copy(std::string("db") + std::to_string(&c - cases));
    Failing f(db);
    // The failure is tied to one operation on one bucket, so the run gets as far as the step the
    // case names. The expected text then shows which step wrapped the error.
    f.db->Fail(c.op, errInjected, {0, c.bucket});
    Openers openers;
    openers.failing[db] = f.db.get();
    Outcome o = Check(c.block, db, "", false, openers.Func());
    EXPECT_EQ(o.err.Message(), c.want) << c.name;
    EXPECT_TRUE(common::errors::Is(o.err, errInjected)) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_FALSE(o.checked.final) << c.name;
  }
}

TEST_F(CheckChangeSetsTest, DamagedRecordsAreErrorsWithTheirCause) {
  auto keysWithoutOffsets = [] {
    // A count of 1 in the first four bytes, one 32-byte key, then two bytes where a four-byte
    // offset should be: 38 bytes against the 4 + 32 + 4 = 40 the decoder asks for.
    Bytes b(4 + 32 + 2, 0x00);
    b[3] = 1;
    return b;
  };
  struct Case {
    const char* name;
    std::string bucket;
    Bytes record;
    std::string want;
  } cases[] = {
      {"an account record too short for its count",
       "ACS",
       {0x00, 0x00},
       "the ACS record of block 4 does not decode: decode: input too short (2 bytes)"},
      {"an account record without offsets", "ACS", keysWithoutOffsets(),
       "the ACS record of block 4 does not decode: decode: input too short (38 bytes, expected "
       "at least 40 bytes)"},
      {"a storage record that ends early",
       "SCS",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
       "the SCS record of block 4 does not decode: "},
  };
  for (const Case& c : cases) {
    const std::string db = Copy(std::string("db") + std::to_string(&c - cases));
    PutRecord(db, c.bucket, 4, c.record);
    Outcome o = Check(4, db);
    // Compared as a prefix because the last case leaves the decoder's own wording open; the other
    // two give their message in full.
    EXPECT_TRUE(o.err.Message().starts_with(c.want)) << c.name << ": " << o.err.Message();
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_FALSE(o.checked.final) << c.name;
  }
}

TEST_F(CheckChangeSetsTest, NocheckReadsNoChangeSet) {
  for (const char* bucket : {"ACS", "SCS"}) {
    // The run with checking on is the control: it shows that the planted failure is really
    // reached, so the success under nocheck means the bucket was not read.
    for (bool nocheck : {true, false}) {
      const std::string db = Copy(std::string(bucket) + (nocheck ? "1" : "0"));
      Failing f(db);
      f.db->Fail(Op::kGet, errInjected, {0, std::string(bucket)});
      Openers openers;
      openers.failing[db] = f.db.get();
      Outcome o = Check(1, db, "", nocheck, openers.Func());
      if (nocheck) {
        EXPECT_FALSE(o.err) << bucket << ": " << o.err.Message();
        EXPECT_EQ(o.checked.final, kLast + 1) << bucket;
      } else {
        EXPECT_TRUE(common::errors::Is(o.err, errInjected)) << bucket;
      }
    }
  }
}

TEST_F(CheckChangeSetsTest, HistoryFile) {
  const std::string chaindata = Copy();
  const std::string copy = Copy("history");
  // Everything the history file is meant for, gone from the chain copy.
  const std::string stripped = Copy("stripped");
  {
    auto db = OpenFile(stripped);
    for (std::string_view b : {"CST", "hAT", "hST", "ACS", "SCS", "CODE", "contractCode"}) {
      ASSERT_FALSE(db->DeleteBucket(common::dbutils::NameBytes(b))) << b;
    }
    db->Close();
  }
  // The same file under another spelling. Comparing the two strings would take them for different
  // files and open it twice, while the case expects one open.
  const std::string dotted = (dir_.path() / "." / "chaindata").string();
  struct Case {
    const char* name;
    std::string chaindata, history;
    int opened;
    bool matches;
  } cases[] = {
      {"omitted", chaindata, "", 1, true},
      {"the chain file itself", chaindata, chaindata, 1, true},
      {"the chain file by another path", chaindata, dotted, 1, true},
      {"a copy", chaindata, copy, 2, true},
      {"blocks from a file without state, history from a copy", stripped, copy, 2, true},
      {"history from the file without it", copy, stripped, 2, false},
  };
  for (const Case& c : cases) {
    Openers openers;
    Outcome o = Check(1, c.chaindata, c.history, false, openers.Func());
    EXPECT_EQ(openers.opened, c.opened) << c.name;
    // The last case expects just some error: with the state gone from the history file the run
    // cannot succeed, but the test does not fix where it stops.
    EXPECT_EQ(!o.err, c.matches) << c.name << ": " << o.err.Message();
    if (c.matches) {
      EXPECT_EQ(o.checked.final, kLast + 1) << c.name;
    }
  }
}

TEST_F(CheckChangeSetsTest, RefusedBeforeOpeningAnything) {
  const std::string chaindata = Copy();
  const std::string nothing = dir_.File("nothing");
  struct Case {
    const char* name;
    uint64_t block;
    std::string chaindata, history, want;
  } cases[] = {
      {"a chain path that names nothing", 1, nothing, "",
       "no chain database at \"" + nothing + "\": give its path with --chaindata"},
      {"a history path that names nothing", 1, chaindata, nothing,
       "no history database at \"" + nothing + "\": give its path with --historyfile"},
      {"the genesis", 0, chaindata, "",
       "block 0 is the genesis, which is not executed: start at --block 1"},
  };
  for (const Case& c : cases) {
    Openers openers;
    Outcome o = Check(c.block, c.chaindata, c.history, false, openers.Func());
    EXPECT_EQ(o.err.Message(), c.want) << c.name;
    EXPECT_EQ(openers.opened, 0) << c.name;
    // Opening a database by path could create the file, so its absence is checked as well as the
    // count of opens.
    EXPECT_FALSE(fs::exists(nothing)) << c.name;
  }
}

TEST_F(CheckChangeSetsTest, AnInterruptFinishesTheBlockInHand) {
  // The first block, one in the middle and the last. At the last one the chain ends anyway, yet
  // the interrupt message is still expected.
  for (uint64_t n : {uint64_t{1}, uint64_t{5}, kLast}) {
    const std::string db = Copy("db" + std::to_string(n));
    Failing f(db);
    auto queue = std::make_shared<internal::debug::SignalQueue>();
    // Each block reads its stored account record once, after its execution.
    uint64_t block = 0;
    // The operation and bucket are tested before ++block, so only reads of account records count.
    // The signal arrives during block n's comparison, after its execution and before the next poll
    // of the queue.
    f.db->Observe([&](Op op, std::string_view bucket) {
      if (op == Op::kGet && bucket == "ACS" && ++block == n) queue->Offer(SIGINT);
    });
    Openers openers;
    openers.failing[db] = f.db.get();
    Outcome o = Check(1, db, "", false, openers.Func(), queue);
    EXPECT_FALSE(o.err) << o.err.Message();
    EXPECT_EQ(o.out, "interrupted, please wait for cleanup...\n") << n;
    EXPECT_EQ(o.checked.final, n + 1);
    // The run stopped without reading another block's record: for n = 5 there are five reads and
    // the next block is 6.
    EXPECT_EQ(block, n);
  }
}

TEST(CheckChangeSetsFixtures, ValidChainsMatchToTheirLastBlock) {
  testing::StartTool();
  size_t cases = 0;
  for (const auto& path : testutil::FixtureFiles("BlockchainTests/ValidBlocks")) {
    const nlohmann::json doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, tc] : doc.items()) {
      ++cases;
      const std::string where = path.filename().string() + " " + name;
      auto [json, jerr] = core::testing::FixtureGenesisJSON(tc);
      ASSERT_FALSE(jerr) << where << ": " << jerr.Message();
      core::Genesis genesis;
      ASSERT_FALSE(genesis.UnmarshalJSON(json)) << where;
      size_t head = 0;
      auto [bytes, xerr] = core::testing::FixtureExport(tc, &head);
      ASSERT_FALSE(xerr) << where << ": " << xerr.Message();
      TempDir dir;
      const std::string file = dir.File("chain.rlp");
      stateless::testing::WriteFile(file, bytes);
      auto [provider, perr] = stateless::NewBlockProviderFromExportFile(file);
      ASSERT_FALSE(perr) << where;
      core::types::Blocks blocks;
      for (;;) {
        auto [b, err] = provider->NextBlock();
        ASSERT_FALSE(err) << where << ": " << err.Message();
        if (!b) break;
        // The genesis is left out because WriteInsertedChain receives it separately, and the check
        // starts at block 1.
        if (b->NumberU64() != 0) blocks.push_back(std::move(b));
      }
      provider->Close();
      const std::string db = dir.File("chaindata");
      ASSERT_FALSE(testing::WriteInsertedChain(db, genesis, blocks)) << where;
      // Each fixture brings its own chain configuration. Executing under the default test
      // configuration could apply other protocol rules and give other change sets than the
      // insertion stored.
      Outcome o = Check(1, db, "", false, stateless::BirchOpener(), nullptr, *genesis.Config);
      EXPECT_FALSE(o.err) << where << ": " << o.err.Message();
      EXPECT_EQ(o.out, "") << where;
      EXPECT_EQ(o.checked.final, head + 1) << where;
    }
  }
  // Without this, a fixture folder that is missing its files would let the test pass having
  // checked nothing.
  EXPECT_GT(cases, 0u);
  std::printf("%zu cases checked\n", cases);
}

}  // namespace
}  // namespace state::cmd::state::verify
