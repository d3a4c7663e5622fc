// Feeds arbitrary bytes to the G1 and G2 decoders and to G1 scalar
// multiplication. Nothing may crash; a decoded point must lie on its curve and
// encode back to the input; the endomorphism-based multiplication must agree
// with plain double-and-add.
//
// Input: a selector byte, then the data. Random bytes almost never encode a
// point, so besides decoding the input as it stands, the target also decodes
// valid encodings (multiples of the generators) with input bytes mixed in,
// which reaches the curve and subgroup checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/bn256/bn256.h"

using namespace state::crypto::bn256;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

BigInt Scalar(std::span<const uint8_t> b) {
  return BigInt::FromBytes(b.first(std::min<size_t>(b.size(), 32)));
}

template <class G>
void Decode(std::span<const uint8_t> in) {
  G g;
  auto [rest, err] = g.Unmarshal(in);
  if (err) {
    Check(rest.empty());
    return;
  }
  auto out = g.Marshal();
  Check(rest.size() == in.size() - out.size());
  Check(std::equal(out.begin(), out.end(), in.begin()));
  Check(g.p.IsOnCurve());
}

// A valid encoding of k times the generator, with the mask XORed into it.
template <class G>
void DecodeNear(std::span<const uint8_t> k, std::span<const uint8_t> mask) {
  G g;
  g.ScalarBaseMult(Scalar(k));
  auto enc = g.Marshal();
  for (size_t i = 0; i < mask.size() && i < enc.size(); ++i) enc[i] ^= mask[i];
  Decode<G>(enc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      Decode<G1>(in);
      break;
    case 1:
      Decode<G2>(in);
      break;
    case 2:
      DecodeNear<G1>(in.first(std::min<size_t>(in.size(), 8)),
                     in.subspan(std::min<size_t>(in.size(), 8)));
      break;
    case 3:
      DecodeNear<G2>(in.first(std::min<size_t>(in.size(), 8)),
                     in.subspan(std::min<size_t>(in.size(), 8)));
      break;
    case 4: {
      // The point: decoded from the input when that works, else a multiple of
      // the generator; then the scalar from the rest.
      size_t split = std::min<size_t>(in.size(), 64);
      G1 a;
      if (a.Unmarshal(in).second) a.ScalarBaseMult(Scalar(in.first(split)));
      BigInt k = Scalar(in.subspan(split));
      G1 got;
      got.ScalarMult(a, k);
      curvePoint want;
      want.SetInfinity();
      for (size_t i = k.BitLen(); i-- > 0;) {
        want.Double(want);
        if (k.Bit(i)) want.Add(want, a.p);
      }
      G1 w;
      w.p = want;
      Check(got.Marshal() == w.Marshal());
      Check(got.p.IsOnCurve());
      break;
    }
  }
  return 0;
}
