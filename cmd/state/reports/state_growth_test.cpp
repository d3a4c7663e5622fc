// The state-growth reporters against a crafted remote database served over
// loopback: the CSV files they write, the head they note, the keys they skip.
#include "cmd/state/reports/state_growth.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/state/reports/reports_testing.h"
#include "cmd/state/reports/walk.h"
#include "log/handler.h"
#include "log/testing.h"

namespace state::cmd::state::reports {
namespace {

using namespace testing;

const std::string_view kACS = dbutils::AccountChangeSetBucket;
const std::string_view kSCS = dbutils::StorageChangeSetBucket;
const std::string_view kCST = dbutils::CurrentStateBucket;

// Head 50, the history as change sets by block. Account 0a: created at 10, changed at 20, deleted at 30, created
// again at 40, alive. 0b: created at 15, last changed at 25, gone. 0c:
// created at 60, above the head. Storage of 0a: slot 1 created at 12,
// deleted at 32, created again at 42, alive; slot 2 created at 13, last
// changed at 23, gone. Of 0b: slot 3 created at 14, gone; slot 4 created at
// 70, above the head.
void FillChain(RemoteStore& r, bool preimages) {
  r.SetHead(50);
  const Bytes none;
  const Bytes was = B("earlier value");
  History h;
  h.Account(0x0a, 10, none);
  h.Account(0x0a, 20, was);
  h.Account(0x0a, 30, was);
  h.Account(0x0a, 40, none);
  h.Account(0x0b, 15, none);
  h.Account(0x0b, 25, was);
  h.Account(0x0c, 60, none);
  h.Storage(0x0a, 1, 12, none);
  h.Storage(0x0a, 1, 22, was);
  h.Storage(0x0a, 1, 32, was);
  h.Storage(0x0a, 1, 42, none);
  h.Storage(0x0a, 2, 13, none);
  h.Storage(0x0a, 2, 23, was);
  h.Storage(0x0b, 3, 14, none);
  h.Storage(0x0b, 4, 70, none);
  h.WriteTo(r);
  r.Put(kCST, H(0x0a), B("account"));
  r.Put(kCST, StorageItem(0x0a, 1), B("v"));
  r.Put(kCST, H(0x0c), B("account"));
  if (preimages) r.Put(dbutils::PreimagePrefix, H(0x01), B("preimage"));
}

// Lines of out that start with prefix.
std::vector<std::string> LinesOf(const std::string& out, std::string_view prefix) {
  std::vector<std::string> got;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) got.push_back(line);
  }
  return got;
}

