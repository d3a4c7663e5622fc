// Crash safety. A child process commits known states in a loop, reporting
// each commit through a pipe, and is killed with SIGKILL at random moments:
// the file always opens at the last reported state or the one after it, with
// exactly the model's contents, and the check finds nothing. SIGKILL keeps
// the page cache, so that tests the write order; writes cut short at random
// byte offsets through the file's writes (data pages and the meta page)
// stand in for a cut in the middle of a write; a model of the disk behind the
// file (what the last sync made durable, plus any of the writes since, some torn)
// stands in for a power cut, which the page cache does not survive: the
// previous state (or, when the meta made it whole, the new one) opens. The
// seed is printed so that a failure replays; $BIRCH_ROUNDS sets the rounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/fault_file_testing.h"
#include "birch/file_testing.h"
#include "birch/keys.h"
#include "birch/store_testing.h"
#include "birch/tx.h"

namespace state::birch {
namespace {

using testing::TempDir;

std::string Key(uint64_t i) { return fmt::format("k{:03d}", i); }

std::string Value(uint64_t n) {
  size_t len = n % 17 == 0 ? 5000 : n % 300 + 1;  // now and then an overflow run
  return std::string(len, static_cast<char>('a' + n % 26)) + std::to_string(n);
}

// The state after commits 1 .. n: the same steps on maps and on the store.
struct Model {
  uint64_t n = 0;
  std::map<std::string, std::string> data, nested;

  bool operator==(const Model&) const = default;

