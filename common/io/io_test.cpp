// The streams' edges: the end of a buffer, short takes, and the file
// adapters at the end of a file and on a descriptor that is gone.
#include "common/io/io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace state::common::io {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SpanReader, ReadsAndTakesUpToWhatIsLeft) {
  const Bytes in = {1, 2, 3, 4, 5};
  struct Case {
    std::vector<size_t> takes;  // successive Take sizes
    std::vector<Bytes> want;
  };
  const Case cases[] = {
      {{2, 2, 2}, {{1, 2}, {3, 4}, {5}}},
      {{0, 5, 1}, {{}, {1, 2, 3, 4, 5}, {}}},
      {{9}, {{1, 2, 3, 4, 5}}},
  };
  for (const Case& c : cases) {
    SpanReader r(in);
    for (size_t i = 0; i < c.takes.size(); ++i) {
      auto got = r.Take(c.takes[i]);
      EXPECT_EQ(Bytes(got.begin(), got.end()), c.want[i]) << "take " << i;
    }
  }

  SpanReader r(in);
  uint8_t out[3];
  auto [n0, err0] = r.Read(std::span<uint8_t>(out, 0));  // an empty read is not the end
  EXPECT_EQ(n0, 0u);
  EXPECT_FALSE(err0);
  EXPECT_EQ(r.Read(out).first, 3u);
  auto [n, err] = r.Read(out);
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(err);
  auto [n2, end] = r.Read(out);
  EXPECT_EQ(n2, 0u);
  EXPECT_TRUE(errors::Is(end, ErrEOF));
}

TEST(FileStreams, RoundTripEndAndClosedDescriptor) {
  char path[] = "/tmp/io_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const Bytes data(100000, 7);  // read back in pieces
  FileWriter w(fd);
  auto [n, err] = w.Write(data);
  EXPECT_EQ(n, data.size());
  EXPECT_FALSE(err);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);

  FileReader r(fd);
  Bytes back;
  Bytes buf(4096);
  for (;;) {
    auto [got, rerr] = r.Read(buf);
    if (errors::Is(rerr, ErrEOF)) break;
    ASSERT_FALSE(rerr) << rerr.Message();
    back.insert(back.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got));
  }
  EXPECT_EQ(back, data);
  close(fd);

  auto [rn, rerr] = r.Read(buf);
  EXPECT_EQ(rn, 0u);
  EXPECT_EQ(rerr.Message(), "read: Bad file descriptor");  // a failure, not the end
  auto [wn, werr] = w.Write(data);
  EXPECT_EQ(wn, 0u);
  EXPECT_EQ(werr.Message(), "write: Bad file descriptor");
}

}  // namespace
}  // namespace state::common::io
