/*
 * Checks that a later registration replaces an earlier one, that New builds a separate object on
 * each call, and that an identifier without a constructor or outside the list ends the process.
 * The registry is shared by the whole binary, so the first test registers only BLAKE2b-384 and
 * leaves BLAKE2b-512 empty for the death test.
 */
#include "crypto/hashes/hashes.h"

#include <gtest/gtest.h>

namespace state::crypto::hashes {
namespace {

// A stand-in whose Size tells which constructor built it.
template <size_t N>
class Fake final : public Hash {
 public:
  size_t Write(std::span<const uint8_t> p) override { return p.size(); }
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override { return b; }
  void Reset() override {}
  size_t Size() const override { return N; }
  size_t BlockSize() const override { return 1; }
};

template <size_t N>
std::unique_ptr<Hash> MakeFake() {
  return std::make_unique<Fake<N>>();
}

TEST(HashesTest, NewUsesTheLatestRegistration) {
  Register(Id::kBLAKE2b_384, MakeFake<1>);
  EXPECT_EQ(New(Id::kBLAKE2b_384)->Size(), 1u);
  Register(Id::kBLAKE2b_384, MakeFake<2>);
  auto a = New(Id::kBLAKE2b_384);
  auto b = New(Id::kBLAKE2b_384);
  EXPECT_EQ(a->Size(), 2u);
  EXPECT_NE(a.get(), b.get()) << "every New is a fresh computation";
}

TEST(HashesDeathTest, UnregisteredIdIsFatal) {
  // This binary never registers BLAKE2b-512.
  EXPECT_DEATH(New(Id::kBLAKE2b_512), "crypto: requested hash function BLAKE2b-512 is unavailable");
  // 7 fits the enum's uint8_t but not the three-entry table.
  EXPECT_DEATH(New(static_cast<Id>(7)), "crypto: hash function #7 does not exist");
}

}  // namespace
}  // namespace state::crypto::hashes
