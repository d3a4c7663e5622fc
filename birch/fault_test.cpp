// Failures of the file underneath a store, through the file seam: a mapping
// that fails while the store grows, a header read that comes back short or
// fails, and a file lock that is held by another process or fails. Each ends
// with its error, leaves the file as it was and the handle (or the next
// open) reading the last committed state.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "birch/db.h"
#include "birch/fault_file_testing.h"
#include "birch/file_testing.h"
#include "birch/store_testing.h"
#include "birch/tree_testing.h"

namespace state::birch {
namespace {

using testing::FaultFiles;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Contents = std::map<std::string, std::string>;

Contents Read(DB& db) {
  Contents out;
  std::string panic = testing::PanicText([&] {
    EXPECT_FALSE(db.View([&](Tx& tx) {
      out = testing::TreeContents(tx);
      return Error();
    }));
  });
  EXPECT_EQ(panic, "");
  return out;
}

Error Fill(DB& db, const std::string& prefix, int n) {
  return db.Update([&](Tx& tx) {
    for (int i = 0; i < n; ++i)
      testing::TreePut(tx, fmt::format("{}{:05}", prefix, i), std::string(100, 'v'));
    return Error();
  });
}

Contents Filled(const std::string& prefix, int n) {
  Contents out;
  for (int i = 0; i < n; ++i) out[fmt::format("{}{:05}", prefix, i)] = std::string(100, 'v');
  return out;
}

// A closed store in dir holding Filled("a", 20).
std::string FilledStore(const TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  auto db = testing::MustOpen(path);
  EXPECT_FALSE(Fill(*db, "a", 20));
  return path;
}

// Opens path again with the system's files: it must hold want and pass the check.
void ExpectIntact(const std::string& path, const Contents& want) {
  auto db = testing::MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Read(*db), want);
  EXPECT_THAT(testing::CheckMessages(*db), ::testing::IsEmpty());
}

TEST(Fault, MappingFailsWhileGrowing) {
  TempDir dir;
  std::string path = dir.File("grow.db");
  FaultFiles files;
  Options o;
  o.Files = &files;
  auto db = testing::MustOpen(path, &o);
  ASSERT_FALSE(Fill(*db, "a", 20));  // inside the first mapping
  const Bytes before = ReadFile(path);
  const uint64_t mapped = db->MappedSize();
  const uintptr_t view = db->Info().Data;

  int maps = 0;
  files.hooks.map = [&](File&, uint64_t, int) -> std::pair<const uint8_t*, Error> {
    ++maps;
    return {nullptr, FileError("mmap", path, ENOMEM)};
  };
  Error err = Fill(*db, "b", 2000);
  EXPECT_EQ(maps, 1);
  EXPECT_EQ(err.Message(), "mmap allocate error: mmap " + path + ": Cannot allocate memory");
  // The handle still reads its old view, and nothing reached the file.
  ASSERT_EQ(db->Info().Data, view);
  ASSERT_EQ(db->MappedSize(), mapped);
  EXPECT_EQ(Read(*db), Filled("a", 20));
  EXPECT_EQ(ReadFile(path), before);

  files.hooks.map = nullptr;
  ASSERT_FALSE(Fill(*db, "b", 2000)) << "once mapping works again the store grows";
  EXPECT_GT(db->MappedSize(), mapped);
  ASSERT_FALSE(db->Close());
  Contents want = Filled("a", 20);
  want.merge(Filled("b", 2000));
  ExpectIntact(path, want);
}

TEST(Fault, MappingFailsAtOpen) {
  TempDir dir;
  const std::string path = FilledStore(dir, "open.db");
  const Bytes before = ReadFile(path);
  FaultFiles files;
  files.hooks.map = [&](File&, uint64_t, int) -> std::pair<const uint8_t*, Error> {
    return {nullptr, FileError("mmap", path, ENOMEM)};
  };
  Options o;
  o.Files = &files;
  auto [db, err] = DB::Open(path, 0600, &o);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(err.Message(), "mmap " + path + ": Cannot allocate memory");
  EXPECT_EQ(ReadFile(path), before);
  ExpectIntact(path, Filled("a", 20));
}

// The header is read to learn the page size. Only the bytes a read
// delivered count: a short read (the file ended) leaves the system's page
// size, whatever the rest of the buffer holds, and a failed read fails the
// open.
TEST(Fault, HeaderReadShortOrFailing) {
  const uint32_t os_page = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  const Bytes other_header = [&] {
    Bytes image = NewFileImage(4 * os_page);
    image.resize(4096);
    return image;
  }();
  struct Case {
    const char* name;
    uint32_t page_size;  // of the store on disk
    // What the header read does to the buffer; returns its answer.
    std::function<std::pair<size_t, Error>(File&, std::span<uint8_t>, const std::string&)> read;
    std::string want;  // "" opens
  } cases[] = {
      {"short, stale bytes of another store's header in the rest of the buffer", os_page,
       [&](File& real, std::span<uint8_t> out, const std::string&) {
         auto got = real.ReadAt(out.first(10), 0);
         std::copy(other_header.begin() + 10, other_header.end(), out.begin() + 10);
         return got;
       },
       ""},
      // The meta record arrived whole, the read did not.
      {"short, pages larger than the system's", 2 * os_page,
       [&](File& real, std::span<uint8_t> out, const std::string&) {
         return real.ReadAt(out.first(100), 0);
       },
       "invalid database"},
      {"failing", os_page,
       [&](File&, std::span<uint8_t>, const std::string& path) -> std::pair<size_t, Error> {
         return {0, FileError("read", path, EIO)};
       },
       "read {}: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("head.db");
    WriteFile(path, NewFileImage(c.page_size));
    const Bytes before = ReadFile(path);
    FaultFiles files;
    int reads = 0;
    files.hooks.readAt = [&](File& real, std::span<uint8_t> out, uint64_t offset) {
      EXPECT_EQ(offset, 0u);
      EXPECT_EQ(out.size(), 4096u);
      ++reads;
      return c.read(real, out, path);
    };
    Options o;
    o.Files = &files;
    auto [db, err] = DB::Open(path, 0600, &o);
    EXPECT_EQ(reads, 1);
    if (c.want.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(db->Info().PageSize, static_cast<int>(c.page_size));
      ASSERT_FALSE(Fill(*db, "a", 20));
      ASSERT_FALSE(db->Close());
      ExpectIntact(path, Filled("a", 20));
      continue;
    }
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(err.Message(), fmt::format(fmt::runtime(c.want), path));
    db.reset();  // should it have opened, it must not hold the lock below
    EXPECT_EQ(ReadFile(path), before);
    ExpectIntact(path, {});
  }
}

// A process that holds the lock for as long as the test wants.
class LockHolder {
 public:
  LockHolder(const std::string& path, int operation) {
    if (::pipe(to_) != 0 || ::pipe(from_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDONLY);
      char c = fd >= 0 && ::flock(fd, operation) == 0 ? 'L' : 'E';
      if (::write(from_[1], &c, 1) != 1) ::_exit(2);
      if (::read(to_[0], &c, 1) < 0) ::_exit(2);  // wait until told to go
      ::_exit(0);
    }
    char c = 0;
    held_ = ::read(from_[0], &c, 1) == 1 && c == 'L';
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    (void)!::write(to_[1], "x", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    for (int fd : {to_[0], to_[1], from_[0], from_[1]}) ::close(fd);
  }
  bool held() const { return held_; }

 private:
  int to_[2] = {-1, -1}, from_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(Fault, LockHeldByAnotherProcessOrFailing) {
  struct Case {
    const char* name;
    int holder;  // the other process's flock operation, or 0 for none
    bool read_only;
    bool fail_lock;  // the lock call itself fails
    std::string want;
  } cases[] = {
      {"a reader elsewhere, a read-write open", LOCK_SH, false, false, "timeout"},
      {"a writer elsewhere, a read-only open", LOCK_EX, true, false, "timeout"},
      {"the lock call fails", 0, false, true, "flock {}: No locks available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = FilledStore(dir, "lock.db");
    const Bytes before = ReadFile(path);
    FaultFiles files;
    int tries = 0;
    files.hooks.tryLock = [&](File& real, bool shared) -> Error {
      ++tries;
      if (c.fail_lock) return FileError("flock", path, ENOLCK);
      return real.TryLock(shared);
    };
    Options o;
    o.Files = &files;
    o.ReadOnly = c.read_only;
    // Long enough that a failure taken for contention would show as a timeout.
    o.Timeout = c.fail_lock ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(150);
    {
      std::optional<LockHolder> holder;
      if (c.holder) {
        holder.emplace(path, c.holder);
        ASSERT_TRUE(holder->held());
      }
      auto [db, err] = DB::Open(path, 0600, &o);
      EXPECT_EQ(db, nullptr);
      EXPECT_EQ(err.Message(), fmt::format(fmt::runtime(c.want), path));
      db.reset();
      if (c.fail_lock) {
        EXPECT_EQ(tries, 1) << "a failure is not retried";
      } else {
        EXPECT_GT(tries, 1) << "held elsewhere: retried until the timeout";
      }
    }
    EXPECT_EQ(ReadFile(path), before);
    ExpectIntact(path, Filled("a", 20));
  }
}

}  // namespace
}  // namespace state::birch
