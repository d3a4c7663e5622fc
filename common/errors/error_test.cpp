/*
 * Checks that errors compare by record rather than by text, that formatted errors keep their cause
 * reachable, and that lookups follow the chain. The two fixed errors share one text, so a
 * comparison by text would fail the tests. SizeError supplies a record kind with a field for As to
 * find.
 */
#include "common/errors/error.h"

#include <gtest/gtest.h>

namespace state::common::errors {
namespace {

inline constexpr FixedError kErrA{"same text"};
inline constexpr FixedError kErrB{"same text"};

struct SizeError final : ErrorInfo {
  explicit SizeError(int n) : n(n) {}
  std::string Message() const override { return fmt::format("size {}", n); }
  int n;
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Message(), "");
  EXPECT_EQ(fmt::format("{}", e), "<nil>");
}

TEST(Error, FixedErrorsCompareByIdentityNotText) {
  Error a = kErrA, a2 = kErrA, b = kErrB;
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.Message(), b.Message());
  EXPECT_FALSE(New("same text") == a);
}

TEST(Error, ErrorfWrapsFirstErrorArgument) {
  Error inner = kErrA;
  // The 7 is not an Error, so it is only formatted; inner becomes the cause.
  Error outer = Errorf("read {}: {}", 7, inner);
  EXPECT_EQ(outer.Message(), "read 7: same text");
  EXPECT_TRUE(Is(outer, kErrA));
  EXPECT_FALSE(Is(outer, kErrB));
  EXPECT_EQ(outer.Unwrap(), inner);

  Error twice = Errorf("top: {}", outer);
  EXPECT_TRUE(Is(twice, kErrA));
  // Is finds kErrA two links down, while == sees just the outermost record.
  EXPECT_FALSE(twice == kErrA);
}

TEST(Error, IsOfEmptyTargetMeansSuccess) {
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(kErrA, Error()));
}

TEST(Error, AsFindsKindAlongChain) {
  Error sized = Error::Make<SizeError>(3);
  Error outer = Wrap(sized, "outer");
  const SizeError* s = outer.As<SizeError>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n, 3);
  EXPECT_EQ(Error(kErrA).As<SizeError>(), nullptr);
}

}  // namespace
}  // namespace state::common::errors
