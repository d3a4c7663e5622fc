// serveDb through the state binary: reads through the remote client against
// the store's own, the file left byte for byte as it was, the addresses it
// refuses, and its end on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "cmd/state/chaindb/import_chain.h"
#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "ethdb/remote_kv.h"

namespace state::cmd::state::chaindb {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<Bytes, Bytes>>;

// Makes an owned copy, so that keys and values can be compared after the transaction that handed
// them out has ended.
Bytes Copy(std::span<const uint8_t> b) { return Bytes(b.begin(), b.end()); }
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// gtest builds a new fixture for each test, so each one works on a database in a folder of its
// own.
class ServeDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { verify::testing::StartTool(); }

  // A chain database of a generated chain, imported into the folder.
  void MakeChainDb() {
    // The chain goes through a file: it is exported as RLP and then imported with the same
    // genesis, which gives the tests a database written by the real import.
    const stateless::testing::Chain c(40, core::testing::RandomWorkload(12, true));
    const std::string source = tmp_.File("chain.rlp");
    c.Export(source);
    const core::Genesis genesis = c.maker->GenesisSpec();
    ImportArgs a;
    a.chaindata = tmp_.File("chaindata");
    a.blockSource = "exportfile://" + source;
    a.genesis = &genesis;
    a.interrupt = std::make_shared<internal::debug::SignalQueue>();
    std::ostringstream out;
    ASSERT_FALSE(Import(a, out).second) << out.str();
  }

  // The server started with args, and the address it printed.
  std::pair<testing::Process, std::string> Serve(std::vector<std::string> args) {
    // The default port is 0, so the address is known only from the first line the server prints.
    // An empty address tells the caller that the start failed: another first line, an early exit,
    // or 20 seconds without a line.
    args.insert(args.begin(), "serveDb");
    testing::Process p = testing::Start(STATE_BINARY, tmp_.path(), args);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;) {
      const std::string out = Slurp(p.io->File("out"));
      // Waiting for the newline keeps a half-written line from being read as a shorter address.
      if (const size_t nl = out.find('\n'); nl != std::string::npos) {
        const std::string prefix = "serving chaindata at ";
        if (!out.starts_with(prefix)) return {p, ""};
        return {p, out.substr(prefix.size(), nl - prefix.size())};
      }
      // With WNOHANG, waitpid gives 0 while the child still runs. Another result means there is
      // nothing left to wait for.
      if (::waitpid(p.pid, nullptr, WNOHANG) != 0) return {p, ""};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {p, ""};
  }

  TempDir tmp_;
};

// Every bucket of the store, walked locally.
std::map<std::string, Pairs> LocalBuckets(const std::string& path) {
  birch::Options o;
  // Read-only, so that this walk leaves the file as it was for the byte comparison at the end of
  // the test.
  o.ReadOnly = true;
  auto [db, err] = birch::DB::Open(path, 0, &o);
  EXPECT_FALSE(err) << err.Message();
  std::map<std::string, Pairs> out;
  EXPECT_FALSE(db->View([&](birch::Tx& tx) -> common::errors::Error {
    return tx.ForEach([&](std::span<const uint8_t> name, birch::Bucket* b) -> common::errors::Error {
      Pairs& pairs = out[std::string(name.begin(), name.end())];
      birch::Cursor c(b);
      // The walk ends at the first missing key. A key without a value is kept with an empty one,
      // so it still counts as a pair.
      for (auto [k, v] = c.First(); k; std::tie(k, v) = c.Next()) pairs.emplace_back(Copy(*k), v ? Copy(*v) : Bytes());
      return {};
    });
  }));
  db->Close();
  return out;
}

