// The state file's record of its block, what a look at a state file finds,
// and which first blocks a replay may start at over it.
#include "cmd/state/stateless/state_head.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/stateless.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;

// Gives the message as plain text, so that a case can compare its beginning.
std::string Text(const Error& e) { return fmt::format("{}", e); }

TEST(StateHead, RecordRoundTripsAndOnlyItsOwnSizeReads) {
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  EXPECT_FALSE(ReadStateHead(*db));
  // Eight different bytes in the number make the byte order visible: the first stored byte is 0x01
  // when big-endian and would be 0x08 when little-endian.
  StateHead h{0x0102030405060708, common::HexToHash("0xaa")};
  ASSERT_FALSE(WriteStateHead(*db, h));
  auto back = ReadStateHead(*db);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->number, h.number);
  EXPECT_EQ(back->hash, h.hash);
  auto [raw, err] = db->Get(ethdb::AsBytes("DBINFO"), ethdb::AsBytes("stateHead"));
  // 8 bytes of number followed by 32 of hash.
  ASSERT_EQ(raw.size(), 40u);
  EXPECT_EQ(raw[0], 0x01);  // big-endian
  // Overwrites the good record under the same key with 5 bytes. The reader must then report no
  // record rather than take a number from part of one.
  ASSERT_FALSE(db->Put(ethdb::AsBytes("DBINFO"), ethdb::AsBytes("stateHead"), ethdb::AsBytes("short")));
  EXPECT_FALSE(ReadStateHead(*db));
}

// Makes one file of each kind, looks at each through the read-only opener, and compares its bytes
// and its existence with what was there before.
TEST(StateHead, LookAtStateFileLeavesItAsItWas) {
  TempDir dir;
  // Builds a state file with the chosen parts. A canonical hash for block 0 is enough for the look
  // to report a genesis; no block body is written.
  auto makeDb = [&](const std::string& name, bool genesis, std::optional<uint64_t> head) {
    auto [db, err] = ethdb::NewBirchDatabase(dir.File(name));
    if (genesis) core::rawdb::WriteCanonicalHash(*db, common::HexToHash("0x01"), 0);
    if (head) (void)WriteStateHead(*db, {*head, common::HexToHash("0x02")});
    // The look opens the same file again under a lock that waits a second, so the writer has to
    // let go of it first.
    db->Close();
  };
  makeDb("bare", false, std::nullopt);
  makeDb("old", true, std::nullopt);
  makeDb("kept", true, 300);
  // A file of zero length exists, yet the look must count it as absent, just like a missing one.
  std::ofstream(dir.File("empty")).close();
  std::ofstream(dir.File("text")) << "not a database\n";
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    bool absent, hasGenesis;
    std::optional<uint64_t> head;
    std::string err;  // a prefix; empty: no error
  } cases[] = {
      {"missing", true, false, std::nullopt, ""},
      {"empty", true, false, std::nullopt, ""},
      {"bare", false, false, std::nullopt, ""},
      {"old", false, true, std::nullopt, ""},
      {"kept", false, true, 300, ""},
      {"text", false, false, std::nullopt, "the state file " + dir.File("text") + " is not a database ("},
      {"folder", true, false, std::nullopt, "the state file " + dir.File("folder") + " is a folder: "},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    const std::string before = Slurp(path);
    auto [look, err] = LookAtStateFile(path, BirchReadOnlyOpener());
    // What the look found is compared in the rows without an error; the rows with one check the
    // message alone.
    if (!c.err.empty()) {
      // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
      // the text begins with the prefix. The rest of the message is left open because it carries
      // the opener's own words.
      EXPECT_EQ(Text(err).rfind(c.err, 0), 0u) << c.name << ": " << Text(err);
    } else {
      EXPECT_FALSE(err) << c.name << ": " << Text(err);
      EXPECT_EQ(look.absent, c.absent) << c.name;
      EXPECT_EQ(look.hasGenesis, c.hasGenesis) << c.name;
      EXPECT_EQ(look.head.has_value(), c.head.has_value()) << c.name;
      // EXPECT lets the test run on after a mismatch, so both sides are checked again before they
      // are dereferenced.
      if (look.head && c.head) {
        EXPECT_EQ(look.head->number, *c.head) << c.name;
      }
    }
    EXPECT_EQ(Slurp(path), before) << c.name;
    // Comparing contents may not tell a missing file from a newly made empty one; this shows that
    // the look created nothing.
    EXPECT_EQ(fs::exists(path), std::string(c.name) != "missing") << c.name;
  }
}

// A replay from block N needs the state after block N - 1, so a file whose record says 300 fits
// 301 and refuses 1, 5 and 400 alike, each time naming 301.
TEST(StateHead, ResumeRefusalNamesWhatTheFileHoldsAndTheBlockToPass) {
  const StateFileLook absent{true, false, std::nullopt};
  // The file is there but has neither genesis nor record, so it takes the same refusal as an
  // absent one, with "holds no state" in place of "does not exist".
  const StateFileLook noState{false, false, std::nullopt};
  const StateFileLook older{false, true, std::nullopt};
  const StateFileLook genesis{false, true, StateHead{0, {}}};
  const StateFileLook at300{false, true, StateHead{300, {}}};
  // The start shared by the refusals over block 300. When the block was asked for, the message
  // adds which state it would have needed; at the default first block that part is left out.
  const std::string holds300 = "the state file s holds the state after block 300";
  struct Case {
    const char* name;
    StateFileLook look;
    uint64_t block;
    bool given;
    std::string want;  // empty: the run may go on
  } cases[] = {
      {"a new file", absent, 1, false, ""},
      {"a new file at block 1", absent, 1, true, ""},
      {"a new file later", absent, 5, true,
       "the state file s does not exist, so there is no state after block 4 to go on from: leave "
       "out --block to start at the genesis, or name that block's state file with --statefile"},
      {"a file with no state later", noState, 5, true,
       "the state file s holds no state, so there is no state after block 4 to go on from: leave "
       "out --block to start at the genesis, or name that block's state file with --statefile"},
      {"an older replay's file", older, 301, true, ""},
      {"the genesis only", genesis, 1, false, ""},
      {"the genesis only, later", genesis, 7, true,
       "the state file s holds the state after block 0, not after block 6: pass --block 1 to go "
       "on, or remove it to start again"},
      {"the second run of the same command", at300, 1, false,
       holds300 + ": pass --block 301 to go on, or remove it to start again"},
      {"block 1 asked for", at300, 1, true,
       holds300 + ", not after block 0: pass --block 301 to go on, or remove it to start again"},
      {"an earlier block", at300, 5, true,
       holds300 + ", not after block 4: pass --block 301 to go on, or remove it to start again"},
      {"a later block", at300, 400, true,
       holds300 + ", not after block 399: pass --block 301 to go on, or remove it to start again"},
      {"the next block", at300, 301, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResumeRefusal("s", c.look, c.block, c.given), c.want) << c.name;
  }
}

}  // namespace
}  // namespace state::cmd::state::stateless
