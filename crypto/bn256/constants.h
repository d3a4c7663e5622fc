// The numbers of the alt_bn128 curve: its integer parameters, the limbs the
// field arithmetic works with, the Frobenius constants of the extension tower
// and the processor feature that picks the multiplication path.
//
// The integer parameters are built on first use and never destroyed; the
// other values are written once by Init() and only read afterwards, so any
// thread may read them once start-up is over.
#pragma once

#include "common/math/bigint.h"

namespace state::crypto::bn256 {

using common::math::BigInt;

struct gfP;
struct gfP2;

// Builds every constant of the package (field, tower, curves, lattice) and
// reads the processor's features. Idempotent and thread-safe; called once at
// start-up, and by tests before they use the package.
void Init();

// The BN parameter u, the field prime p and the group order n.
const BigInt& u();
const BigInt& P();
const BigInt& Order();

// Limbs, least significant first.
extern const gfP p2;  // p
extern const gfP np;  // -p^-1 mod 2^256, the full width (gfpMul needs its low limb)
extern gfP rN1;       // R^-1 mod p, R = 2^256
extern gfP r2;        // R^2 mod p
extern gfP r3;        // R^3 mod p

// Powers of xi = i + 9, in Montgomery form; the last three lie in F_p.
extern gfP2 xiToPMinus1Over6;         // xi^((p-1)/6)
extern gfP2 xiToPMinus1Over3;         // xi^((p-1)/3)
extern gfP2 xiToPMinus1Over2;         // xi^((p-1)/2)
extern gfP2 xiTo2PMinus2Over3;        // xi^((2p-2)/3)
extern gfP xiToPSquaredMinus1Over3;   // xi^((p^2-1)/3)
extern gfP xiTo2PSquaredMinus2Over3;  // xi^((2p^2-2)/3), a primitive cube root of unity
extern gfP xiToPSquaredMinus1Over6;   // xi^((p^2-1)/6)

// Whether gfpMul takes the BMI2 path; set by Init from the processor.
extern bool hasBMI2;

}  // namespace state::crypto::bn256
