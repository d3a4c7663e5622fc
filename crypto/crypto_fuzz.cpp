// Arbitrary bytes as secrets, hex keys and public keys: every conversion must
// return a key or an error, and never end the process.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace state::crypto;
  std::span<const uint8_t> in(data, size);

  auto loose = ToECDSAUnsafe(in);
  if (loose) {
    // A key from any input round-trips through its 32-byte form.
    auto [strict, err] = ToECDSA(*FromECDSA(&*loose));
    if (err || strict.D != loose->D) __builtin_trap();
  }
  ToECDSA(in);
  HexToECDSA(std::string_view(reinterpret_cast<const char*>(data), size));
  auto [pub, err] = UnmarshalPubkey(in);
  if (!err && CompressPubkey(pub).size() != 33) __builtin_trap();
  auto [dpub, derr] = DecompressPubkey(in);
  if (!derr && PubkeyToAddress(dpub).size() != 20) __builtin_trap();
  return 0;
}
