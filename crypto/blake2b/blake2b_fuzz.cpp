// Fuzz target: the four forms of the compression function against each
// other on arbitrary states and round counts, the digest against libb2 for
// any size, key and split of the message (with a marshal round trip at the
// split), and arbitrary bytes as a serialised state.
#include <blake2.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "crypto/blake2b/blake2b.h"
#include "crypto/blake2b/implementation.h"

namespace b2 = state::crypto::blake2b;

namespace {

void CheckF(std::span<const uint8_t> in) {
  // h, m, c0, c1, flag and a round count below 1024, zero-padded.
  uint8_t raw[8 * (8 + 16 + 3) + 2] = {};
  std::memcpy(raw, in.data(), std::min(in.size(), sizeof raw));
  std::array<uint64_t, 8> h;
  std::array<uint64_t, 16> m;
  uint64_t c[3];
  std::memcpy(h.data(), raw, 64);
  std::memcpy(m.data(), raw + 64, 128);
  std::memcpy(c, raw + 192, 24);
  const uint64_t rounds = (raw[216] | raw[217] << 8) & 1023;
  std::array<uint64_t, 8> want = h;
  b2::fGeneric(want, m, c[0], c[1], c[2], rounds);
  for (auto impl :
       {b2::Implementation::kSSE4, b2::Implementation::kAVX, b2::Implementation::kAVX2}) {
    if (!b2::Supported(impl)) continue;
    b2::ForceImplementation(impl);
    std::array<uint64_t, 8> got = h;
    b2::f(got, m, c[0], c[1], c[2], rounds);
    if (got != want) std::abort();
  }
}

void CheckDigest(std::span<const uint8_t> in) {
  if (in.size() < 3) return;
  const size_t size = 1 + in[0] % 64;
  const size_t keyLen = std::min<size_t>(in[1] % 65, in.size() - 3);
  const size_t step = 1 + in[2];
  const auto key = in.subspan(3, keyLen);
  const auto msg = in.subspan(3 + keyLen);
  uint8_t want[64];
  if (::blake2b(want, msg.data(), key.empty() ? nullptr : key.data(), size, msg.size(),
                key.size()) != 0) {
    std::abort();
  }
  auto [d, err] = b2::newDigest(static_cast<int>(size), key);
  if (err) std::abort();
  for (size_t i = 0; i < msg.size(); i += step)
    d->Write(msg.subspan(i, std::min(step, msg.size() - i)));
  std::vector<uint8_t> got = d->Sum({});
  if (got.size() != size || std::memcmp(got.data(), want, size) != 0) std::abort();

  if (!key.empty()) return;
  // Stop halfway, carry the state over to a fresh digest, finish there.
  auto [a, err2] = b2::newDigest(static_cast<int>(size), {});
  const size_t half = msg.size() / 2;
  a->Write(msg.first(half));
  auto [state, err3] = a->MarshalBinary();
  auto [b, err4] = b2::newDigest(64, {});
  if (err2 || err3 || err4 || b->UnmarshalBinary(state)) std::abort();
  b->Write(msg.subspan(half));
  if (b->Sum({}) != got) std::abort();
}

void CheckUnmarshal(std::span<const uint8_t> in) {
  // Whatever a serialised state holds, an accepted one must be safe to use.
  auto [d, err] = b2::newDigest(32, {});
  std::vector<uint8_t> state(in.begin(), in.end());
  if (state.size() >= 3) std::memcpy(state.data(), "b2b", 3);
  if (state.size() > b2::marshaledSize) state.resize(b2::marshaledSize);
  if (d->UnmarshalBinary(state)) return;
  d->Write(in);
  std::vector<uint8_t> out = d->Sum({});
  if (out.size() != d->Size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (b2::Init(), true);
  (void)init;
  const std::span<const uint8_t> in(data, size);
  CheckF(in);
  CheckDigest(in);
  CheckUnmarshal(in);
  b2::Init();
  return 0;
}
