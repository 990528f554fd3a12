/*
 * Does arithmetic modulo the secp256k1 group order N on four 64-bit limbs, least significant
 * first, choosing between results with masks so that no branch depends on a limb. SetBytes, Add
 * and Mul all finish in ReduceOnce, which subtracts N at most once, so each has to hand it a value
 * below 2N. The other operations count on operands already below N.
 */
#include "crypto/qelkor/scalar.hpp"

#include <openssl/crypto.h>

#include "crypto/qelkor/ct.hpp"
#include "crypto/qelkor/fe.hpp"

namespace varkel::qelkor::fast {

namespace {

constexpr uint64_t kN[4] = {0xBFD25E8CD0364141ULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL,
                            0xFFFFFFFFFFFFFFFFULL};
// 2^256 - N.
constexpr uint64_t kNC[3] = {0x402DA1732FC9BEBFULL, 0x4551231950B75FC4ULL, 1};
// (N - 1) / 2.
constexpr uint64_t kHalf[4] = {0xDFE92F46681B20A0ULL, 0x5D576E7357A4501DULL, 0xFFFFFFFFFFFFFFFFULL,
                               0x7FFFFFFFFFFFFFFFULL};

// r = a + (2^256 - N) and the carry out: the carry is 1 exactly when a >= N,
// and then r is a - N.
uint64_t AddNC(const uint64_t a[4], uint64_t r[4]) {
  u128 t = static_cast<u128>(a[0]) + kNC[0];
  r[0] = static_cast<uint64_t>(t);
  t = (t >> 64) + a[1] + kNC[1];
  r[1] = static_cast<uint64_t>(t);
  t = (t >> 64) + a[2] + kNC[2];
  r[2] = static_cast<uint64_t>(t);
  t = (t >> 64) + a[3];
  r[3] = static_cast<uint64_t>(t);
  return static_cast<uint64_t>(t >> 64);
}

// Takes a below 2N given as four limbs and an extra top bit.
// Returns all ones when N was subtracted.
uint64_t ReduceOnce(uint64_t a[4], uint64_t top, scalar& out) {
  uint64_t t[4];
  uint64_t carry = AddNC(a, t);
  // Either bit means the value reached N: carry when the four limbs alone do, top when the sum
  // passed 2^256. For a = N + 5, t is 5 and the carry 1, so t is taken.
  uint64_t mask = ct::BitMask((carry | top) & 1);
  for (int i = 0; i < 4; ++i) out.d[i] = (a[i] & ~mask) | (t[i] & mask);
  OPENSSL_cleanse(t, sizeof t);
  return mask;
}

// The full 512-bit product.
void Product(const scalar& a, const scalar& b, uint64_t p[8]) {
  for (int i = 0; i < 8; ++i) p[i] = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      // Cannot overflow: (2^64 - 1)^2 plus two more limbs is at most 2^128 - 1.
      u128 t = static_cast<u128>(a.d[i]) * b.d[j] + p[i + j] + carry;
      p[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    p[i + 4] = carry;
  }
}

}  // namespace

void scalar::SetBytes(const uint8_t* b, uint64_t* overflow) {
  uint64_t a[4];
  for (int i = 0; i < 4; ++i) {
    uint64_t limb = 0;
    for (int j = 0; j < 8; ++j) limb = (limb << 8) | b[(3 - i) * 8 + j];
    a[i] = limb;
  }
  // Any 32 bytes are below 2^256, hence below 2N, so one subtraction suffices.
  uint64_t mask = ReduceOnce(a, 0, *this);
  if (overflow != nullptr) *overflow = mask;
  OPENSSL_cleanse(a, sizeof a);
}

void scalar::GetBytes(uint8_t* out) const {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = static_cast<uint8_t>(d[i] >> (56 - 8 * j));
  }
}

uint64_t scalar::IsZeroMask() const { return ct::IsZeroMask(d[0] | d[1] | d[2] | d[3]); }

uint64_t scalar::IsHighMask() const {
  // Borrow of half - a.
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    // A negative difference wraps, which sets bit 64. The last borrow is 1 only above (N - 1) / 2,
    // so that value itself counts as low.
    u128 t = static_cast<u128>(kHalf[i]) - d[i] - borrow;
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  return ct::BitMask(borrow);
}

uint64_t scalar::Bits(int i, int count) const {
  int limb = i >> 6;
  int shift = i & 63;
  uint64_t v = d[limb] >> shift;
  // The window may straddle two limbs: Bits(62, 5) takes two bits from limb 0 and three from limb
  // 1. With count from 1 to 63, a shift of 0 never gets here, which would otherwise shift by 64.
  if (shift + count > 64 && limb < 3) v |= d[limb + 1] << (64 - shift);
  return v & ((uint64_t{1} << count) - 1);
}

scalar scalar::Add(const scalar& a, const scalar& b) {
  uint64_t s[4];
  u128 t = 0;
  for (int i = 0; i < 4; ++i) {
    t += static_cast<u128>(a.d[i]) + b.d[i];
    s[i] = static_cast<uint64_t>(t);
    t >>= 64;
  }
  scalar r;
  ReduceOnce(s, static_cast<uint64_t>(t), r);
  OPENSSL_cleanse(s, sizeof s);
  return r;
}

scalar scalar::Mul(const scalar& a, const scalar& b) {
  uint64_t p[8];
  Product(a, b, p);
  // Three folds of the top half with 2^256 = 2^256 - N (mod N) bring the
  // 512 bits below 2^256 + 2^134.
  for (int round = 0; round < 3; ++round) {
    uint64_t acc[8] = {p[0], p[1], p[2], p[3], 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      uint64_t carry = 0;
      for (int j = 0; j < 3; ++j) {
        u128 t = static_cast<u128>(p[4 + i]) * kNC[j] + acc[i + j] + carry;
        acc[i + j] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
      // Runs to the top limb even when the carry is already zero, keeping the work independent of
      // the operands.
      for (int k = i + 3; k < 8; ++k) {
        u128 t = static_cast<u128>(acc[k]) + carry;
        acc[k] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
      }
    }
    for (int k = 0; k < 8; ++k) p[k] = acc[k];
    OPENSSL_cleanse(acc, sizeof acc);
  }
  scalar r;
  // After the folds p[4] is 0 or 1 and the limbs above it are zero.
  ReduceOnce(p, p[4], r);
  OPENSSL_cleanse(p, sizeof p);
  return r;
}

scalar scalar::MulShift384(const scalar& a, const scalar& b) {
  uint64_t p[8];
  Product(a, b, p);
  scalar r;
  // Bit 383 rounds the quotient to nearest: a product of 3 * 2^383 has p[6] = 1 and that bit set,
  // giving 2.
  u128 t = static_cast<u128>(p[6]) + (p[5] >> 63);
  r.d[0] = static_cast<uint64_t>(t);
  r.d[1] = p[7] + static_cast<uint64_t>(t >> 64);
  return r;
}

scalar scalar::Negate(const scalar& a) {
  scalar r;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = static_cast<u128>(kN[i]) - a.d[i] - borrow;
    r.d[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  // For a = 0 the subtraction leaves N itself, which is out of range, so the mask turns it into 0.
  uint64_t keep = ~a.IsZeroMask();
  for (auto& limb : r.d) limb &= keep;
  return r;
}

void scalar::Wipe() { OPENSSL_cleanse(d, sizeof d); }

}  // namespace varkel::qelkor::fast
