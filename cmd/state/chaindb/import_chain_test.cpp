// The import over generated chains: what the chain database holds after it
// (every block, receipts, change sets the checker agrees with), resuming,
// signals, and the inputs it refuses before anything is written or stops at
// with everything before committed.
#include "cmd/state/chaindb/import_chain.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/stateless/snapshot_testing.h"
#include "cmd/state/stateless/state_head.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "cmd/state/verify/check_change_sets.h"
#include "core/rawdb/accessors_chain.h"
#include "rlp/encode.h"

namespace state::cmd::state::chaindb {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using stateless::testing::Chain;

// Blocks from..to of chain (0 is the genesis) as an export file's bytes,
// the last one short by cut bytes.
std::string ExportBytes(const Chain& c, size_t from, size_t to, size_t cut = 0) {
  // Blocks are appended back to back with no header or count, which lets a test join two results
  // into one longer file. When from is greater than to the loop does not run, so ExportBytes(c, 1,
  // 0) gives the empty export file.
  std::string out;
  for (size_t i = from; i <= to; ++i) {
    // The blocks vector leaves out the genesis, so block i sits at index i - 1. The same shift
    // recurs in the expectations below, where blocks[36] is block 37.
    const auto& b = i == 0 ? *c.maker->Genesis() : *c.blocks[i - 1];
    const std::vector<uint8_t> enc = rlp::EncodeToBytes(b).first;
    // The cut applies to block to alone and must not exceed its encoded length. With to = 37 and
    // cut = 10, blocks 0 to 36 stay whole and block 37 ends ten bytes early, so a reader meets the
    // end of the file inside it.
    out.append(enc.begin(), enc.end() - static_cast<std::ptrdiff_t>(i == to ? cut : 0));
  }
  return out;
}

void Write(const fs::path& path, const std::string& bytes) {
  // An existing file is truncated first. The temporary stream closes at the end of this statement,
  // so the bytes are in the file before an import opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below dir with its bytes.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories get a marker instead of contents, so comparing two listings shows a created or
    // removed folder as well as a file that was added, removed or changed.
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "/" : Slurp(e.path());
  }
  return out;
}

class ImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { verify::testing::StartTool(); }

  // An import of source into chaindata of the test's folder.
  std::pair<ImportResult, Error> Run(const Chain& c, const std::string& source,
                                     std::function<void(ImportArgs&)> change = nullptr) {
    // ImportArgs holds a bare pointer to the genesis, so the copy lives in the fixture and
    // outlasts the call to Import.
    genesis_ = c.maker->GenesisSpec();
    ImportArgs a;
    a.chaindata = Chaindata();
    a.blockSource = "exportfile://" + source;
    a.genesis = &genesis_;
    a.genesisName = "genesis.json";
    // A queue of the run's own stands in for the subscription to the process's signals. Tests put
    // a signal in through Offer, and since each Run makes a new queue, one offered to an earlier
    // run does not reach the next.
    a.interrupt = std::make_shared<internal::debug::SignalQueue>();
    // Called after the defaults are set, so a test can replace any of them, or offer a signal that
    // is already waiting when Import starts.
    if (change) change(a);
    // Emptied for each run, so expectations on out_ see the output of the latest import alone.
    out_.str("");
    // The chain manager's trie dumps of a wrong root land in the working
    // folder, and dumps there make it watch blocks: one of its own per test.
    const fs::path back = fs::current_path();
    // The working folder belongs to the whole process, so it is put back once Import returns.
    // Meanwhile a relative path in the arguments would resolve against work_.
    fs::current_path(work_.path());
    auto r = Import(a, out_);
    fs::current_path(back);
    return r;
  }
  std::string Chaindata() const { return tmp_.File("chaindata"); }
  std::string Export(const Chain& c, size_t from, size_t to, size_t cut = 0, const char* name = "chain.rlp") {
    // With the default name each call overwrites the previous export. A test that needs two files
    // at the same time has to pass different names.
    Write(tmp_.File(name), ExportBytes(c, from, to, cut));
    return tmp_.File(name);
  }

  // The head the chain database holds, each canonical hash checked against
  // the chain's blocks on the way.
  uint64_t CheckHeld(const Chain& c) {
    auto [db, err] = stateless::BirchReadOnlyOpener()(Chaindata());
    EXPECT_FALSE(err) << err.Message();
    // ASSERT macros need a function returning void, so a failed open is recorded by EXPECT and the
    // function leaves here, before db is used.
    if (err) return 0;
    const common::Hash head = core::rawdb::ReadHeadBlockHash(*db);
    // A head without a number counts as block 0. The comparison of head after the loop then
    // expects the genesis hash, so a missing head marker does not pass for an empty chain.
    const uint64_t n = core::rawdb::ReadHeaderNumber(*db, head).value_or(0);
    EXPECT_EQ(core::rawdb::ReadCanonicalHash(*db, 0), c.maker->Genesis()->Hash());
    // The chain passed in must have at least as many blocks as the database, since the head read
    // from the database bounds the index.
    for (uint64_t i = 1; i <= n; ++i) {
      const auto& b = *c.blocks[i - 1];
      EXPECT_EQ(core::rawdb::ReadCanonicalHash(*db, i), b.Hash()) << i;
      // A node keeps the receipts of every block.
      const auto got = core::rawdb::ReadReceipts(*db, b.Hash(), i, c.maker->Config());
      const core::types::Receipts* want = c.maker->ReceiptsOf(b.Hash());
      // Missing receipts on either side or differing counts are reported once for the block, and
      // the continue keeps the loop below from dereferencing null or indexing past the end.
      if (!got || !want || got->size() != want->size()) {
        ADD_FAILURE() << "receipts of block " << i;
        continue;
      }
      for (size_t j = 0; j < got->size(); ++j) {
        EXPECT_EQ((*got)[j]->TxHash, (*want)[j]->TxHash) << i;
        EXPECT_EQ((*got)[j]->Status, (*want)[j]->Status) << i;
        EXPECT_EQ((*got)[j]->CumulativeGasUsed, (*want)[j]->CumulativeGasUsed) << i;
      }
    }
    EXPECT_EQ(head, n == 0 ? c.maker->Genesis()->Hash() : c.blocks[n - 1]->Hash());
    db->Close();
    return n;
  }
  // The change-set check of the whole chain database.
  Error CheckChangeSets(const Chain& c) {
    std::ostringstream out;
    // The checker's printed report goes to a local stream that is dropped; callers look at the
    // returned error alone, where false means that it found the change sets in order.
    return verify::CheckChangeSets(c.maker->Config(), 1, Chaindata(), "", false,
                                   stateless::BirchReadOnlyOpener(), out,
                                   std::make_shared<internal::debug::SignalQueue>());
  }

  // Inputs and the database live in tmp_, trie dumps in work_. Keeping them apart lets one listing
  // prove that a refused import changed nothing and the other show exactly which dumps were made.
  // Both are new for each test, but shared by the cases that a test loops over.
  TempDir tmp_;
  TempDir work_;
  core::Genesis genesis_;
  std::ostringstream out_;
};

