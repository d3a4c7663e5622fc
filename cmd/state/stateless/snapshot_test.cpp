// The copy of a state database and the check of its tries, on state files
// a replay wrote.
#include "cmd/state/stateless/snapshot.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "birch/db.h"
#include "birch/tx.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/stateless/snapshot_testing.h"
#include "common/bytes.h"
#include "common/dbutils/buckets.h"
#include "core/rawdb/accessors_chain.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::TempDir;
using core::types::accounts::Account;
using testing::Chain;

ethdb::ByteView Name(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
// The view borrows the string's bytes. A temporary, as in View("k"), lives until the end of the
// full expression, so its view may go straight into a call but must not be kept.
ethdb::ByteView View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class SnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "snapshot_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
  static const Chain& Contracts() {
    // Built at the first call and kept until the process ends, so the 20 blocks are generated
    // once. blocks[i] holds block i + 1: blocks[11] is block 12.
    static Chain* c = new Chain(20, core::testing::RandomWorkload(9));
    return *c;
  }
  // A state file as a replay leaves it after block 12.
  std::string StateFile() {
    const Chain& c = Contracts();
    auto a = c.Args("exportfile://" + c.Export(tmp_.File("chain.rlp")), tmp_.path().string());
    a.witnessThreshold = 1000;
    // The interrupt comes at block 13, so block 12 is the last one in the file; an interrupted run
    // still ends with status 0.
    testing::Run r = testing::Replay(tmp_.path().string(), a, testing::InterruptAt(13));
    EXPECT_EQ(r.result.status, 0) << r.out;
    return a.statefile;
  }
  // Changes the value of the first storage record of the state file.
  static void DamageStorage(const std::string& path) {
    // An ASSERT in this void helper leaves only the helper: the failure is recorded, but the
    // calling test goes on.
    auto [db, err] = ethdb::NewBirchDatabase(path);
    ASSERT_FALSE(err);
    // A slot of an account that exists (destroyed contracts leave theirs).
    std::string key;
    // The walk goes in key order and an account's 32-byte key is a prefix of its storage keys, so
    // an existing account is in the set before its slots come by. A slot without an account is
    // passed over, as it belongs to no existing account's trie.
    std::set<std::string> accounts;
    (void)db->Walk(Name(common::dbutils::CurrentStateBucket), {}, 0,
                   [&](ethdb::ByteView k, ethdb::ByteView) {
                     const std::string s(k.begin(), k.end());
                     if (k.size() == 32) accounts.insert(s);
                     if (k.size() > 40 && accounts.count(s.substr(0, 32))) key = s;
                     return std::pair<bool, Error>{key.empty(), Error()};
                   });
    ASSERT_FALSE(key.empty()) << "no storage in the state file";
    // Overwriting a slot leaves the account record and the storage root in it as they were, so the
    // account trie still hashes to the block's root and only this account's storage trie
    // disagrees.
    const std::string value = "\x01\x02\x03";
    ASSERT_FALSE(db->Put(Name(common::dbutils::CurrentStateBucket), View(key), View(value)));
    db->Close();
  }
  TempDir tmp_;
};

TEST_F(SnapshotTest, CheckRootsReportsDamagedStorageTriesOnly) {
  const std::string path = StateFile();
  const common::Hash root = Contracts().blocks[11]->Root();
  // Opens the file afresh for each check and closes it again, because DamageStorage opens the same
  // file in between. The verdict comes back through failed, the printed text as the return value.
  auto check = [&](uint64_t block, bool& failed) {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    EXPECT_FALSE(err);
    std::ostringstream out;
    failed = checkRoots(*db, root, block, out);
    db->Close();
    return out.str();
  };
  bool failed = true;
  std::string out = check(12, failed);
  EXPECT_FALSE(failed) << out;
  EXPECT_TRUE(out.starts_with(fmt::format("new resolve request for root block with hash {:x}\n", root)))
      << out;
  EXPECT_NE(out.find("\nIncarnation map: map[0:"), std::string::npos) << out;
  // The search is case-sensitive, so the "Incarnation map:" line does not count here;
  // "incarnation: " belongs to the report of a storage trie with a wrong root.
  EXPECT_EQ(out.find("incarnation: "), std::string::npos) << out;

  DamageStorage(path);
  out = check(12, failed);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(testing::Matches(out, "\n%h: %*\nincarnation: 1, account.Root: %h\n"))
      << out;
  // Block 0 skips the account trie and still checks the storage.
  out = check(0, failed);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(out.starts_with("block number is unknown, account trie verification skipped\n"))
      << out;
  EXPECT_NE(out.find("incarnation: 1"), std::string::npos) << out;
}

