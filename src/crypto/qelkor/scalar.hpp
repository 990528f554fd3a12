#pragma once
// Integers modulo the group order N in four 64-bit limbs, for the signing
// path: every operation runs the same steps for every value.

#include <cstdint>

namespace varkel::qelkor::fast {

struct scalar {
  // Little-endian limbs, value below N once reduced.
  uint64_t d[4] = {0, 0, 0, 0};

  // 32 big-endian bytes reduced modulo N (one subtraction suffices below
  // 2^256); `overflow` receives the mask of "the bytes were N or above".
  void SetBytes(const uint8_t* b, uint64_t* overflow = nullptr);
  void GetBytes(uint8_t* out) const;

  uint64_t IsZeroMask() const;
  // Mask of value > (N - 1) / 2.
  uint64_t IsHighMask() const;
  bool IsZero() const { return (d[0] | d[1] | d[2] | d[3]) == 0; }
  // Bits [i, i + count) with count at most 32, within the 256 bits.
  uint64_t Bits(int i, int count) const;

  static scalar Add(const scalar& a, const scalar& b);
  static scalar Mul(const scalar& a, const scalar& b);
  // round(a * b / 2^384), on the full 512-bit product (no reduction).
  static scalar MulShift384(const scalar& a, const scalar& b);
  // N - a for a non-zero a; zero stays zero.
  static scalar Negate(const scalar& a);
  // this = mask ? a : this.
  void CMov(const scalar& a, uint64_t mask) {
    for (int i = 0; i < 4; ++i) d[i] = (d[i] & ~mask) | (a.d[i] & mask);
  }
  void Wipe();
};

}  // namespace varkel::qelkor::fast
