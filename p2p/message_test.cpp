// Messages: their text, decoding a payload from a peer, and discarding one.
#include "p2p/message.h"

#include <gtest/gtest.h>

#include "rlp/rlp.h"

namespace state::p2p {
namespace {

struct Pair {
  uint64_t Number = 0;
  std::string Text;
  friend bool operator==(const Pair&, const Pair&) = default;
};
RLP_FIELDS(Pair, (Number), (Text))

// A payload over owned bytes.
class OwnedReader final : public rlp::Reader {
 public:
  explicit OwnedReader(std::vector<uint8_t> b) : b_(std::move(b)), r_(b_) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> out) override { return r_.Read(out); }
  size_t Len() const { return r_.Len(); }

 private:
  // Must stay declared before r_: members are built in this order, and r_ views the bytes that b_
  // has taken over.
  std::vector<uint8_t> b_;
  rlp::BytesReader r_;
};

// The size is passed apart from the payload, so a case can claim fewer bytes than the reader
// holds.
Msg MsgOf(uint64_t code, std::vector<uint8_t> payload, uint32_t size) {
  Msg m;
  m.Code = code;
  m.Size = size;
  m.Payload = std::make_shared<OwnedReader>(std::move(payload));
  return m;
}

std::vector<uint8_t> Encoded(const Pair& p) { return rlp::EncodeToBytes(p).first; }

TEST(Msg, Text) {
  EXPECT_EQ(MsgOf(3, {}, 17).String(), "msg #3 (17 bytes)");
  EXPECT_EQ((Cap{"eth", 63}.String()), "eth/63");
}

TEST(Msg, DecodeWrapsFailuresAsPeerErrors) {
  // Six bytes: the list header 0xc5, then 0x07 for the number, then 0x83 and the three letters.
  // One byte less is the "size 5" expected below.
  const std::vector<uint8_t> good = Encoded({7, "abc"});
  const uint32_t size = static_cast<uint32_t>(good.size());
  struct Case {
    const char* what;
    Msg msg;
    const char* wantPrefix;  // "" for success
  };
  // The code is printed in hexadecimal and the size in decimal, so code 16 shows as 10 and 255 as
  // ff.
  const Case cases[] = {
      {"a whole value", MsgOf(16, good, size), ""},
      {"a size shorter than the value", MsgOf(16, good, size - 1),
       "invalid message: (code 10) (size 5) rlp: "},
      {"a value of another form", MsgOf(255, {0x83, 'a', 'b', 'c'}, 4),
       "invalid message: (code ff) (size 4) rlp: expected input list"},
      {"no bytes", MsgOf(1, {}, 0), "invalid message: (code 1) (size 0) EOF"},
      {"no payload at all", Msg{}, "invalid message: (code 0) (size 0) EOF"},
  };
  for (const Case& c : cases) {
    Pair got;
    Error err = c.msg.Decode(&got);
    if (!*c.wantPrefix) {
      EXPECT_FALSE(err) << c.what << ": " << err.Message();
      EXPECT_EQ(got, (Pair{7, "abc"})) << c.what;
      continue;
    }
    EXPECT_TRUE(err.Message().starts_with(c.wantPrefix)) << c.what << ": " << err.Message();
    const peerError* pe = err.As<peerError>();
    ASSERT_NE(pe, nullptr) << c.what;
    EXPECT_EQ(pe->code, errInvalidMsg) << c.what;
  }
}

TEST(Msg, DiscardReadsThePayloadToItsEnd) {
  // More than the 4096 bytes Discard reads at a time, so a single read cannot empty it and the
  // loop has to go round.
  auto reader = std::make_shared<OwnedReader>(std::vector<uint8_t>(10000, 0x42));
  Msg m;
  m.Payload = reader;
  m.Discard();
  EXPECT_EQ(reader->Len(), 0u);
  Msg{}.Discard();  // nothing to read
}

class BrokenReader final : public rlp::Reader {
 public:
  // Gives an error other than the end-of-file one, which is the case where Discard ends the
  // process instead of returning.
  std::pair<size_t, Error> Read(std::span<uint8_t>) override {
    return {0, common::errors::New("read broke")};
  }
};

TEST(MsgDeathTest, DiscardStopsOnAReadFailure) {
  Msg m;
  m.Payload = std::make_shared<BrokenReader>();
  // The exit happens in a child process. The pattern fixes only the shape of the date and time,
  // since their values change from run to run.
  EXPECT_EXIT(m.Discard(), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} read broke\n$");
}

}  // namespace
}  // namespace state::p2p