TEST_F(ImportTest, HoldsWhatANodeWritesForEveryKindOfChain) {
  // The generator lambda captures a shared pointer, so copies of it keep working on one object and
  // what that object remembers carries over from block to block.
  auto destructibles = std::make_shared<stateless::testing::Destructibles>();
  struct Case {
    const char* name;
    size_t blocks;
    core::testing::BlockFunc gen;
  } cases[] = {
      {"transfers", 40, stateless::testing::Transfers(3)},
      {"contracts with storage and uncles", 60, core::testing::RandomWorkload(4, true)},
      {"contracts that destroy themselves", 12, [destructibles](core::testing::BlockGen& b) { (*destructibles)(b); }},
      {"full blocks", 3, core::testing::FullBlocks(6)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case has its own chain, so the database of the previous case must go first or its
    // blocks would be taken for another chain. Removing a file that does not exist is no error,
    // which covers the first case.
    fs::remove(Chaindata());
    const Chain c(tc.blocks, tc.gen);
    auto [r, err] = Run(c, Export(c, 0, tc.blocks));
    ASSERT_FALSE(err) << err.Message() << "\n" << out_.str();
    EXPECT_EQ(r.imported, tc.blocks);
    EXPECT_EQ(r.head, tc.blocks);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(out_.str().starts_with("Source of blocks: export file @ " + tmp_.File("chain.rlp") + "\n"))
        << out_.str();
    // The braces are filled in by fmt, while the percent patterns are left for Matches. Duration,
    // rates and size vary between runs and are matched loosely; the block count, the path and the
    // head must be exact.
    EXPECT_TRUE(stateless::testing::Matches(
        out_.str(), fmt::format("\nImported {} blocks in %*: %f blocks/s, %f Mgas/s; chain database {} holds "
                                "blocks 0 to {}, %f %*iB\n",
                                tc.blocks, Chaindata(), tc.blocks)))
        << out_.str();
    EXPECT_EQ(CheckHeld(c), tc.blocks);
    // The change sets and history are the ones the checker finds again.
    EXPECT_FALSE(CheckChangeSets(c));
    // A dump here would mean that some block's root came out wrong during the import.
    EXPECT_TRUE(Listing(work_.path()).empty());
  }
}

TEST_F(ImportTest, GoesOnAfterTheHeadAndSkipsWhatItHolds) {
  const Chain c(60, core::testing::RandomWorkload(8, true));
  // The steps build on one another, as the database is kept between them. The third reads blocks 0
  // to 45 with 20 already held, so it adds 25; the fourth adds blocks 46 to 60, which is 15.
  struct Step {
    size_t from, to;  // the blocks of the export file
    uint64_t imported, head;
  } steps[] = {
      {0, 20, 20, 20},
      {0, 20, 0, 20},   // the same file again: nothing to do
      {0, 45, 25, 45},  // the blocks held are skipped
      {46, 60, 15, 60}, // a file that starts after the head
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(fmt::format("{}..{}", s.from, s.to));
    auto [r, err] = Run(c, Export(c, s.from, s.to));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(r.imported, s.imported);
    EXPECT_EQ(r.head, s.head);
    EXPECT_EQ(CheckHeld(c), s.head);
  }
  EXPECT_FALSE(CheckChangeSets(c));
}

TEST_F(ImportTest, ASignalStopsAfterTheBlockInHandAndARunAgainGoesOn) {
  const Chain c(60, core::testing::RandomWorkload(9));
  const std::string source = Export(c, 0, 60);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(Chaindata());
    // Arrived during the checks: the run ends before anything is written.
    auto [r, err] = Run(c, source, [sig](ImportArgs& a) { a.interrupt->Offer(sig); });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(r.signal, sig);
    // The whole output is compared, so this also proves that no summary line follows when the run
    // ends before the database is opened.
    EXPECT_EQ(out_.str(), "Source of blocks: export file @ " + source + "\ninterrupted: nothing was written\n");
    EXPECT_FALSE(fs::exists(Chaindata()));

    // Arrived after the first segment: the insertion stops after the block
    // in hand (the signal may come too late to stop anything), and what
    // went in is committed.
    std::tie(r, err) = Run(c, source, [sig](ImportArgs& a) {
      // Sixty blocks in segments of ten make the first callback come at head 10, so at least ten
      // blocks are held whenever the signal takes effect.
      a.segmentBlocks = 10;
      // The lambda keeps its own share of the queue and a flag that changes between calls, hence
      // mutable. The signal is offered once, after the first segment.
      a.afterSegment = [q = a.interrupt, sig, first = true](uint64_t) mutable {
        if (first) q->Offer(sig);
        first = false;
      };
    });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_GE(r.head, 10u);
    if (r.signal != 0) {
      EXPECT_EQ(r.signal, sig);
      EXPECT_TRUE(stateless::testing::Matches(out_.str(), "\ninterrupted: the blocks imported so far are committed\n"
                                                          "Imported %d blocks in "))
          << out_.str();
    } else {
      // Without a reported signal the run must have reached the end of the file; a run that
      // stopped early without saying so fails here.
      EXPECT_EQ(r.head, 60u);
    }
    EXPECT_EQ(CheckHeld(c), r.head);

    std::tie(r, err) = Run(c, source);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(r.head, 60u);
    EXPECT_EQ(CheckHeld(c), 60u);
    EXPECT_FALSE(CheckChangeSets(c));
  }
}

// Chain A on the funded genesis, chain B on the same genesis with other
// blocks, and a genesis of another chain.
struct TwoChains {
  // Members are initialised in the order of declaration and the initialiser of other reads a, so a
  // has to stay above it. The changed timestamp alone gives that genesis a different hash.
  Chain a{30, core::testing::RandomWorkload(21, true)};
  Chain b{30, core::testing::RandomWorkload(22)};
  core::Genesis other = [this] {
    core::Genesis g = a.maker->GenesisSpec();
    g.Timestamp = 1;
    return g;
  }();
};

