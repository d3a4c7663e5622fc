// The sources over partial readers: exact reading between raw bytes, short
// reads, read-ahead that a reset drops, files, and readers that stall.
#include "common/cbor/source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cbor/codec.h"
#include "common/io/io.h"

namespace state::common::cbor {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out at most `step` bytes per call, counting the bytes taken.
class Trickle final : public io::Reader {
 public:
  Trickle(Bytes in, size_t step) : in_(std::move(in)), step_(step) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override {
    if (pos_ == in_.size()) return {0, io::ErrEOF};
    size_t n = std::min({out.size(), step_, in_.size() - pos_});
    std::copy_n(in_.begin() + pos_, n, out.begin());
    pos_ += n;
    return {n, Error()};
  }
  size_t Taken() const { return pos_; }

 private:
  Bytes in_;
  size_t step_;
  size_t pos_ = 0;
};

constexpr FixedError kErrBroken{"broken pipe"};

uint8_t RawByte(io::Reader& r) {
  uint8_t b = 0;
  auto [n, err] = r.Read(std::span<uint8_t>(&b, 1));
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(err);
  return b;
}

TEST(CborSource, ExactSourceStopsRightAfterEachItem) {
  // item, raw byte, item, raw byte, item: the raw bytes must reach their reader.
  const Bytes in = {0x43, 1, 2, 3, 0xBB, 0x19, 0x01, 0xf4, 0x07, 0xf6};
  for (size_t step : {1, 2, 100}) {
    SCOPED_TRACE(step);
    Trickle r(in, step);
    ExactSource src(r);
    Decoder dec(src);
    EXPECT_EQ(*dec.DecodeBytes().first, (Bytes{1, 2, 3}));
    EXPECT_EQ(r.Taken(), 4u);
    EXPECT_EQ(RawByte(r), 0xBB);
    EXPECT_EQ(dec.DecodeUint().first, 500u);
    EXPECT_EQ(RawByte(r), 0x07);
    auto [v, err] = dec.DecodeBytes();
    EXPECT_FALSE(err);
    EXPECT_FALSE(v);
    EXPECT_EQ(dec.DecodeUint().second.Message(), "cbor: unexpected end of input");
  }
}

TEST(CborSource, EndInsideAnItemAndReaderFailures) {
  Trickle cut(Bytes{0x45, 1, 2}, 1);
  ExactSource src(cut);
  EXPECT_TRUE(errors::Is(Decoder(src).DecodeBytes().second, ErrUnexpectedEnd));

  struct Failing final : io::Reader {
    std::pair<size_t, Error> Read(std::span<uint8_t>) override { return {0, kErrBroken}; }
  } failing;
  ExactSource fs(failing);
  EXPECT_TRUE(errors::Is(Decoder(fs).DecodeUint().second, kErrBroken));
  BufferedSource bs(failing);
  EXPECT_TRUE(errors::Is(Decoder(bs).DecodeUint().second, kErrBroken));

  // A reader that never delivers and never fails does not hang the decoder.
  struct Stalled final : io::Reader {
    std::pair<size_t, Error> Read(std::span<uint8_t>) override { return {0, Error()}; }
  } stalled;
  ExactSource ss(stalled);
  EXPECT_TRUE(Decoder(ss).DecodeUint().second);
  BufferedSource sb(stalled);
  EXPECT_TRUE(Decoder(sb).DecodeUint().second);
}

TEST(CborSource, BufferedSourceReadsAheadAndResetDropsIt) {
  Bytes first = {0x01, 0x02, 0x03};
  Bytes second = {0x0a};
  io::SpanReader r1(first), r2(second);
  BufferedSource src(r1);
  Decoder dec(src);
  EXPECT_EQ(dec.DecodeUint().first, 1u);
  EXPECT_EQ(r1.Remaining(), 0u);  // read ahead
  EXPECT_EQ(src.Buffered(), 2u);
  src.Reset(r2);
  EXPECT_EQ(src.Buffered(), 0u);
  EXPECT_EQ(dec.DecodeUint().first, 10u);  // not the 2 left from the first stream
  EXPECT_TRUE(errors::Is(dec.DecodeUint().second, ErrUnexpectedEnd));
}

TEST(CborSource, BufferedSourceAcrossBufferBoundaries) {
  // Items that straddle the 64 KiB buffer, and one larger than the buffer.
  Bytes in;
  VectorSink sink(in);
  Encoder enc(sink);
  const Bytes small(40000, 1), big(3 * BufferedSource::kBufferSize + 5, 2);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(enc.EncodeBytes(small));
  ASSERT_FALSE(enc.EncodeBytes(big));
  ASSERT_FALSE(enc.EncodeUint(77));
  Trickle r(in, 5000);
  BufferedSource src(r);
  Decoder dec(src);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*dec.DecodeBytes().first, small);
  EXPECT_EQ(*dec.DecodeBytes().first, big);
  EXPECT_EQ(dec.DecodeUint().first, 77u);
}

TEST(CborSource, FileAdapters) {
  char path[] = "/tmp/cbor_io_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  io::FileWriter w(fd);
  const Bytes data = {0x42, 9, 8, 0xBB};
  auto [n, err] = w.Write(data);
  EXPECT_EQ(n, 4u);
  EXPECT_FALSE(err);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  io::FileReader r(fd);
  ExactSource src(r);
  EXPECT_EQ(*Decoder(src).DecodeBytes().first, (Bytes{9, 8}));
  EXPECT_EQ(RawByte(r), 0xBB);
  uint8_t b;
  EXPECT_TRUE(errors::Is(r.Read(std::span<uint8_t>(&b, 1)).second, io::ErrEOF));
  close(fd);
  EXPECT_TRUE(r.Read(std::span<uint8_t>(&b, 1)).second);  // a closed descriptor fails
  EXPECT_FALSE(errors::Is(r.Read(std::span<uint8_t>(&b, 1)).second, io::ErrEOF));
}

}  // namespace
}  // namespace state::common::cbor
