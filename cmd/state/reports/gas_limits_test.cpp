// The gas-limit reporter against a crafted "h" bucket served over loopback.
#include "cmd/state/reports/gas_limits.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/state/reports/reports_testing.h"
#include "core/types/block.h"
#include "log/handler.h"
#include "log/testing.h"
#include "rlp/rlp.h"

namespace state::cmd::state::reports {
namespace {

using namespace testing;

const std::string_view kH = dbutils::HeaderPrefix;

// Puts a header of number with this gas limit (and extra data to tell
// siblings apart); canonical ones also get their "n" key. Returns its hash.
common::Hash PutHeader(RemoteStore& r, uint64_t number, uint64_t gasLimit, bool canonical, uint8_t extra = 0) {
  core::types::Header h;
  h.Number = common::math::BigInt(number);
  h.Difficulty = common::math::BigInt(1);
  h.GasLimit = gasLimit;
  h.Extra = {extra};
  auto [rlpBytes, err] = rlp::EncodeToBytes(h);
  EXPECT_FALSE(err) << err.Message();
  const common::Hash hash = h.Hash();
  r.Put(kH, dbutils::HeaderKey(number, hash), rlpBytes);
  r.Put(kH, dbutils::HeaderTDKey(number, hash), Bytes{0x01});
  if (canonical) r.Put(kH, dbutils::HeaderHashKey(number), ByteView(hash.data(), hash.size()));
  return hash;
}

// A record's text, numbers and errors.
std::string Show(const log::LogValue& v) {
  if (const std::string* t = v.Text()) return *t;
  if (auto* u = std::get_if<uint64_t>(&v.storage())) return std::to_string(*u);
  if (auto* e = std::get_if<Error>(&v.storage())) return e->Message();
  return "?";
}

std::string RunGasLimits(RemoteStore& remote, WorkDir& dir, std::ostringstream& out) {
  NewGasLimitReporter(common::Context(), remote.KV(), dir.Progress(), To(out))->GasLimits(common::Context());
  return dir.Read("gas_limits.csv");
}

TEST(GasLimits, CanonicalHeadersUpToTheHead) {
  RemoteStore remote;
  remote.SetHead(4);
  for (uint64_t n = 0; n <= 6; ++n) PutHeader(remote, n, 5000 + n, true);
  PutHeader(remote, 2, 9999, false, 1);  // a side-chain header
  PutHeader(remote, 3, 8888, false, 2);
  WorkDir dir;
  std::ostringstream out;
  // 5 and 6 lie above the head: their hashes are not gathered and their
  // headers write no row.
  EXPECT_EQ(RunGasLimits(remote, dir, out), "0, 5000\n1, 5001\n2, 5002\n3, 5003\n4, 5004\n");
  EXPECT_NE(out.str().find("Preloading block numbers...\nPreloaded: 5\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Finish processing 5 blocks\nHeapInuse: "), std::string::npos) << out.str();
}

TEST(GasLimits, EmptyHeadersBucket) {
  RemoteStore remote;
  remote.SetHead(0);
  remote.CreateBucket(kH);
  WorkDir dir;
  std::ostringstream out;
  EXPECT_EQ(RunGasLimits(remote, dir, out), "");
  EXPECT_NE(out.str().find("Preloaded: 0\nFinish processing 0 blocks\n"), std::string::npos) << out.str();
}

TEST(GasLimits, NoHeadersBucketStops) {
  RemoteStore remote;
  remote.SetHead(0);
  WorkDir dir;
  std::ostringstream out;
  try {
    RunGasLimits(remote, dir, out);
    ADD_FAILURE() << "no stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "bucket h not found");
  }
}

// A header that does not decode is logged and skipped, a key too short for
// its block number and a canonical hash of the wrong size are skipped with a
// record: the walk ends at the bucket's end all the same.
TEST(GasLimits, BadHeadersAndKeysAreSkipped) {
  RemoteStore remote;
  remote.SetHead(3);
  PutHeader(remote, 0, 100, true);
  const common::Hash broken = PutHeader(remote, 1, 101, true);
  remote.Put(kH, dbutils::HeaderKey(1, broken), Bytes{0xc1, 0x05});
  PutHeader(remote, 2, 102, true);
  remote.Put(kH, Bytes{0x00, 0x01}, Bytes{});
  remote.Put(kH, dbutils::HeaderHashKey(3), Bytes{0x01, 0x02});
  PutHeader(remote, 3, 103, false);
  WorkDir dir;
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  std::ostringstream out;
  const std::string csv = RunGasLimits(remote, dir, out);
  log::Root().SetHandler(log::DiscardHandler());
  EXPECT_EQ(csv, "0, 100\n1, 102\n");
  std::vector<std::string> got;
  for (const auto& r : capture.Records()) {
    std::string line = r.msg;
    for (size_t i = 0; i + 1 < r.ctx.size(); i += 2) {
      line += fmt::format(" {}={}", Show(r.ctx[i]), Show(r.ctx[i + 1]));
    }
    got.push_back(line);
  }
  // The short key, last in key order, is met by both passes.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Skipping a malformed remote key bucket=h key=00000000000000036e reason=canonical hash not 32 bytes",
                     "Skipping a malformed remote key bucket=h key=0001 reason=shorter than a block number",
                     "Invalid block header RLP blockNum=1 err=rlp: input string too short for state::common::Hash, "
                     "decoding into (Header).ParentHash",
                     "Skipping a malformed remote key bucket=h key=0001 reason=shorter than a block number",
                 }));
}

}  // namespace
}  // namespace state::cmd::state::reports
