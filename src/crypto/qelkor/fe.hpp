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

namespace detail {

inline u128 W(uint64_t a, uint64_t b) { return static_cast<u128>(a) * b; }

// The product from its nine columns, taken in the order that keeps one
// accumulator live: the columns at 2^260 and above first become 52-bit
// digits, which fold down with 2^260 = kR4 (mod P) into the lower columns;
// what passes 2^256 at the top folds once more with kR. Magnitude 1.
struct Columns {
  u128 c[9];
};

__attribute__((always_inline)) inline void Reduce(const u128 (&c)[9], uint64_t* r) {
  constexpr uint64_t M52 = fe::kM52;
  u128 acc = c[5];
  uint64_t d5 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[6];
  uint64_t d6 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[7];
  uint64_t d7 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[8];
  uint64_t d8 = static_cast<uint64_t>(acc) & M52;
  uint64_t d9 = static_cast<uint64_t>(acc >> 52);
  acc = c[0] + W(d5, fe::kR4);
  uint64_t r0 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[1] + W(d6, fe::kR4);
  uint64_t r1 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[2] + W(d7, fe::kR4);
  uint64_t r2 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[3] + W(d8, fe::kR4);
  uint64_t r3 = static_cast<uint64_t>(acc) & M52;
  acc >>= 52;
  acc += c[4] + W(d9, fe::kR4);
  uint64_t r4 = static_cast<uint64_t>(acc) & fe::kM48;
  uint64_t t = static_cast<uint64_t>(acc >> 48);
  u128 low = static_cast<u128>(r0) + W(t, fe::kR);
  r0 = static_cast<uint64_t>(low) & M52;
  low = (low >> 52) + r1;
  r1 = static_cast<uint64_t>(low) & M52;
  r2 += static_cast<uint64_t>(low >> 52);
  r3 += r2 >> 52;
  r2 &= M52;
  r4 += r3 >> 52;
  r3 &= M52;
  r[0] = r0;
  r[1] = r1;
  r[2] = r2;
  r[3] = r3;
  r[4] = r4;
}

}  // namespace detail

inline void fe::Mul(const fe& a, const fe& b) {
  using detail::W;
  const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4];
  const uint64_t b0 = b.n[0], b1 = b.n[1], b2 = b.n[2], b3 = b.n[3], b4 = b.n[4];
  const u128 c[9] = {W(a0, b0),
                     W(a0, b1) + W(a1, b0),
                     W(a0, b2) + W(a1, b1) + W(a2, b0),
                     W(a0, b3) + W(a1, b2) + W(a2, b1) + W(a3, b0),
                     W(a0, b4) + W(a1, b3) + W(a2, b2) + W(a3, b1) + W(a4, b0),
                     W(a1, b4) + W(a2, b3) + W(a3, b2) + W(a4, b1),
                     W(a2, b4) + W(a3, b3) + W(a4, b2),
                     W(a3, b4) + W(a4, b3),
                     W(a4, b4)};
  detail::Reduce(c, n);
}

inline void fe::Sqr(const fe& a) {
  using detail::W;
  const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4];
  const uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2, d3 = a3 * 2;
  const u128 c[9] = {W(a0, a0),
                     W(d0, a1),
                     W(d0, a2) + W(a1, a1),
                     W(d0, a3) + W(d1, a2),
                     W(d0, a4) + W(d1, a3) + W(a2, a2),
                     W(d1, a4) + W(d2, a3),
                     W(d2, a4) + W(a3, a3),
                     W(d3, a4),
                     W(a4, a4)};
  detail::Reduce(c, n);
}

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