  static Model After(uint64_t n) {
    Model m;
    for (uint64_t i = 1; i <= n; ++i) {
      m.data[Key(i * 7919 % 400)] = Value(i);
      m.data.erase(Key(i * 104729 % 400));
      if (i % 3 == 0) m.nested[Key(i % 50)] = Value(i);
      m.n = i;
    }
    return m;
  }
};

Error Apply(Tx& tx, uint64_t n) {
  auto [data, err] = tx.CreateBucketIfNotExists(AsBytes("data"), false);
  if (err) return err;
  std::string v = Value(n), k = Key(n * 7919 % 400);
  if (Error e = data->Put(AsBytes(k), AsBytes(v))) return e;
  if (Error e = data->Delete(AsBytes(Key(n * 104729 % 400)))) return e;
  if (n % 3 == 0) {
    auto [sub, serr] = data->CreateBucketIfNotExists(AsBytes("nested"), true);
    if (serr) return serr;
    std::string nk = Key(n % 50);
    if (Error e = sub->Put(AsBytes(nk), AsBytes(v))) return e;
  }
  auto [meta, merr] = tx.CreateBucketIfNotExists(AsBytes("meta"), false);
  if (merr) return merr;
  std::string ns = std::to_string(n);
  return meta->Put(AsBytes("n"), AsBytes(ns));
}

std::string Str(ByteView b) { return std::string(b.begin(), b.end()); }

// The stored state and the check's findings.
std::pair<Model, std::vector<std::string>> Read(DB& db) {
  Model m;
  std::vector<std::string> problems;
  Error err = db.View([&](Tx& tx) {
    for (const Error& e : tx.Check().All()) problems.push_back(e.Message());
    Bucket* meta = tx.Bucket(AsBytes("meta"));
    if (!meta) return Error();
    m.n = std::stoull(Str(*meta->Get(AsBytes("n")).first));
    Bucket* data = tx.Bucket(AsBytes("data"));
    if (Error e = data->ForEach([&](ByteView k, std::optional<ByteView> v) {
          if (v) m.data[Str(k)] = Str(*v);
          return Error();
        })) {
      return e;
    }
    if (Bucket* sub = data->Nested(AsBytes("nested"))) {
      return sub->ForEach([&](ByteView k, std::optional<ByteView> v) {
        m.nested[Str(k)] = Str(v.value());
        return Error();
      });
    }
    return Error();
  });
  EXPECT_FALSE(err) << err.Message();
  return {m, problems};
}

// The rounds of a test: its own number, or $BIRCH_ROUNDS when set (for
// longer runs by hand).
int Rounds(int fallback) {
  const char* s = std::getenv("BIRCH_ROUNDS");
  int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : fallback;
}

uint64_t Seed() {
  uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("BIRCH_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("seed %llu (BIRCH_SEED replays it)\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Commits n + 1, n + 2, ... for ever, writing each number to fd once it is
// durable (as far as the page cache goes).
[[noreturn]] void ChildLoop(const std::string& path, int fd, bool no_compression) {
  Options o;
  o.KeysPrefixCompressionDisable = no_compression;
  auto [db, err] = DB::Open(path, 0600, &o);
  if (err) _exit(2);
  db->NoSync = true;
  uint64_t n = 0;
  if (db->View([&](Tx& tx) {
        if (Bucket* meta = tx.Bucket(AsBytes("meta"))) {
          n = std::stoull(Str(*meta->Get(AsBytes("n")).first));
        }
        return Error();
      })) {
    _exit(3);
  }
  for (;;) {
    ++n;
    if (db->Update([&](Tx& tx) { return Apply(tx, n); })) _exit(4);
    if (::write(fd, &n, sizeof n) != sizeof n) _exit(5);
  }
}

TEST(Crash, KilledWritersLeaveTheLastOrThePreviousCommit) {
  std::mt19937_64 rng(Seed());
  for (bool no_compression : {false, true}) {
    SCOPED_TRACE(no_compression ? "compression off" : "compression on");
    TempDir dir;
    std::string path = dir.File("crash.db");
    uint64_t last = 0;
    for (int round = 0, rounds = Rounds(30); round < rounds; ++round) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(fds[0]);
        ChildLoop(path, fds[1], no_compression);
      }
      ::close(fds[1]);
      // Let it commit a few times, then kill it at a random moment.
      int wait_for = static_cast<int>(rng() % 20) + 1;
      uint64_t reported = last;
      bool ended_early = false;
      for (int i = 0; i < wait_for; ++i) {
        uint64_t n;
        if (::read(fds[0], &n, sizeof n) != sizeof n) {
          ended_early = true;
          break;
        }
        reported = n;
      }
      ::usleep(static_cast<useconds_t>(rng() % 3000));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      uint64_t n;
      while (::read(fds[0], &n, sizeof n) == sizeof n) reported = n;
      ::close(fds[0]);
      ASSERT_FALSE(ended_early) << "the child stopped on its own: " << status;
      ASSERT_TRUE(WIFSIGNALED(status));

      auto db = testing::MustOpen(path);
      ASSERT_NE(db, nullptr);
      auto [got, problems] = Read(*db);
      EXPECT_TRUE(got.n == reported || got.n == reported + 1)
          << "round " << round << ": opened at " << got.n << ", last reported " << reported;
      EXPECT_EQ(got, Model::After(got.n)) << "round " << round;
      EXPECT_TRUE(problems.empty()) << problems.front();
      last = got.n;
    }
  }
}

// Each attempt cuts one write: the k-th data write, or the meta page, after a
// random number of bytes; the commit fails and the handle is dropped as if
// the machine stopped there.
TEST(Crash, WritesCutShortLeaveACommittedState) {
  std::mt19937_64 rng(Seed());
  for (bool no_compression : {false, true}) {
    SCOPED_TRACE(no_compression ? "compression off" : "compression on");
    TempDir dir;
    std::string path = dir.File("cut.db");
    Options o;
    o.KeysPrefixCompressionDisable = no_compression;
    testing::FaultFiles files;
    Options cutting = o;
    cutting.Files = &files;
    uint64_t n = 0;
    int cut_meta = 0, cut_data = 0;
    for (int attempt = 0, attempts = Rounds(150); attempt < attempts; ++attempt) {
      auto db = testing::MustOpen(path, &cutting);
      ASSERT_NE(db, nullptr);
      db->StrictMode = true;  // every commit that gets that far is checked first
      bool meta = rng() % 3 == 0;
      int target = static_cast<int>(rng() % 4);
      uint64_t keep = meta ? rng() % 200 : rng() % 8192;
      int calls = 0;
      files.hooks.writeAt = [&](File& real, ByteView b, uint64_t off) -> Error {
        bool is_meta = off < 2 * 4096;
        if (is_meta != meta || (!meta && calls++ != target)) return real.WriteAt(b, off);
        (meta ? cut_meta : cut_data)++;
        size_t part = static_cast<size_t>(std::min<uint64_t>(keep, b.size()));
        if (Error e = real.WriteAt(b.first(part), off)) return e;
        return common::errors::New("cut");
      };
      // Most attempts are cut; a few find fewer data writes than the target
      // and commit.
      for (int i = 0; i < 1 + static_cast<int>(rng() % 3); ++i) {
        uint64_t next = n + 1;
        Error err = db->Update([&](Tx& tx) { return Apply(tx, next); });
        if (err) break;
        n = next;
      }
      db.reset();
      files.hooks = {};

      auto reopened = testing::MustOpen(path, &o);
      ASSERT_NE(reopened, nullptr);
      auto [got, problems] = Read(*reopened);
      EXPECT_TRUE(got.n == n || got.n == n + 1)
          << "attempt " << attempt << ": opened at " << got.n << ", committed " << n;
      EXPECT_EQ(got, Model::After(got.n)) << "attempt " << attempt;
      EXPECT_TRUE(problems.empty()) << problems.front();
      n = got.n;
    }
    EXPECT_GT(cut_meta, 0);
    EXPECT_GT(cut_data, 0);
  }
}

// The disk as a power cut may leave it: the image made durable by the last
// sync, and the writes and resizes since, each of which may have reached the
// platters whole, not at all, or (a write) torn after some of its 512-byte
// sectors.
class Disk {
 public:
  explicit Disk(Bytes durable) : durable_(std::move(durable)) {}

