// Arbitrary bytes as message, signature and key: every call must return a
// value or an error, never reach the library's fatal callbacks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secp256k1/secp256k1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace state::crypto::secp256k1;
  if (size < 2) return 0;
  // The first two bytes pick the split points of the rest.
  std::span<const uint8_t> in(data + 2, size - 2);
  size_t a = data[0] % (in.size() + 1);
  size_t b = a + data[1] % (in.size() - a + 1);
  auto msg = in.subspan(0, a), sig = in.subspan(a, b - a), key = in.subspan(b);

  auto [pub, err] = RecoverPubkey(msg, sig);
  if (!err && pub.size() != 65) __builtin_trap();
  VerifySignature(key, msg, sig);
  if (auto p = DecompressPubkey(key)) {
    if (CompressPubkey(p->X, p->Y).size() != 33) __builtin_trap();
  }
  auto [s, serr] = Sign(msg, key);
  if (!serr && s.size() != 65) __builtin_trap();
  if (key.size() <= 32) TheCurve().ScalarBaseMult(key);
  return 0;
}
