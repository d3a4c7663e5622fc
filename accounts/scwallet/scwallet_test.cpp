/*
 * Runs the start-up step and compares the digest, as hex, with the known SHA-256 of 32 zero bytes.
 */
#include "accounts/scwallet/scwallet.h"

#include <gtest/gtest.h>

#include "common/bytes.h"

namespace state::accounts::scwallet {
namespace {

TEST(ScwalletTest, DerivationSignatureHashIsSHA256OfZeroHash) {
  Init();
  EXPECT_EQ(common::Bytes2Hex(DerivationSignatureHash()),
            "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

}  // namespace
}  // namespace state::accounts::scwallet