TEST_F(ServeDbTest, ReadsEqualTheStoresOwnAndTheFileStaysAsItWas) {
  MakeChainDb();
  // Taken before the store is opened locally or served, so the last check covers both.
  const std::string before = Slurp(tmp_.File("chaindata"));
  const std::map<std::string, Pairs> local = LocalBuckets(tmp_.File("chaindata"));
  // Guards the loops below, which would pass without comparing much if the import had left few
  // buckets.
  ASSERT_GT(local.size(), 10u);
  auto [server, addr] = Serve({"--chaindata", "chaindata"});
  ASSERT_FALSE(addr.empty()) << Slurp(server.io->File("out")) << Slurp(server.io->File("err"));

  // The seed is printed so that a failing run can be repeated with the same page sizes and keys.
  const uint64_t seed = std::random_device()();
  std::cout << "seed " << seed << "\n";
  std::mt19937_64 rng(seed);
  common::Context ctx;
  auto remote = ethdb::NewRemote().Path(addr).MustOpen(ctx);
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, pairs] : local) {
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      // From 1 to 200 entries, drawn anew for each bucket and round, so the edges between fetched
      // batches fall in different places.
      const unsigned page = 1 + static_cast<unsigned>(rng() % 200);
      Pairs got, sizes;
      // Results are gathered inside the transaction and judged after it: a fatal gtest assertion
      // returns void, which a lambda returning Error cannot do.
      std::vector<std::pair<Bytes, std::optional<Bytes>>> gets;
      Error err = remote->View(ctx, [&](ethdb::Tx& tx) -> Error {
        auto b = tx.Bucket(B(name));
        auto c = b->Cursor();
        c->Prefetch(page);
        if (Error e = c->Walk([&](auto k, auto v) {
              got.emplace_back(Copy(k), Copy(v));
              return std::pair<bool, Error>(true, Error());
            })) {
          return e;
        }
        auto k = b->Cursor();
        k->Prefetch(page);
        if (Error e = k->NoValues()->Walk([&](auto key, uint32_t size) {
              // This walk yields a size in place of the value. A buffer of that many zero bytes
              // carries it, and only its length is compared below.
              sizes.emplace_back(Copy(key), Bytes(size));
              return std::pair<bool, Error>(true, Error());
            })) {
          return e;
        }
        // Keys that are there and keys that are not.
        for (int i = 0; i < 20 && !pairs.empty(); ++i) {
          Bytes key = pairs[rng() % pairs.size()].first;
          // Odd turns append a byte, which nearly always makes a key the bucket lacks. The check
          // below looks the key up in the local pairs instead of assuming so.
          if (i % 2 == 1) key.push_back(0xff);
          auto [v, gerr] = b->Get(key);
          if (gerr) return gerr;
          // The optional keeps an absent key apart from one whose value is empty.
          gets.emplace_back(key, v ? std::optional<Bytes>(Copy(*v)) : std::nullopt);
        }
        return Error();
      });
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(got, pairs);
      ASSERT_EQ(sizes.size(), pairs.size());
      for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(sizes[i].first, pairs[i].first);
        EXPECT_EQ(sizes[i].second.size(), pairs[i].second.size());
      }
      for (const auto& [key, v] : gets) {
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
        ASSERT_EQ(v.has_value(), it != pairs.end());
        if (v) {
          EXPECT_EQ(*v, it->second);
        }
      }
    }
  }
  remote->Close();

  // SIGINT ends the server's wait. Exit status 0 and exactly these two lines show that it stopped
  // in order and was not killed.
  ASSERT_EQ(::kill(server.pid, SIGINT), 0);
  const testing::ProcessResult r = testing::Wait(server);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "serving chaindata at " + addr + "\nstopped serving chaindata\n");
  EXPECT_EQ(Slurp(tmp_.File("chaindata")), before);
}

