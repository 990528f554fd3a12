#pragma once
// Fast paths of the curve in 52-bit limbs: the constant-time multiplication
// of the base point used for keys and signatures, and the joint
// multiplication of the verification. The curve object's own routines stay
// the reference they are tested against; results agree for every input that
// reaches these paths.

#include <cstdint>

#include "crypto/qelkor/fe.hpp"
#include "crypto/qelkor/scalar.hpp"

namespace varkel::qelkor::fast {

// k * G for 32 big-endian bytes k (any value below 2^256, reduced mod N).
// No branch and no memory index depends on k. x and y are normalised; the
// result is the all-ones mask when k is 0 mod N (then x = y = 0).
uint64_t BaseMultCt(const uint8_t k[32], fe& x, fe& y);

// The same with the scalar already reduced.
uint64_t BaseMultCt(const scalar& k, fe& x, fe& y);

// Whether u1 * G + u2 * Q, Q = (qx, qy) on the curve with normalised
// coordinates, is a finite point whose x reduced mod N equals r (variable
// time: every input is public).
bool VerifyJoint(const scalar& u1, const scalar& u2, const fe& qx, const fe& qy, const scalar& r);

// k = k1 + k2 * lambda (mod N) with k1 and k2 of about 128 bits in size,
// each given as its magnitude and whether it is negative. The rounded
// quotients of the lattice reduction come from two precomputed fractions
// 2^384 * b / N, so no division is needed. Variable time.
struct LambdaSplit {
  scalar k1, k2;
  bool k1Negative = false, k2Negative = false;
};
LambdaSplit SplitLambda(const scalar& k);

// Jacobian helpers, variable time, all special cases handled.
void DoubleVar(const gej& a, gej& r);
void AddVar(const gej& a, const gej& b, gej& r);

}  // namespace varkel::qelkor::fast