TEST_F(ImportTest, RefusedBeforeAnythingIsWritten) {
  const TwoChains t;
  const Chain& a = t.a;
  const common::Hash otherHash = t.other.ToBlock(nullptr, false).first.block->Hash();
  const std::string aGenesis = fmt::format("{}", a.maker->Genesis()->Hash());
  struct Case {
    const char* name;
    // Preparation and source are functions because they have to run inside the loop, after the old
    // database is removed. Their order matters too: both may write chain.rlp, and the source's
    // export must be the one left for the import.
    std::function<void()> prepare;  // the chain database
    std::function<std::string()> source;
    bool otherGenesis;
    std::string want;  // a part of the error
  } cases[] = {
      {"another genesis in the database", [&] { ASSERT_FALSE(Run(a, Export(a, 0, 20)).second); },
       [&] { return Export(a, 0, 30); }, true,
       fmt::format("chain database {}: database contains incompatible genesis (have {:x}, new {:x}): give "
                   "the --genesis it was made with",
                   Chaindata(), a.maker->Genesis()->Hash(), otherHash)},
      {"an export of another chain's genesis", [] {}, [&] { return Export(a, 0, 30); }, true,
       fmt::format("the export file's block 0 is {}, but the genesis (genesis.json) is {}: wrong or missing "
                   "--genesis?",
                   aGenesis, otherHash)},
      {"an export from block 1 on another genesis", [] {}, [&] { return Export(a, 1, 30); }, true,
       fmt::format("block 1's parent is {}, but the genesis (genesis.json) is {}: wrong or missing --genesis?",
                   aGenesis, otherHash)},
      {"a gap after the head", [&] { ASSERT_FALSE(Run(a, Export(a, 0, 20)).second); },
       [&] { return Export(a, 25, 30); }, false,
       fmt::format("the export file starts at block 25, but chain database {} ends at block 20: the blocks in "
                   "between are missing",
                   Chaindata())},
      {"another chain on the same genesis", [&] { ASSERT_FALSE(Run(a, Export(a, 0, 20)).second); },
       [&] { return Export(t.b, 0, 30); }, false,
       fmt::format("block 1 of the export file is {}, but chain database {} holds {} there: it holds another "
                   "chain",
                   t.b.blocks[0]->Hash(), Chaindata(), a.blocks[0]->Hash())},
      {"another chain's later blocks", [&] { ASSERT_FALSE(Run(a, Export(a, 0, 20)).second); },
       [&] { return Export(t.b, 21, 30); }, false,
       fmt::format("block 21's parent is {}, but chain database {} holds {} at block 20: the export file is of "
                   "another chain",
                   t.b.blocks[19]->Hash(), Chaindata(), a.blocks[19]->Hash())},
      {"a state file of the replay",
       [&] {
         auto [db, err] = ethdb::NewBirchDatabase(Chaindata());
         ASSERT_FALSE(err);
         a.maker->GenesisSpec().MustCommit(*db);
         // Index 16 is block 17, matching the number in the record and in the expected message.
         // The database holds just the genesis block and this marker, without running a replay.
         ASSERT_FALSE(stateless::WriteStateHead(*db, {17, a.blocks[16]->Hash()}));
         db->Close();
       },
       [&] { return Export(a, 0, 30); }, false,
       fmt::format("chain database {} is a state file of the stateless replay (the state after block 17), which "
                   "holds no blocks above 0: give --chaindata the path of a new file",
                   Chaindata())},
      {"a file that is no database", [&] { Write(Chaindata(), "notes\n"); }, [&] { return Export(a, 0, 30); },
       false, fmt::format("chain database {} is not a chain database: ", Chaindata())},
      {"an empty export file", [] {}, [&] { return Export(a, 1, 0); }, false,
       fmt::format("export file {} holds no blocks", tmp_.File("chain.rlp"))},
      {"a missing export file", [] {}, [&] { return tmp_.File("missing.rlp"); }, false,
       fmt::format("open {}: No such file or directory", tmp_.File("missing.rlp"))},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(Chaindata());
    tc.prepare();
    const std::string source = tc.source();
    // Taken after the preparation and the export, so both belong to the expected state and any
    // difference afterwards comes from the import under test.
    const auto before = Listing(tmp_.path());
    auto [r, err] = Run(a, source, [&](ImportArgs& args) {
      if (tc.otherGenesis) args.genesis = &t.other;
    });
    EXPECT_NE(err.Message().find(tc.want), std::string::npos) << err.Message();
    EXPECT_EQ(Listing(tmp_.path()), before);
  }
  // A chain database as a block source.
  auto [r, err] = Run(a, "x", [](ImportArgs& args) { args.blockSource = "db://chaindata"; });
  EXPECT_EQ(err.Message(), "import reads an export file, not \"db://chaindata\": give --blockSource exportfile://PATH");
}