// The file holds the state after block 12 and the replay asks for block 13, so the position fits
// and it is the snapshot check that has to end the run, before a block is processed.
TEST_F(SnapshotTest, ReplayOverADamagedStateStopsBeforeItsFirstBlock) {
  const std::string path = StateFile();
  DamageStorage(path);
  const Chain& c = Contracts();
  // StateFile() must have run first: it exported chain.rlp into tmp_, and this run reads that same
  // file and works in the same folder.
  auto a = c.Args("exportfile://" + tmp_.File("chain.rlp"), tmp_.path().string());
  a.witnessThreshold = 1000;
  a.blockNum = 13;
  testing::Run r = testing::Replay(tmp_.path().string(), a);
  EXPECT_EQ(r.result.status, 1);
  // The text searched for has a newline after two dots, where the line of a passed check has a
  // third dot, so the two cannot be confused.
  EXPECT_NE(r.out.find("Verifying snapshot..\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Verifying snapshot... OK"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Processed"), std::string::npos) << r.out;
  // Without the check it replays (onto the damage).
  a.verifySnapshot = false;
  EXPECT_EQ(testing::Replay(tmp_.path().string(), a).out.find("Verifying"), std::string::npos);
}

TEST_F(SnapshotTest, CopyDatabasePrintsEachBucket) {
  struct Case {
    const char* name;
    size_t records;
    size_t valueSize;
    std::string want;  // empty: only the counts are checked
  };
  // The small case shows both endings: CST with 3 records and DBINFO with 1 are committed, while
  // CODE was never filled and has nothing to copy. 100005 is five past a batch of 100000, so one
  // commit falls inside the bucket and another, with the running total, at its end.
  const Case cases[] = {
      {"small", 3, 4,
       " - copying bucket 'CST'...\n\r -- commited 3 records for bucket: 'CST'...OK\n"
       " - copying bucket 'CODE'...\n -- nothing to copy for bucket: 'CODE'...OK\n"
       " - copying bucket 'DBINFO'...\n\r -- commited 1 records for bucket: 'DBINFO'...OK\n"},
      {"two batches", 100005, 1, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto [src, err] = ethdb::NewBirchDatabase(dir.File("src"));
    ASSERT_FALSE(err);
    auto fill = src->NewBatch();
    for (size_t i = 0; i < tc.records; ++i) {
      // Padding to 32 digits makes the keys distinct, equally long and sorted by number: record 7
      // is 31 zeros and a 7.
      const std::string key = fmt::format("{:032}", i);
      ASSERT_FALSE(fill->Put(Name(common::dbutils::CurrentStateBucket), View(key),
                             View(std::string(tc.valueSize, 'v'))));
    }
    ASSERT_FALSE(fill->Commit().second);
    ASSERT_FALSE(src->Put(Name(common::dbutils::DatabaseInfoBucket), View("k"), View("v")));
    // Buckets beyond the three stay behind.
    ASSERT_FALSE(src->Put(Name(common::dbutils::AccountsHistoryBucket), View("k"), View("v")));
    auto [dst, derr] = ethdb::NewBirchDatabase(dir.File("dst"));
    ASSERT_FALSE(derr);
    std::ostringstream out;
    ASSERT_FALSE(copyDatabase(*src, *dst, out));
    if (!tc.want.empty()) {
      EXPECT_EQ(out.str(), tc.want);
    } else {
      // A line for the batch committed at 100000 records, one at the end.
      EXPECT_TRUE(out.str().starts_with(
          " - copying bucket 'CST'...\n\r -- commited 100000 records for bucket: 'CST'..."
          "\r -- commited 100005 records for bucket: 'CST'...OK\n"))
          << out.str().substr(0, 300);
    }
    size_t copied = 0;
    (void)dst->Walk(Name(common::dbutils::CurrentStateBucket), {}, 0,
                    [&](ethdb::ByteView, ethdb::ByteView v) {
                      copied += v.size() == tc.valueSize;
                      return std::pair<bool, Error>{true, Error()};
                    });
    EXPECT_EQ(copied, tc.records);
    auto [h, herr] = dst->Has(Name(common::dbutils::AccountsHistoryBucket), View("k"));
    EXPECT_FALSE(h);
    src->Close();
    dst->Close();
  }
}

// The code hashes of the accounts of a state file.
std::set<std::string> CodeHashes(const std::string& path) {
  std::set<std::string> out;
  for (const auto& [k, v] : testing::CurrentState(path)) {
    Account acc;
    // The length test comes first so that storage records, whose keys are longer, never reach the
    // account decoder. A record that fails to decode is passed over.
    if (k.size() != 32 || acc.DecodeForStorage(View(v))) continue;
    if (!acc.IsEmptyCodeHash()) out.emplace(acc.CodeHash.begin(), acc.CodeHash.end());
  }
  return out;
}

// The lines of text with the given start.
size_t Count(const std::string& text, std::string_view what) {
  // Counts each occurrence of what, wherever in a line it stands. The search resumes one character
  // on, so overlapping matches count too: "aa" occurs twice in "aaa".
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Runs f and hands back the text of the FatalStop it throws, which must be flagged as user. If f
// returns normally, the result is a marker that none of the expected texts match, so the caller's
// comparison fails; other exceptions pass through.
template <class F>
std::string FatalText(F&& f) {
  try {
    f();
  } catch (const FatalStop& stop) {
    EXPECT_TRUE(stop.user) << stop.text;
    return stop.text;
  }
  return "<no fatal stop>";
}

// The inserted chain's contracts, still alive before block 4, and its
// chain database.
const testing::InsertedChain& Inserted() {
  static const testing::InsertedChain* c = new testing::InsertedChain();
  return *c;
}

TEST_F(SnapshotTest, LoadedSnapshotHoldsEveryContractsCode) {
  const Chain& c = Inserted().chain;
  auto a = c.Args("exportfile://" + c.Export(tmp_.File("chain.rlp")), tmp_.path().string());
  a.witnessThreshold = 1000;
  ASSERT_EQ(testing::Replay(tmp_.path().string(), a, testing::InterruptAt(4)).result.status, 0);
  const std::string state = a.statefile;
  const std::string chaindata = tmp_.File("chaindata");
  Inserted().Write(chaindata);
  const std::set<std::string> hashes = CodeHashes(state);
  // D1 and D2 are deployed from the same initialiser and share one code hash, so a second hash has
  // to come from another contract of the chain.
  ASSERT_GE(hashes.size(), 2u);
  struct Case {
    const char* name;
    bool codesInTheFile;  // else only the chain database has them
  };
  for (const Case tc : {Case{"codes in the state file", true}, Case{"codes only in the chain", false}}) {
    SCOPED_TRACE(tc.name);
    const std::string name = tmp_.File(std::string("statedb0_") + (tc.codesInTheFile ? "a" : "b"));
    auto [stateDb, err] = ethdb::NewBirchDatabase(state);
    ASSERT_FALSE(err);
    std::ostringstream out;
    saveSnapshot(*stateDb, name, BirchOpener(), out);
    stateDb->Close();
    if (!tc.codesInTheFile) {
      auto [snap, serr] = ethdb::NewBirchDatabase(name);
      ASSERT_FALSE(serr);
      ASSERT_FALSE(snap->DeleteBucket(Name(common::dbutils::CodeBucket)));
      snap->Close();
    }
    // mem and kv are two handles on one in-memory database: loadSnapshot writes through mem,
    // loadCodes then works through kv on the accounts just loaded, and the codes are read back
    // through mem.
    auto [mem, kv] = ethdb::NewMemDatabase2();
    loadSnapshot(*mem, name, BirchOpener(), out);
    EXPECT_NE(out.str().find("Loading snapshot from " + name + "\n"), std::string::npos) << out.str();
    auto [chain, cerr] = ethdb::NewBirchDatabase(chaindata);
    ASSERT_FALSE(cerr);
    EXPECT_FALSE(loadCodes(*kv, *chain));
    chain->Close();
    for (const std::string& h : hashes) {
      auto [code, gerr] = mem->Get(Name(common::dbutils::CodeBucket), View(h));
      EXPECT_FALSE(gerr) << common::Bytes2Hex(View(h));
      // A code is stored under its own Keccak-256 hash, so hashing the bytes again proves them
      // right without a second copy to compare with.
      EXPECT_EQ(crypto::Keccak256Hash(code), common::BytesToHash(View(h)));
    }
    // The loaded file was brought up to the current layout.
    EXPECT_EQ(testing::ReadBuckets(name, {common::dbutils::DatabaseInfoBucket})["DBINFO"]["lastAppliedMigration"],
              "split_changeset");
  }
}

TEST_F(SnapshotTest, LoadCodesFailuresWriteNothing) {
  const std::string code = "\x60\x00";
  const common::Hash codeHash = crypto::Keccak256Hash(View(code));
  // With known the account refers to the code put into chain below, otherwise to a hash that chain
  // does not hold. The buffer gets its exact size first because EncodeForStorage writes into it in
  // place.
  auto account = [&](bool known) {
    Account a;
    a.Initialised = true;
    a.Incarnation = 1;
    a.CodeHash = known ? codeHash : crypto::Keccak256Hash(View("other"));
    std::string enc(a.EncodingLengthForStorage(), '\0');
    a.EncodeForStorage({reinterpret_cast<uint8_t*>(enc.data()), enc.size()});
    return enc;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> state;  // nothing: no "CST" at all
    std::string want;                          // "" for success
    size_t codes;
  };
  const std::string addr(32, 'a');
  // "account 6161" has the start of the key in hex: addr is 32 times 'a', which is 0x61. A code
  // the chain lacks is no error and simply yields none. The last case adds a 72-byte key, a
  // storage record whose value is no account, which loadCodes has to skip.
  const Case cases[] = {
      {"no state bucket", {}, "the snapshot has no bucket CST", 0},
      {"undecodable account", {{addr, "\x7f\x01"}}, "account 6161", 0},
      {"code the chain lacks", {{addr, account(false)}}, "", 0},
      {"code the chain has", {{addr, account(true)}, {addr + std::string(40, 's'), "\x01"}}, "", 1},
  };
  auto chain = ethdb::NewMemDatabase();
  ASSERT_FALSE(chain->Put(Name(common::dbutils::CodeBucket), codeHash.View(), View(code)));
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [mem, kv] = ethdb::NewMemDatabase2();
    for (const auto& [k, v] : tc.state) ASSERT_FALSE(mem->Put(Name(common::dbutils::CurrentStateBucket), View(k), View(v)));
    Error err = loadCodes(*kv, *chain);
    if (tc.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_NE(err.Message().find(tc.want), std::string::npos) << err.Message();
    }
    size_t codes = 0;
    // Tracked apart from the count, because zero codes can mean two things: a success without
    // codes leaves an empty CODE bucket, a failure leaves no bucket.
    bool bucket = false;
    ASSERT_FALSE(kv->View([&](birch::Tx& tx) {
      birch::Bucket* b = tx.Bucket(Name(common::dbutils::CodeBucket));
      bucket = b != nullptr;
      if (b == nullptr) return Error();
      return b->ForEach([&](ethdb::ByteView, std::optional<ethdb::ByteView>) {
        ++codes;
        return Error();
      });
    }));
    EXPECT_EQ(codes, tc.codes);
    EXPECT_EQ(bucket, tc.want.empty()) << "a failure rolls back";
  }
}

TEST_F(SnapshotTest, VerifySnapshotChecksAgainstTheHead) {
  // The state alone, without the chain the replay keeps beside it.
  const std::string state = tmp_.File("snapshot");
  {
    auto [db, err] = ethdb::NewBirchDatabase(StateFile());
    ASSERT_FALSE(err);
    std::ostringstream out;
    saveSnapshot(*db, state, BirchOpener(), out);
    db->Close();
  }
  const std::string damaged = tmp_.File("damaged");
  fs::copy_file(state, damaged);
  DamageStorage(damaged);
  const std::string chaindata = tmp_.File("chaindata");
  testing::InsertChain(Contracts(), chaindata);
  const std::string headless = tmp_.File("headless");
  {
    auto [db, err] = ethdb::NewBirchDatabase(headless);
    ASSERT_FALSE(err);
    // blocks[4] is block 5. Its hash is written as the head and mapped to its number, but no
    // header is stored, so the lookup gets as far as the number and stops there.
    const common::Hash h = Contracts().blocks[4]->Hash();
    core::rawdb::WriteHeadBlockHash(*db, h);
    // The length 8 is needed: without it the string would end at the first zero byte and be empty.
    // The bytes are 5 as a big-endian 64-bit number.
    ASSERT_FALSE(db->Put(Name(common::dbutils::HeaderNumberPrefix), h.View(), View(std::string("\0\0\0\0\0\0\0\x05", 8))));
    db->Close();
  }
  const std::string foreign = tmp_.File("foreign");
  // The unnamed stream is closed at the end of the statement, so the text is written out before
  // the file is opened as a database.
  std::ofstream(foreign) << "not a database, but long enough to be read as one.........................";
  const std::string zero(64, '0');
  const auto& head = *Contracts().blocks.back();
  struct Case {
    const char* name;
    std::string path;
    std::string start;  // of the output
    Error want;
    std::string fatal;  // a part of the fatal stop's text, "" for none
  };
  // Without a head the block number is 0 and the root zero, so only the storage tries are checked,
  // which is enough to find the damage in the second case. The last three cases stop fatally, and
  // their start and want are not read.
  const Case cases[] = {
      {"no head", state,
       "Block number: 0\nBlock root hash: " + zero + "\nblock number is unknown, account trie verification skipped\n",
       Error(), ""},
      {"damaged storage", damaged, "Block number: 0\n", ErrRootMismatch, ""},
      {"head", chaindata,
       fmt::format("Block number: {}\nBlock root hash: {:x}\nnew resolve request", head.NumberU64(), head.Root()),
       Error(), ""},
      {"head number without header", headless, "", Error(), "the head block 5 ("},
      {"foreign file", foreign, "", Error(), "open snapshot " + foreign + ": "},
      {"missing", tmp_.File("missing"), "", Error(),
       "snapshot " + tmp_.File("missing") + " does not exist (give its path with --snapshot)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::ostringstream out;
    if (!tc.fatal.empty()) {
      EXPECT_NE(FatalText([&] { (void)VerifySnapshot(tc.path, out); }).find(tc.fatal), std::string::npos);
      continue;
    }
    EXPECT_EQ(VerifySnapshot(tc.path, out), tc.want) << out.str();
    EXPECT_TRUE(out.str().starts_with(tc.start)) << out.str();
    // DamageStorage changes one slot, so exactly one storage trie is reported.
    EXPECT_EQ(Count(out.str(), "incarnation: "), tc.want ? 1u : 0u) << out.str();
  }
  EXPECT_FALSE(fs::exists(tmp_.File("missing")));

  // The command's status follows the check.
  for (const auto& [path, status] : {std::pair{state, 0}, std::pair{damaged, 1}}) {
    const cmd::state::testing::ProgramRun r =
        cmd::state::testing::RunIn(tmp_.path(), STATE_BINARY, {"verifySnapshot", "--snapshot", path});
    EXPECT_EQ(r.status, status) << r.out;
    // Compares two truths: the error text must end the output when the status is 1 and must not
    // when it is 0.
    EXPECT_EQ(r.out.ends_with(fmt::format("{}\n", Error(ErrRootMismatch))), status == 1) << r.out;
  }
}

TEST_F(SnapshotTest, StateSnapshotCommandBuildsOrLoads) {
  const testing::InsertedChain* inserted = &Inserted();
  const Chain& c = inserted->chain;
  const auto& head = *c.blocks.back();
  const fs::path work = tmp_.path() / "work", snaps = tmp_.path() / "snaps";
  fs::create_directories(work);
  fs::create_directories(snaps);
  const std::string chaindata = tmp_.File("chaindata");
  inserted->Write(chaindata);
  const std::string block = std::to_string(head.NumberU64());
  const std::string file = "state_" + block;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"stateSnapshot", "--block", block});
    return cmd::state::testing::RunIn(work, STATE_BINARY, args);
  };
  const std::string report =
      fmt::format("Block number: {}\nBlock root hash: {:x}\nnew resolve request", block, head.Root());

  // Built from the chain database the flags name, into the folder they name.
  cmd::state::testing::ProgramRun r = run({"--chaindata", chaindata, "--snapshotdir", snaps.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Snapshot took "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "incarnation: "), 0u) << r.out;
  EXPECT_TRUE(fs::exists(snaps / file));
  EXPECT_FALSE(fs::exists(work / file));
  // The defaults: "chaindata" and the working folder.
  fs::copy_file(chaindata, work / "chaindata");
  r = run({});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(work / file));

  // With "statedb0" in the working folder it is loaded instead.
  auto a = c.Args("exportfile://" + c.Export(tmp_.File("chain.rlp")), tmp_.path().string());
  a.witnessThreshold = 1000;
  // No interrupt this time: the state has to reach the head, block 12, because the loaded snapshot
  // is checked against the head's root.
  testing::Run replay = testing::Replay(tmp_.path().string(), a);
  ASSERT_EQ(replay.result.status, 0) << replay.out;
  {
    auto [stateDb, err] = ethdb::NewBirchDatabase(a.statefile);
    ASSERT_FALSE(err);
    std::ostringstream out;
    saveSnapshot(*stateDb, (work / "statedb0").string(), BirchOpener(), out);
    stateDb->Close();
  }
  fs::remove(snaps / file);
  r = run({"--chaindata", chaindata, "--snapshotdir", snaps.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("Loading snapshot from statedb0\n")) << r.out;
  EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(snaps / file));

  // In the working folder, without "statedb0": a block the chain does not
  // hold stops before any snapshot is built; a broken trie of the chain
  // database is reported and fails the command.
  fs::remove(work / "statedb0");
  // StateSnapshot runs inside the test process from here on, so the process itself has to enter
  // work, where "statedb0" would be looked for. The old folder is restored at the end because the
  // whole process shares one working folder.
  const fs::path back = fs::current_path();
  fs::current_path(work);
  std::ostringstream out;
  EXPECT_EQ(FatalText([&] { (void)StateSnapshot({50, chaindata, snaps.string()}, out); }),
            fmt::format("block 50 is not in the chain database {} (its head is block {})", chaindata, block));
  EXPECT_FALSE(fs::exists(snaps / "state_50"));
  const std::string damaged = tmp_.File("damaged");
  fs::copy_file(chaindata, damaged);
  // Only the copy is damaged, chaindata stays as it was. The mismatch comes back as an error
  // value, whereas the unknown block above throws.
  DamageStorage(damaged);
  fs::remove(snaps / file);
  EXPECT_EQ(StateSnapshot({head.NumberU64(), damaged, snaps.string()}, out), ErrRootMismatch);
  EXPECT_EQ(Count(out.str(), "incarnation: "), 1u) << out.str();
  fs::current_path(back);
}

}  // namespace
}  // namespace state::cmd::state::stateless
