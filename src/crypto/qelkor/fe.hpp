#pragma once
// Field elements of secp256k1 in five 52-bit limbs, for the fast paths.
//
// The ten-limb fieldVal stays the element of the curve object's own routines;
// this form serves the constant-time base-point multiplication and the
// verification, where the 128-bit products of 52-bit limbs save most of the
// work. Every operation runs the same steps for every value. Magnitudes work
// as for fieldVal: sums and negations grow them, products take inputs up to
// magnitude 16 and return magnitude 1.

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
  static fe FromBytes(const uint8_t (&b)[32]) {
    fe r;
    r.SetBytes(b);
    return r;
  }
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

}  // namespace detail

// The nine product columns p0 .. p8 are reduced on two accumulators that
// run side by side, so the multiplier is kept busy: d walks the columns 3 to
// 7, folding each column from 5 up onto column (k - 5) with 2^260 = R (mod
// P), and c walks the final digits 0 to 4. A value past 64 bits folds with
// R * 2^12 one column higher. What passes bit 256 in column 4 (tx) joins the
// fold of column 5. Inputs up to magnitude 16 (no column passes 2^116);
// result magnitude 1.
#define VARKEL_FE_REDUCE(p0, p1, p2, p3, p4, p5, p6, p7, p8, out)                   \
  do {                                                                            \
    constexpr uint64_t M = fe::kM52;                                              \
    constexpr uint64_t R = fe::kR4;                                               \
    u128 d = (p3);                                                                \
    u128 c = (p8);                                                                \
    d += detail::W(R, static_cast<uint64_t>(c));                                  \
    c >>= 64;                                                                     \
    uint64_t t3 = static_cast<uint64_t>(d) & M;                                   \
    d >>= 52;                                                                     \
    d += (p4);                                                                    \
    d += detail::W(R << 12, static_cast<uint64_t>(c));                            \
    uint64_t t4 = static_cast<uint64_t>(d) & M;                                   \
    d >>= 52;                                                                     \
    uint64_t tx = t4 >> 48;                                                       \
    t4 &= fe::kM48;                                                               \
    c = (p0);                                                                     \
    d += (p5);                                                                    \
    uint64_t u0 = static_cast<uint64_t>(d) & M;                                   \
    d >>= 52;                                                                     \
    u0 = (u0 << 4) | tx;                                                          \
    c += detail::W(u0, fe::kR);                                                   \
    (out)[0] = static_cast<uint64_t>(c) & M;                                      \
    c >>= 52;                                                                     \
    c += (p1);                                                                    \
    d += (p6);                                                                    \
    c += detail::W(static_cast<uint64_t>(d) & M, R);                              \
    d >>= 52;                                                                     \
    (out)[1] = static_cast<uint64_t>(c) & M;                                      \
    c >>= 52;                                                                     \
    c += (p2);                                                                    \
    d += (p7);                                                                    \
    c += detail::W(R, static_cast<uint64_t>(d));                                  \
    d >>= 64;                                                                     \
    (out)[2] = static_cast<uint64_t>(c) & M;                                      \
    c >>= 52;                                                                     \
    c += detail::W(R << 12, static_cast<uint64_t>(d));                            \
    c += t3;                                                                      \
    (out)[3] = static_cast<uint64_t>(c) & M;                                      \
    c >>= 52;                                                                     \
    c += t4;                                                                      \
    (out)[4] = static_cast<uint64_t>(c);                                          \
  } while (false)

__attribute__((always_inline)) inline void fe::Mul(const fe& a, const fe& b) {
  using detail::W;
  const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4];
  const uint64_t b0 = b.n[0], b1 = b.n[1], b2 = b.n[2], b3 = b.n[3], b4 = b.n[4];
  VARKEL_FE_REDUCE(W(a0, b0), W(a0, b1) + W(a1, b0), W(a0, b2) + W(a1, b1) + W(a2, b0),
                   W(a0, b3) + W(a1, b2) + W(a2, b1) + W(a3, b0),
                   W(a0, b4) + W(a1, b3) + W(a2, b2) + W(a3, b1) + W(a4, b0),
                   W(a1, b4) + W(a2, b3) + W(a3, b2) + W(a4, b1), W(a2, b4) + W(a3, b3) + W(a4, b2),
                   W(a3, b4) + W(a4, b3), W(a4, b4), n);
}

__attribute__((always_inline)) inline void fe::Sqr(const fe& a) {
  using detail::W;
  const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4];
  const uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2, d3 = a3 * 2;
  VARKEL_FE_REDUCE(W(a0, a0), W(d0, a1), W(d0, a2) + W(a1, a1), W(d0, a3) + W(d1, a2),
                   W(d0, a4) + W(d1, a3) + W(a2, a2), W(d1, a4) + W(d2, a3), W(d2, a4) + W(a3, a3),
                   W(d3, a4), W(a4, a4), n);
}

#undef VARKEL_FE_REDUCE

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
