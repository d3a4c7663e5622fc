// Feeds arbitrary bytes to the G1 and G2 decoders, to G1 scalar
// multiplication and to the pairing check. Nothing may crash; a decoded point
// must lie on its curve and encode back to the input; the endomorphism-based
// multiplication must agree with plain double-and-add; pairings of multiples
// must cancel as bilinearity says.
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
  switch (data[0] % 6) {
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
    case 5: {
      // P and Q decoded from the input when that works, else multiples of
      // the generators; k from the rest. e(kP, Q) e(-P, kQ) = 1, and so is
      // e(kP, Q) e(-P, Q) exactly when kP = P or either side is trivial.
      size_t g1End = std::min<size_t>(in.size(), 64), g2End = std::min<size_t>(in.size(), 192);
      G1 p;
      if (p.Unmarshal(in).second) p.ScalarBaseMult(Scalar(in.first(g1End)));
      G2 q;
      if (q.Unmarshal(in.subspan(g1End)).second) q.ScalarBaseMult(Scalar(in.subspan(g1End)));
      BigInt k = Scalar(in.subspan(g2End));
      G1 kp, negP;
      kp.ScalarMult(p, k);
      negP.Neg(p);
      G2 kq;
      kq.ScalarMult(q, k);
      const G1 a[] = {kp, negP};
      const G2 b[] = {q, kq};
      Check(PairingCheck(a, b));
      const G2 same[] = {q, q};
      bool trivial = G1(kp).Marshal() == G1(p).Marshal() || p.p.IsInfinity() || q.p.IsInfinity();
      Check(PairingCheck(a, same) == trivial);
      break;
    }
  }
  return 0;
}