TEST_F(ServeDbTest, OtherHostsOnlyWhenAllowed) {
  MakeChainDb();
  // Refused, as one line.
  testing::ProcessResult r = testing::Run(STATE_BINARY, tmp_.path(), {"serveDb", "--chaindata", "chaindata", "--addr", "0.0.0.0:0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Fatal: address \"0.0.0.0:0\" can be reached from other hosts, and the server has no access "
            "control: pass --allowRemote to serve the database to them\n");
  // Allowed, with a warning; loopback reaches it too.
  auto [server, addr] = Serve({"--chaindata", "chaindata", "--addr", "0.0.0.0:0", "--allowRemote"});
  ASSERT_TRUE(addr.starts_with("0.0.0.0:")) << addr << Slurp(server.io->File("err"));
  common::Context ctx;
  auto remote = ethdb::NewRemote().Path("127.0.0.1:" + addr.substr(8)).MustOpen(ctx);
  Error err = remote->View(ctx, [](ethdb::Tx& tx) -> Error {
    auto [v, e] = tx.Bucket(B("LastHeader"))->Get(B("LastHeader"));
    // A head hash is 32 bytes; reading it shows that the server answers with real data and does
    // not merely accept connections.
    if (!e && (!v || v->size() != 32)) return common::errors::New("no head hash");
    return e;
  });
  EXPECT_FALSE(err) << err.Message();
  remote->Close();
  ::kill(server.pid, SIGTERM);
  // SIGTERM must end the server with status 0 just as SIGINT does. The warning is looked for on
  // stderr, apart from the printed address.
  r = testing::Wait(server);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Serving a chain database to other hosts: whoever reaches the address reads it"),
            std::string::npos)
      << r.err;
}

TEST_F(ServeDbTest, BadInputIsOneLine) {
  MakeChainDb();
  Write(tmp_.File("notes.txt"), "notes\n");
  // Both meta pages unreadable; every page after them overwritten in part.
  std::string bytes = Slurp(tmp_.File("chaindata"));
  std::string meta = bytes, pages = bytes;
  // Eight bytes are overwritten at offset 20 of each of the first two 4096-byte pages. Both have
  // to be hit, since one good meta page is enough to open the store.
  for (size_t at : {size_t{20}, size_t{4096 + 20}}) meta.replace(at, 8, 8, '\xff');
  // Starts at the third page, so the meta pages stay intact and the damage is met further in. The
  // bound of 80 is the 16 bytes skipped plus the 64 replaced, which keeps the file's length
  // unchanged.
  for (size_t at = 8192; at + 80 < pages.size(); at += 4096) pages.replace(at + 16, 64, 64, '\x5a');
  Write(tmp_.File("meta"), meta);
  Write(tmp_.File("pages"), pages);
  // This server stays up during the cases and holds the port that the last one asks for.
  auto [busy, addr] = Serve({"--chaindata", "chaindata"});
  ASSERT_FALSE(addr.empty());
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--chaindata", "missing"}, "Fatal: no such chain database: missing\n"},
      {{"--chaindata", "notes.txt"}, "Fatal: chain database notes.txt is not a chain database: "},
      {{"--chaindata", "meta"}, "Fatal: chain database meta is not a chain database: invalid database\n"},
      {{"--chaindata", "pages"}, "Fatal: chain database pages is damaged: "},
      {{"--chaindata", "chaindata", "--addr", "localhost"},
       "Fatal: address \"localhost\" has no port: give it as host:port\n"},
      {{"--chaindata", "chaindata", "--addr", "127.0.0.1:99999"},
       "Fatal: address \"127.0.0.1:99999\": the port must be a number from 0 to 65535\n"},
      {{"--chaindata", "chaindata", "--addr", addr}, "Fatal: listen on " + addr + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "serveDb");
    SCOPED_TRACE(args.back());
    const testing::ProcessResult r = testing::Run(STATE_BINARY, tmp_.path(), args);
    EXPECT_EQ(r.status, 1) << r.out;
    // Some expected lines stop before the detail that follows, so only the start is compared. The
    // count after it still demands a single line.
    EXPECT_TRUE(r.out.starts_with(c.line)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err.find("backtrace"), std::string::npos) << r.err;
  }
  ::kill(busy.pid, SIGINT);
  // The refused runs, one of them on the same port, must not have disturbed the server that was
  // already up.
  EXPECT_EQ(testing::Wait(busy).status, 0);
}

}  // namespace
}  // namespace state::cmd::state::chaindb
