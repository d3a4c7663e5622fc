/*
 * Checks the conversions between UUID bytes and text, and the making of random ids from scripted
 * bytes. A table runs each text through ParseUUID, and the refused ones through UUIDBytesOf as
 * well, which then has to give no bytes. Random ids are built from chosen source bytes, so their
 * exact text is known in advance, and a source that fails has to end the process.
 */
#include "accounts/keystore/uuid.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/keystore/keystore_testing.h"
#include "common/bytes.h"

namespace state::accounts::keystore {
namespace {

TEST(UUIDTest, Parse) {
  struct Case {
    std::string text;
    std::string want;  // 32 hex digits; "" for no UUID
  };
  // The row with an embedded NUL has the full 36 characters and so passes the length check; it is
  // uuid_parse that refuses it. The version digit 5 and the variant digit d in the accepted rows
  // show that those bits are not checked.
  const Case cases[] = {
      {"3198bc9c-6672-5ab3-d995-4942343ae5b6", "3198bc9c66725ab3d9954942343ae5b6"},
      {"3198BC9C-6672-5AB3-D995-4942343AE5B6", "3198bc9c66725ab3d9954942343ae5b6"},
      {"urn:uuid:3198bc9c-6672-5ab3-d995-4942343ae5b6", "3198bc9c66725ab3d9954942343ae5b6"},
      {"URN:UUID:3198bc9c-6672-5ab3-d995-4942343ae5b6", "3198bc9c66725ab3d9954942343ae5b6"},
      {"00000000-0000-0000-0000-000000000000", "00000000000000000000000000000000"},
      {"", ""},
      {"not a uuid", ""},
      {"3198bc9c66725ab3d9954942343ae5b6", ""},
      {"{3198bc9c-6672-5ab3-d995-4942343ae5b6}", ""},
      {"3198bc9c-6672-5ab3-d995-4942343ae5b", ""},
      {"3198bc9c-6672-5ab3-d995-4942343ae5b6a", ""},
      {"3198bc9c+6672-5ab3-d995-4942343ae5b6", ""},
      {"3198bc9g-6672-5ab3-d995-4942343ae5b6", ""},
      {std::string("3198bc9c-6672-5ab3-d995-4942343ae5b\0", 36), ""},
      {"urn:uuid:3198bc9c66725ab3d9954942343ae5b6", ""},
      {"uuid:3198bc9c-6672-5ab3-d995-4942343ae5b6", ""},
  };
  for (const Case& c : cases) {
    std::optional<UUID> id = ParseUUID(c.text);
    if (c.want.empty()) {
      EXPECT_FALSE(id) << c.text;
      EXPECT_TRUE(UUIDBytesOf(c.text).empty());
    } else {
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(common::Bytes2Hex(*id), c.want);
    }
  }
}

TEST(UUIDTest, RandomVersion4AndText) {
  // The fixture id's bytes with the version and variant bits set.
  UUID id = NewRandomUUID(testing::Scripted({common::FromHex("3198bc9c66725ab3d9954942343ae5b6")}));
  EXPECT_EQ(UUIDString(id), "3198bc9c-6672-4ab3-9995-4942343ae5b6");
  // All ones and all zeros show which bits are forced: ffff becomes 4fff and bfff, 0000 becomes
  // 4000 and 8000.
  UUID ones = NewRandomUUID(testing::Scripted({testing::Repeat(0xff, 16)}));
  EXPECT_EQ(UUIDString(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  UUID zeros = NewRandomUUID(testing::Scripted({testing::Repeat(0, 16)}));
  EXPECT_EQ(UUIDString(zeros), "00000000-0000-4000-8000-000000000000");

  EXPECT_EQ(UUIDTextOf(std::vector<uint8_t>(id.begin(), id.end())), UUIDString(id));
  EXPECT_EQ(UUIDTextOf(std::vector<uint8_t>(15, 1)), "");
  EXPECT_EQ(UUIDTextOf({}), "");
}

TEST(UUIDDeathTest, FailingSourceStopsTheProcess) {
  // The call runs in a child process, since the failure ends the process it happens in. The
  // message has to carry the source's own error at its end.
  EXPECT_EXIT(NewRandomUUID(testing::Failing("no entropy")), ::testing::ExitedWithCode(1),
              "reading from the system's cryptographic random source failed: no entropy");
}

}  // namespace
}  // namespace state::accounts::keystore