  void Write(ByteView b, uint64_t off) {
    pending_.push_back({off, Bytes(b.begin(), b.end()), false});
  }
  void Truncate(uint64_t size) { pending_.push_back({size, {}, true}); }
  void Sync() {
    for (const Op& op : pending_) Apply(durable_, op, op.data.size());
    pending_.clear();
  }

  // One image the disk could hold at this instant.
  Bytes Cut(std::mt19937_64& rng, int& torn) const {
    Bytes image = durable_;
    for (const Op& op : pending_) {
      switch (rng() % 4) {
        case 0:
          break;  // lost
        case 1:
          if (!op.truncate && op.data.size() > kSector) {
            // Torn: the first sectors only.
            ++torn;
            Apply(image, op, (rng() % ((op.data.size() - 1) / kSector) + 1) * kSector);
            break;
          }
          [[fallthrough]];
        default:
          Apply(image, op, op.data.size());
      }
    }
    return image;
  }

 private:
  static constexpr size_t kSector = 512;
  struct Op {
    uint64_t off;  // a resize: the new size
    Bytes data;
    bool truncate;
  };
  static void Apply(Bytes& image, const Op& op, size_t len) {
    if (op.truncate) {
      image.resize(op.off);
      return;
    }
    if (image.size() < op.off + len) image.resize(op.off + len);
    std::copy_n(op.data.begin(), len, image.begin() + static_cast<ptrdiff_t>(op.off));
  }

  Bytes durable_;
  std::vector<Op> pending_;
};

// Commits go through a file that feeds the disk model; at random writes an image
// the disk could hold is opened: it must pass the check and hold the last
// committed state or the one being committed. Syncs are what make this
// hold: without the data sync before the meta page, an image can hold the
// new meta over data pages that never arrived.
TEST(Crash, PowerCutsLeaveTheLastOrTheCommitInProgress) {
  std::mt19937_64 rng(Seed());
  for (bool no_compression : {false, true}) {
    if (HasFailure()) break;  // one mode's findings are enough to read
    SCOPED_TRACE(no_compression ? "compression off" : "compression on");
    TempDir dir;
    std::string path = dir.File("power.db"), cut = dir.File("cut.db");
    Options o;
    o.KeysPrefixCompressionDisable = no_compression;
    testing::FaultFiles files;
    Options modelled = o;
    modelled.Files = &files;
    auto db = testing::MustOpen(path, &modelled);
    ASSERT_NE(db, nullptr);
    Disk disk(testing::ReadFile(path));  // a new file is synced before it opens
    uint64_t n = 0;
    int images = 0, torn = 0;
    files.hooks.writeAt = [&](File& real, ByteView b, uint64_t off) -> Error {
      disk.Write(b, off);
      if (Error err = real.WriteAt(b, off)) return err;
      if (rng() % 3 != 0) return {};
      ++images;
      testing::WriteFile(cut, disk.Cut(rng, torn));
      auto [image, err] = DB::Open(cut, 0600, &o);
      EXPECT_FALSE(err) << "commit " << n + 1 << ": " << err.Message();
      if (err) return {};
      std::string panic = testing::PanicText([&, &image = image] {
        auto [got, problems] = Read(*image);
        EXPECT_TRUE(got.n == n || got.n == n + 1)
            << "commit " << n + 1 << ": the image holds commit " << got.n;
        EXPECT_EQ(got, Model::After(got.n)) << "commit " << n + 1;
        EXPECT_TRUE(problems.empty()) << "commit " << n + 1 << ": " << problems.front();
      });
      EXPECT_EQ(panic, "") << "commit " << n + 1;
      return {};
    };
    // The model is the disk: the file's own sync would only slow the test.
    files.hooks.sync = [&](File&, bool) -> Error {
      disk.Sync();
      return {};
    };
    files.hooks.truncate = [&](File& real, uint64_t size) -> Error {
      disk.Truncate(size);
      return real.Truncate(size);
    };
    for (int i = 0, commits = Rounds(100); i < commits && !HasFailure(); ++i) {
      uint64_t next = n + 1;
      ASSERT_FALSE(db->Update([&](Tx& tx) { return Apply(tx, next); }));
      n = next;
    }
    EXPECT_GT(images, 0);
    EXPECT_GT(torn, 0);
  }
}

}  // namespace
}  // namespace state::birch
