// Tracer names and the map that start-up fills.
#include "eth/tracers/tracers.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>

#include "eth/tracers/internal/tracers/assets.h"

namespace state::eth::tracers {
namespace {

TEST(Camel, CapitalisesEveryPieceAfterTheFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"a_b_c", "aBC"},
      {"noop_tracer", "noopTracer"},
      {"call_tracer", "callTracer"},
      {"4byte_tracer", "4byteTracer"},  // a digit has no upper case
      {"plain", "plain"},
      {"", ""},
      {"Already_Upper", "AlreadyUpper"},
  };
  // "Already_Upper" shows that capitals already present are kept, and the empty text that a
  // missing first character is never touched.
  for (const auto& [in, want] : cases) EXPECT_EQ(camel(in), want) << in;
}

TEST(All, HoldsTheNineScriptsUnderTheirTracerNames) {
  internal::tracers::Init();
  Init();
  Init();  // a second start-up changes nothing
  // The names are written out rather than built with camel, so a mistake in the conversion cannot
  // hide by appearing on both sides.
  const std::pair<const char*, internal::tracers::AssetFunc> want[] = {
      {"4byteTracer", internal::tracers::_4byte_tracerJs},
      {"bigramTracer", internal::tracers::bigram_tracerJs},
      {"callTracer", internal::tracers::call_tracerJs},
      {"evmdisTracer", internal::tracers::evmdis_tracerJs},
      {"noopTracer", internal::tracers::noop_tracerJs},
      {"opcountTracer", internal::tracers::opcount_tracerJs},
      {"prestateTracer", internal::tracers::prestate_tracerJs},
      {"trigramTracer", internal::tracers::trigram_tracerJs},
      {"unigramTracer", internal::tracers::unigram_tracerJs},
  };
  // With the sizes equal, finding each expected name below also proves that the map holds no
  // others.
  ASSERT_EQ(all().size(), std::size(want));
  for (const auto& [name, func] : want) {
    auto it = all().find(name);
    // The iterator is dereferenced below, so a missing name must end the test here.
    ASSERT_NE(it, all().end()) << name;
    auto [a, err] = func();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(it->second, std::string(a.bytes.begin(), a.bytes.end())) << name;
    std::array<uint8_t, 32> digest;
    // Hashing the stored text ties the map's copy to the digest kept with the asset, a check that
    // does not depend on the bytes func returned.
    SHA256(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size(), digest.data());
    EXPECT_EQ(digest, a.digest) << name;
  }
}

}  // namespace
}  // namespace state::eth::tracers