TEST(StateGrowth1, AccountsGrowth) {
  struct Case {
    bool preimages;
    std::string csv;
    std::string records;
  } cases[] = {
      // 0a's second creation takes 1 from block 30, its last change before.
      {true, "10, 1, 1\n15, 1, 2\n25, -1, 1\n30, -1, 0\n40, 1, 1\n", "Account history records: 2"},
      // Without preimages the current state is not walked: 0a counts as
      // deleted at its last change too.
      {false, "10, 1, 1\n15, 1, 2\n25, -1, 1\n30, -1, 0\n40, 0, 0\n", "Account history records: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preimages);
    RemoteStore remote;
    FillChain(remote, c.preimages);
    WorkDir dir;
    std::ostringstream out;
    auto r = NewStateGrowth1Reporter(common::Context(), remote.KV(), dir.Progress(), To(out));
    r->StateGrowth1(common::Context());
    EXPECT_EQ(dir.Read("accounts_growth.csv"), c.csv);
    EXPECT_EQ(LinesOf(out.str(), "Account history records"), std::vector<std::string>{c.records});
    EXPECT_EQ(LinesOf(out.str(), "Processing took").size(), 1u);
    EXPECT_NE(out.str().find("Creating dataset...\nWriting dataset...\n"), std::string::npos) << out.str();
    EXPECT_EQ(r->StartedWhenBlockNumber, 50u);
    EXPECT_EQ(r->MaxTimestamp, 41u);
  }
}

TEST(StateGrowth2, StorageGrowth) {
  RemoteStore remote;
  FillChain(remote, true);
  WorkDir dir;
  std::ostringstream out;
  auto r = NewStateGrowth2Reporter(common::Context(), remote.KV(), dir.Progress(), To(out));
  r->StateGrowth2(common::Context());
  // Slot 1's re-creation counts again at 42 with nothing taken off; slot 2
  // is gone but its last change (23) is no creation block of 0a; slot 3's
  // creation block is its last change.
  EXPECT_EQ(dir.Read("storage_growth.csv"), "12, 1, 1\n13, 1, 2\n14, 0, 2\n42, 1, 3\n");
  EXPECT_EQ(LinesOf(out.str(), "Storage history records"), std::vector<std::string>{"Storage history records: 3"});
  EXPECT_EQ(LinesOf(out.str(), "HeapInuse: ").size(), 1u);
  EXPECT_EQ(r->MaxTimestamp, 43u);
}

TEST(StateGrowth, EmptyProgressGivesTheStartValues) {
  RemoteStore remote;
  WorkDir dir;
  EXPECT_EQ(static_cast<StateGrowth1Record&>(*NewStateGrowth1Reporter(common::Context(), remote.KV(), dir.Progress())),
            StateGrowth1Record());
  EXPECT_EQ(static_cast<StateGrowth2Record&>(*NewStateGrowth2Reporter(common::Context(), remote.KV(), dir.Progress())),
            StateGrowth2Record());
}

// The record names the head and the keys to resume from: the remote's own
// head is never asked for, and only the keys from the saved one are walked.
TEST(StateGrowth1, StoredRecordResumesFromItsKeys) {
  WorkDir dir;
  StateGrowth1Record saved;
  saved.StartedWhenBlockNumber = 26;
  saved.MaxTimestamp = 5;
  saved.HistoryKey = dbutils::EncodeTimestamp(15);
  saved.CreationsByBlock = {{4, 7}};
  ASSERT_FALSE(dir.Progress().Update([&](birch::Tx& tx) -> Error {
    GetRecord(kStateGrowth1Key, tx);  // makes the bucket
    commit(kStateGrowth1Key, tx, saved);
    return Error();
  }));
  RemoteStore headless;
  History h;
  const Bytes was = B("was");
  h.Account(0x0b, 15, {});
  h.Account(0x0b, 25, was);
  h.Account(0x0b, 30, was);
  h.Account(0x0a, 10, {});  // before the saved key
  h.WriteTo(headless);
  std::ostringstream out;
  auto r = NewStateGrowth1Reporter(common::Context(), headless.KV(), dir.Progress(), To(out));
  EXPECT_EQ(static_cast<StateGrowth1Record&>(*r), saved);
  r->StateGrowth1(common::Context());
  // 0b@30 lies above the noted head 26; 0b's last change 25 is below 26.
  EXPECT_EQ(dir.Read("accounts_growth.csv"), "4, 7, 7\n15, 1, 8\n25, -1, 7\n");
  EXPECT_EQ(r->StartedWhenBlockNumber, 26u);
}

// The stops of a run on a remote store without what it reads.
TEST(StateGrowth1, MissingHeadOrHistoryStops) {
  struct Case {
    std::string name;
    std::function<void(RemoteStore&)> fill;
    std::string want;
    bool history = true;
  } cases[] = {
      {"no ACS bucket", [](RemoteStore& r) { r.SetHead(5); }, "bucket ACS not found", false},
      {"no LastHeader bucket", [](RemoteStore&) {}, "bucket LastHeader not found"},
      {"no head hash", [](RemoteStore& r) { r.CreateBucket(dbutils::HeadHeaderKey); },
       "head header hash not found or wrong size: "},
      {"short head hash",
       [](RemoteStore& r) { r.Put(dbutils::HeadHeaderKey, V(dbutils::HeadHeaderKey), Bytes{1, 2}); },
       "head header hash not found or wrong size: 0102"},
      {"no H bucket",
       [](RemoteStore& r) { r.Put(dbutils::HeadHeaderKey, V(dbutils::HeadHeaderKey), H(0xee)); },
       "bucket H not found"},
      {"no number",
       [](RemoteStore& r) {
         r.Put(dbutils::HeadHeaderKey, V(dbutils::HeadHeaderKey), H(0xee));
         r.CreateBucket(dbutils::HeaderNumberPrefix);
       },
       "head block number not found or wrong size: "},
      {"short number",
       [](RemoteStore& r) {
         r.Put(dbutils::HeadHeaderKey, V(dbutils::HeadHeaderKey), H(0xee));
         r.Put(dbutils::HeaderNumberPrefix, H(0xee), Bytes{0, 5});
       },
       "head block number not found or wrong size: 0005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteStore remote;
    c.fill(remote);
    if (c.history) {
      History h;
      h.Account(1, 1, {});
      h.WriteTo(remote);
    }
    WorkDir dir;
    std::ostringstream out;
    auto r = NewStateGrowth1Reporter(common::Context(), remote.KV(), dir.Progress(), To(out));
    try {
      r->StateGrowth1(common::Context());
      ADD_FAILURE() << "no stop";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.text, c.want);
    }
  }
}

TEST(ReadLastBlockNumber, BigEndianNumber) {
  RemoteStore remote;
  remote.SetHead(0x0102030405060708);
  Error err = remote.KV().View(common::Context(), [](ethdb::Tx& tx) {
    auto [n, e] = ReadLastBlockNumber(tx);
    EXPECT_EQ(n, 0x0102030405060708u);
    return e;
  });
  EXPECT_FALSE(err) << err.Message();
}

// Keys without their bucket's layout, and change sets that do not decode,
// are skipped with a record naming them; the rest of the walk is as
// without them.
TEST(StateGrowth, MalformedRemoteKeysAreSkipped) {
  struct Bad {
    std::string_view bucket;
    Bytes key;
    Bytes value;
    std::string reason;
  };
  // A set of two accounts cut in its offsets, and one of a storage row
  // whose counts claim more than it holds.
  Bytes cutAccounts{0, 0, 0, 2};
  cutAccounts.insert(cutAccounts.end(), 64, 0x0a);
  const Bad bad[] = {
      {kACS, Bytes{0x00}, {}, "decode timestamp: byte count 0 in first byte 00"},
      {kACS, Bytes{0x40}, {}, "decode timestamp: 2 bytes needed, got 1"},
      {kACS, Cat({dbutils::EncodeTimestamp(11), Bytes{0x01}}), {}, "bytes after the block number"},
      {kACS, dbutils::EncodeTimestamp(16), cutAccounts, ""},
      {kSCS, Cat({dbutils::EncodeTimestamp(17), Bytes{0x01}}), {}, "bytes after the block number"},
      {kSCS, dbutils::EncodeTimestamp(18), Bytes{0, 0, 0, 9, 0, 0, 0, 1}, ""},
      {kCST, Bytes(50, 0x0a), {}, "neither an account nor a storage key"},
  };
  RemoteStore remote;
  FillChain(remote, true);
  for (const Bad& b : bad) remote.Put(b.bucket, b.key, b.value);
  WorkDir dir;
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  std::ostringstream out;
  NewStateGrowth1Reporter(common::Context(), remote.KV(), dir.Progress(), To(out))->StateGrowth1(common::Context());
  NewStateGrowth2Reporter(common::Context(), remote.KV(), dir.Progress(), To(out))->StateGrowth2(common::Context());
  log::Root().SetHandler(log::DiscardHandler());
  EXPECT_EQ(dir.Read("accounts_growth.csv"), "10, 1, 1\n15, 1, 2\n25, -1, 1\n30, -1, 0\n40, 1, 1\n");
  EXPECT_EQ(dir.Read("storage_growth.csv"), "12, 1, 1\n13, 1, 2\n14, 0, 2\n42, 1, 3\n");
  // A change set that does not decode is named with its block and the
  // decoder's own text after "change set: ".
  std::vector<std::string> want, got;
  for (const Bad& b : bad) {
    std::string hex;
    for (uint8_t c : b.key) hex += fmt::format("{:02x}", c);
    want.push_back(fmt::format("{} {} {}", b.bucket, hex, b.reason.empty() ? "change set: " : b.reason));
  }
  for (const auto& rec : capture.Records()) {
    if (rec.msg != "Skipping a malformed remote key") continue;
    ASSERT_EQ(rec.ctx.size(), 6u);
    std::string reason = *rec.ctx[5].Text();
    if (reason.starts_with("change set: ")) reason = "change set: ";
    got.push_back(fmt::format("{} {} {}", *rec.ctx[1].Text(), *rec.ctx[3].Text(), reason));
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST(StateGrowth, UndecodableStoredRecordStopsAndStays) {
  RemoteStore remote;
  WorkDir dir;
  const Bytes junk{0xa1, 0x63, 'F', 'o', 'o', 0x00};
  ASSERT_FALSE(dir.Progress().Update([&](birch::Tx& tx) -> Error {
    GetRecord(kStateGrowth2Key, tx);  // makes the bucket
    PutRecord(kStateGrowth2Key, tx, junk);
    return Error();
  }));
  try {
    NewStateGrowth2Reporter(common::Context(), remote.KV(), dir.Progress());
    ADD_FAILURE() << "no stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, fmt::format("progress record \"state_growth_2\" in {} does not decode: progress record: "
                                     "unknown field \"Foo\"; remove that file to start the report afresh",
                                     dir.Progress().Path()));
  }
  ASSERT_FALSE(dir.Progress().View([&](birch::Tx& tx) -> Error {
    auto v = GetRecord(kStateGrowth2Key, tx);
    EXPECT_EQ(Bytes(v->begin(), v->end()), junk);
    return Error();
  }));
}

}  // namespace
}  // namespace state::cmd::state::reports
