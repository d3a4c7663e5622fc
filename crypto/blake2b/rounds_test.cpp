// The largest round count the precompile accepts, 2^32 - 1, on every
// implementation: tens of seconds each, so the four run on threads of their
// own, in a binary of their own, and only without sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "crypto/blake2b/blake2b.h"
#include "crypto/blake2b/implementation.h"

namespace state::crypto::blake2b {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(RoundsTest, LargestRoundCount) {
  if (kSanitized) GTEST_SKIP() << "too slow under the sanitizers";
  struct Run {
    Implementation impl;
    std::array<uint64_t, 8> h;
  };
  std::vector<Run> runs;
  for (Implementation impl : kImplementations) {
    if (Supported(impl)) {
      runs.push_back({impl, iv});
    } else {
      std::fprintf(stderr, "NOTE: this processor lacks %s; that form of f is untested here\n",
                   std::string(Name(impl)).c_str());
    }
  }
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    threads.emplace_back([&r] {
      // The EIP-152 state: the BLAKE2b-512 start, "abc", three bytes counted.
      r.h[0] ^= 0x01010040;
      std::array<uint64_t, 16> m{};
      m[0] = 0x636261;
      FunctionOf(r.impl)(r.h, m, 3, 0, ~uint64_t{0}, 0xffffffff);
    });
  }
  for (auto& t : threads) t.join();
  for (const Run& r : runs) {
    uint8_t b[64];
    for (size_t i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(r.h[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(common::Bytes2Hex(b),
              "fc59093aafa9ab43daae0e914c57635c5402d8e3d2130eb9b3cc181de7f0ecf9"
              "b22bf99a7815ce16419e200e01846e6b5df8cc7703041bbceb571de6631d2615")
        << Name(r.impl);
  }
}

}  // namespace
}  // namespace state::crypto::blake2b
