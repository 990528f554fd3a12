#pragma once
// Field elements of secp256k1 in five 52-bit limbs, for the fast paths.
//
// The ten-limb fieldVal stays the element of the curve object's own routines;
// this form serves the constant-time base-point multiplication and the
// verification, where the 128-bit products of 52-bit limbs save most of the
// work. Every operation runs the same steps for every value. Magnitudes work
// as for fieldVal: sums and negations grow them, products take inputs up to
// magnitude 8 and return magnitude 1.

#include <array>
#include <cstdint>
#include <span>

namespace varkel::qelkor {

class fieldVal;

namespace fast {

__extension__ typedef unsigned __int128 u128;

struct fe {
  static constexpr uint64_t kM52 = 0xFFFFFFFFFFFFFULL;
  static constexpr uint64_t kM48 = 0xFFFFFFFFFFFFULL;
  // Limbs of P.
  static constexpr uint64_t kP0 = 0xFFFFEFFFFFC2FULL;
  static constexpr uint64_t kP4 = 0x0FFFFFFFFFFFFULL;
  // 2^256 mod P, and the same times 2^4 for columns at 2^260.
  static constexpr uint64_t kR = 0x1000003D1ULL;
  static constexpr uint64_t kR4 = 0x1000003D10ULL;

  uint64_t n[5] = {0, 0, 0, 0, 0};

  static fe FromInt(uint64_t value) {
    fe r;
    r.n[0] = value;
    return r;
  }
  // 32 big-endian bytes, not reduced.
  void SetBytes(const uint8_t* b);
  // 32 big-endian bytes of a normalised value.
  void GetBytes(uint8_t* out) const;
  void FromField(const fieldVal& value);

  // Full reduction to the unique form below P.
  void Normalize();
  // Magnitude 1, not necessarily below P.
  void NormalizeWeak();

  void Add(const fe& a) {
    for (int i = 0; i < 5; ++i) n[i] += a.n[i];
  }
  void MulInt(uint64_t m) {
    for (auto& limb : n) limb *= m;
  }
  // (m + 1) * P - a, magnitude m + 1.
  void NegateOf(const fe& a, uint64_t m) {
    n[0] = (m + 1) * kP0 - a.n[0];
    n[1] = (m + 1) * kM52 - a.n[1];
    n[2] = (m + 1) * kM52 - a.n[2];
    n[3] = (m + 1) * kM52 - a.n[3];
    n[4] = (m + 1) * kP4 - a.n[4];
  }
  void Negate(uint64_t m) { NegateOf(*this, m); }

  void Mul(const fe& a, const fe& b);
  void Mul(const fe& b) { Mul(*this, b); }
  void Sqr(const fe& a);
  void Sqr() { Sqr(*this); }

  // a^(P - 2); zero stays zero.
  void Inverse(const fe& a);
  // a^((P + 1) / 4): a square root when a has one.
  void SqrtCandidate(const fe& a);

  // Mask tests on a normalised value.
  uint64_t IsZeroMask() const;
  bool IsZero() const { return (n[0] | n[1] | n[2] | n[3] | n[4]) == 0; }
  bool IsOdd() const { return (n[0] & 1) != 0; }
  bool Equals(const fe& other) const {
    return ((n[0] ^ other.n[0]) | (n[1] ^ other.n[1]) | (n[2] ^ other.n[2]) | (n[3] ^ other.n[3]) |
            (n[4] ^ other.n[4])) == 0;
  }
  // Zero modulo P, for any magnitude up to 32 (variable time).
  bool NormalizesToZero() const;

  // this = mask ? a : this.
  void CMov(const fe& a, uint64_t mask) {
    for (int i = 0; i < 5; ++i) n[i] = (n[i] & ~mask) | (a.n[i] & mask);
  }
};

// An affine point in 52-bit limbs; used for tables.
struct ge {
  fe x;
  fe y;
};

// A Jacobian point in 52-bit limbs; infinity has z = 0.
struct gej {
  fe x;
  fe y;
  fe z;
};

}  // namespace fast
}  // namespace varkel::qelkor