TEST_F(ImportTest, AFailureKeepsEveryBlockBeforeIt) {
  const Chain c(60, core::testing::RandomWorkload(31, true));
  // Block 37 with another state root, after the good blocks before it.
  core::types::Header bad = c.blocks[36]->Header();
  // One flipped bit in the state root leaves the parent hash and the transactions as they were.
  // The block therefore still follows block 36 and executes, but the computed root differs from
  // the one in its header.
  bad.Root[0] ^= 1;
  const auto badBlock = c.blocks[36]->WithSeal(bad);
  const std::vector<uint8_t> badBytes = rlp::EncodeToBytes(*badBlock).first;
  struct Case {
    const char* name;
    std::function<std::string()> source;
    bool verifySeals;
    std::string want;  // a part of the error
    uint64_t head;
    const char* dump = nullptr;  // what the working folder holds after it
  } cases[] = {
      {"an export cut inside block 37", [&] { return Export(c, 0, 37, 10); }, false,
       fmt::format("export file {} is damaged: error fast fwd: unexpected EOF after block 36; chain database {} "
                   "holds blocks 0 to 36",
                   tmp_.File("chain.rlp"), Chaindata()),
       36},
      {"a block that does not execute to its root",
       [&] {
         Write(tmp_.File("chain.rlp"),
               ExportBytes(c, 0, 36) + std::string(badBytes.begin(), badBytes.end()));
         return tmp_.File("chain.rlp");
       },
       false, fmt::format("block 37 ({}) failed: ", badBlock->Hash()), 36, "root_37.txt"},
      {"a gap inside the file",
       [&] {
         // Block 21 is left out between two runs of good blocks. The import has to commit up to 20
         // and name blocks 22 and 20, at indices 21 and 19, in its error.
         Write(tmp_.File("chain.rlp"), ExportBytes(c, 0, 20) + ExportBytes(c, 22, 30));
         return tmp_.File("chain.rlp");
       },
       false,
       fmt::format("the export file is not one chain: block 22 ({}) comes after block 20 ({})", c.blocks[21]->Hash(),
                   c.blocks[19]->Hash()),
       20},
      {"seals checked", [&] { return Export(c, 0, 60); }, true,
       fmt::format("block 1 ({}) failed: ", c.blocks[0]->Hash()), 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(Chaindata());
    // Dumps of an earlier case would show up in the listing below, and a leftover root_N.txt would
    // make the chain manager watch that block and write a further file.
    for (const auto& e : fs::directory_iterator(work_.path())) fs::remove(e.path());
    // With seals checked, block 1 is already refused, so this case ends with the genesis alone:
    // head 0 and zero blocks imported.
    auto [r, err] = Run(c, tc.source(), [&](ImportArgs& a) { a.verifySeals = tc.verifySeals; });
    EXPECT_NE(err.Message().find(tc.want), std::string::npos) << err.Message();
    EXPECT_TRUE(err.Message().ends_with(fmt::format("; chain database {} holds blocks 0 to {}", Chaindata(), tc.head)))
        << err.Message();
    EXPECT_EQ(r.head, tc.head);
    // The summary is printed after a failure as well. Its count equals the head because every case
    // starts without a database.
    EXPECT_TRUE(stateless::testing::Matches(out_.str(), fmt::format("\nImported {} blocks in ", tc.head)))
        << out_.str();
    EXPECT_EQ(CheckHeld(c), tc.head);
    EXPECT_FALSE(CheckChangeSets(c));
    // The trie of a wrong root, for comparing with a right one; nothing else.
    std::vector<std::string> files;
    for (const auto& [name, bytes] : Listing(work_.path())) files.push_back(name);
    // The listing is compared whole, so an unexpected extra file fails too. A case without a dump
    // name expects an empty folder.
    EXPECT_EQ(files, tc.dump ? std::vector<std::string>{tc.dump} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace state::cmd::state::chaindb
