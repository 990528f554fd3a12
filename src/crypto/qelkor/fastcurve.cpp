#include "crypto/qelkor/fastcurve.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crypto/qelkor/ct.hpp"

namespace varkel::qelkor::fast {

namespace {

// Magnitudes are noted at the right. Points leave the doubling with x up to
// magnitude 11 and y up to 10, the mixed addition with 7 and 3, and table
// entries are 1 or 2 (a negated y); products take all of these, and the
// additions negate with the largest bounds, so no coordinate needs an extra
// reduction on the way.
constexpr uint64_t kMaxX = 11;
constexpr uint64_t kMaxY = 10;

// 2a, no special cases: a must be finite with y != 0.
void DoubleCt(const gej& a, gej& r) {
  fe t, s, m, x3, y3, z3, u;
  z3.Mul(a.y, a.z);
  z3.MulInt(2);                    // 2
  t.Sqr(a.y);                      // y^2
  s.Mul(a.x, t);
  s.MulInt(4);                     // 4: 4xy^2
  m.Sqr(a.x);
  m.MulInt(3);                     // 3: 3x^2
  x3.Sqr(m);
  u.NegateOf(s, 4);
  u.MulInt(2);                     // 10
  x3.Add(u);                       // 11
  y3.NegateOf(x3, 11);
  y3.Add(s);                       // 16
  y3.Mul(m);
  t.Sqr();
  t.MulInt(8);                     // 8: 8y^4
  u.NegateOf(t, 8);                // 9
  y3.Add(u);                       // 10
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// The first half of a + b for affine b: h = u2 - x1 and rr = s2 - y1 on
// a's footing; h is zero exactly when a and b share
// their x, and then rr is zero exactly when they are equal.
inline void AddGePrep(const gej& a, const ge& b, fe& h, fe& rr) {
  fe zz, u2, s2;
  zz.Sqr(a.z);
  u2.Mul(b.x, zz);
  s2.Mul(b.y, a.z);
  s2.Mul(zz);
  h.NegateOf(a.x, kMaxX);
  h.Add(u2);                       // 13
  rr.NegateOf(a.y, kMaxY);
  rr.Add(s2);                      // 12
}

// The rest of it, for a finite and a != +-b; r may alias a.
inline void AddGeFinish(const gej& a, const fe& h, const fe& rr, gej& r) {
  fe hh, hhh, v, x3, y3, z3, t;
  hh.Sqr(h);
  hhh.Mul(h, hh);
  v.Mul(a.x, hh);
  x3.Sqr(rr);
  t.NegateOf(hhh, 1);
  x3.Add(t);                       // 3
  t.NegateOf(v, 1);
  t.MulInt(2);                     // 4
  x3.Add(t);                       // 7
  y3.NegateOf(x3, 7);
  y3.Add(v);                       // 9
  y3.Mul(rr);
  t.Mul(a.y, hhh);
  t.Negate(1);                     // 2
  y3.Add(t);                       // 3
  z3.Mul(a.z, h);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

// a + b for affine b, no special cases: a finite, a != +-b. Also returns h,
// which is zero exactly when a and b share their x.
void AddGeCt(const gej& a, const ge& b, gej& r, fe& h) {
  fe rr;
  AddGePrep(a, b, h, rr);
  AddGeFinish(a, h, rr, r);
}

// The comb table: entry [i][j] = (2j + 1) * 64^i * G, affine, for the
// signed odd digits of a 6-bit window.
constexpr int kCombWindows = 43;
constexpr int kCombEntries = 32;

struct CombTable {
  ge t[kCombWindows][kCombEntries];
};

const fe& GX() {
  static const uint8_t gxBytes[32] = {0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62,
                               0x95, 0xCE, 0x87, 0x0B, 0x07, 0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE,
                               0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
  static const fe gx = fe::FromBytes(gxBytes);
  return gx;
}

const fe& GY() {
  static const uint8_t gyBytes[32] = {0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB,
                               0xFC, 0x0E, 0x11, 0x08, 0xA8, 0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85,
                               0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10, 0xD4, 0xB8};
  static const fe gy = fe::FromBytes(gyBytes);
  return gy;
}

// Brings points to affine with one inversion (Montgomery's trick); none of
// them may be infinity.
void BatchToAffine(const std::vector<gej>& in, ge* out) {
  std::vector<fe> prefix(in.size());
  fe acc = fe::FromInt(1);
  for (size_t i = 0; i < in.size(); ++i) {
    prefix[i] = acc;
    acc.Mul(in[i].z);
  }
  fe inv;
  inv.Inverse(acc);
  for (size_t i = in.size(); i-- > 0;) {
    fe zInv, zInv2;
    zInv.Mul(inv, prefix[i]);
    inv.Mul(in[i].z);
    zInv2.Sqr(zInv);
    out[i].x.Mul(in[i].x, zInv2);
    out[i].x.Normalize();
    out[i].y.Mul(in[i].y, zInv2);
    out[i].y.Mul(zInv);
    out[i].y.Normalize();
  }
}

// base, 3 base, 5 base, ... (count of them), for the tables.
void AppendOddMultiples(const gej& base, int count, std::vector<gej>& points) {
  gej twice;
  DoubleVar(base, twice);
  gej p = base;
  for (int j = 0; j < count; ++j) {
    points.push_back(p);
    AddVar(p, twice, p);
  }
}

const CombTable& Comb() {
  static const CombTable* table = [] {
    auto* made = new CombTable();
    std::vector<gej> points;
    points.reserve(kCombWindows * kCombEntries);
    gej base{GX(), GY(), fe::FromInt(1)};
    for (int i = 0; i < kCombWindows; ++i) {
      AppendOddMultiples(base, kCombEntries, points);
      for (int d = 0; d < 6; ++d) DoubleVar(base, base);
    }
    BatchToAffine(points, &made->t[0][0]);
    return made;
  }();
  return *table;
}

// Reads entry |digit| of a window through masks and negates y for a
// negative digit; digit is odd, within +-63. Every entry is read; all but
// the wanted one are masked to zero and the results ORed together.
void SelectCt(int window, int64_t digit, ge& out) {
  static_assert(sizeof(ge) == 10 * sizeof(uint64_t), "entries are ten packed limbs");
  const CombTable& table = Comb();
  uint64_t sign = static_cast<uint64_t>(digit >> 63);  // all ones when negative
  uint64_t magnitude = (static_cast<uint64_t>(digit) ^ sign) - sign;
  uint64_t index = (magnitude - 1) >> 1;
  const ge* entries = table.t[window];
#if defined(__SSE2__)
  __m128i acc[5];
  for (auto& a : acc) a = _mm_setzero_si128();
  for (int j = 0; j < kCombEntries; ++j) {
    __m128i mask = _mm_set1_epi64x(static_cast<long long>(ct::IsZeroMask(static_cast<uint64_t>(j) ^ index)));
    const auto* limbs = reinterpret_cast<const __m128i*>(&entries[j]);
    for (int l = 0; l < 5; ++l) acc[l] = _mm_or_si128(acc[l], _mm_and_si128(mask, _mm_loadu_si128(limbs + l)));
  }
  auto* dest = reinterpret_cast<__m128i*>(&out);
  for (int l = 0; l < 5; ++l) _mm_storeu_si128(dest + l, acc[l]);
  OPENSSL_cleanse(acc, sizeof acc);
#else
  uint64_t acc[10] = {};
  for (int j = 0; j < kCombEntries; ++j) {
    uint64_t mask = ct::IsZeroMask(static_cast<uint64_t>(j) ^ index);
    const auto* limbs = reinterpret_cast<const uint64_t*>(&entries[j]);
    for (int l = 0; l < 10; ++l) acc[l] |= limbs[l] & mask;
  }
  std::memcpy(&out, acc, sizeof acc);
  OPENSSL_cleanse(acc, sizeof acc);
#endif
  fe negated;
  negated.NegateOf(out.y, 1);
  out.y.CMov(negated, sign);
}

// Odd multiples 1, 3, ..., 2^(w-1) - 1 of G and of 2^128 G for the
// verification's wNAF digits of u1's two halves.
constexpr int kGWindow = 13;
constexpr int kGEntries = 1 << (kGWindow - 2);

struct GTables {
  ge g[kGEntries];
  ge g128[kGEntries];
};

const GTables& GMultiples() {
  static const GTables* tables = [] {
    auto* made = new GTables();
    std::vector<gej> points;
    points.reserve(2 * kGEntries);
    gej base{GX(), GY(), fe::FromInt(1)};
    for (int half = 0; half < 2; ++half) {
      if (half == 1) {
        base = gej{GX(), GY(), fe::FromInt(1)};
        for (int i = 0; i < 128; ++i) DoubleVar(base, base);
      }
      AppendOddMultiples(base, kGEntries, points);
    }
    BatchToAffine(points, &made->g[0]);
    return made;
  }();
  return *tables;
}

// Width-w NAF of a value below 2^256: digits odd within +-(2^(w-1) - 1) or
// zero, no two non-zero within w positions. Returns the number of digits;
// every later entry of digits is zero. A carry out of the top bit gives one
// digit above it, so the string may run up to w positions past bit 255.
constexpr int kWnafDigits = 256 + 16;

int Wnaf(const scalar& value, int w, int digits[kWnafDigits]) {
  std::memset(digits, 0, kWnafDigits * sizeof(int));
  const uint64_t limbs[8] = {value.d[0], value.d[1], value.d[2], value.d[3], 0, 0, 0, 0};
  // The 64 bits from bit i on.
  auto bitsFrom = [&](int i) -> uint64_t {
    int limb = i >> 6;
    int shift = i & 63;
    uint64_t v = limbs[limb] >> shift;
    if (shift != 0) v |= limbs[limb + 1] << (64 - shift);
    return v;
  };
  int top = 256;
  while (top > 0 && ((limbs[(top - 1) >> 6] >> ((top - 1) & 63)) & 1) == 0) --top;
  const uint64_t windowMask = (uint64_t{1} << w) - 1;
  int carry = 0;
  int last = -1;
  int bit = 0;
  while (bit < top || carry != 0) {
    // Skip to the next bit that differs from the carry: ones under a
    // carry, zeros without one, are no digit.
    uint64_t look = bitsFrom(bit) ^ (carry != 0 ? ~uint64_t{0} : 0);
    if (look == 0) {
      bit += 64;
      continue;
    }
    bit += __builtin_ctzll(look);
    if (bit >= top && carry == 0) break;
    int word = static_cast<int>(bitsFrom(bit) & windowMask) + carry;
    carry = (word >> (w - 1)) & 1;
    word -= carry << w;
    digits[bit] = word;
    last = bit;
    bit += w;
  }
  return last + 1;
}

}  // namespace

}  // namespace varkel::qelkor::fast

namespace varkel::qelkor::ct {

void BurnStack() {
  // Deeper than the frames of the signing path, OpenSSL's digests included.
  uint8_t scratch[16384];
  OPENSSL_cleanse(scratch, sizeof scratch);
}

}  // namespace varkel::qelkor::ct

namespace varkel::qelkor::fast {

uint64_t BaseMultCt(const uint8_t k[32], fe& x, fe& y) {
  uint64_t infinity = ct::Isolated([&] {
    scalar s;
    s.SetBytes(k);
    uint64_t r = BaseMultCt(s, x, y);
    s.Wipe();
    return r;
  });
  ct::BurnStack();
  return infinity;
}

uint64_t BaseMultCt(const scalar& kIn, fe& x, fe& y) {
  // An odd scalar has a signed odd digit in every 6-bit window, so no
  // window adds nothing; an even k is replaced by N - k and the result
  // negated, zero by one and the result dropped.
  scalar k = kIn;
  uint64_t zero = k.IsZeroMask();
  scalar one;
  one.d[0] = 1;
  k.CMov(one, zero);
  uint64_t even = ct::BitMask((k.d[0] & 1) ^ 1);
  scalar negated = scalar::Negate(k);
  k.CMov(negated, even);
  negated.Wipe();

  // Digit i is (bits 6i .. 6i + 6 of k with bit 6i set) - 64; the last one
  // is the top four bits with bit 252 set. Sum of digit_i * 64^i = k.
  ge entry;
  gej acc;
  fe h;
  SelectCt(0, static_cast<int64_t>(k.Bits(0, 7) | 1) - 64, entry);
  acc.x = entry.x;
  acc.y = entry.y;
  acc.z = fe::FromInt(1);
  // The lower windows add up to less than 64^i in size, so no step meets
  // infinity or a doubling before the last.
  for (int i = 1; i < kCombWindows - 1; ++i) {
    SelectCt(i, static_cast<int64_t>(k.Bits(6 * i, 7) | 1) - 64, entry);
    AddGeCt(acc, entry, acc, h);
  }
  // The last step may be a doubling (the sum so far can equal the last
  // term mod N); both are computed and the right one kept.
  SelectCt(kCombWindows - 1, static_cast<int64_t>(k.Bits(252, 4) | 1), entry);
  gej sum, twice;
  AddGeCt(acc, entry, sum, h);
  gej entryJ{entry.x, entry.y, fe::FromInt(1)};
  DoubleCt(entryJ, twice);
  h.Normalize();
  uint64_t doubling = h.IsZeroMask();
  sum.x.CMov(twice.x, doubling);
  sum.y.CMov(twice.y, doubling);
  sum.z.CMov(twice.z, doubling);

  fe zInv, zInv2;
  zInv.Inverse(sum.z);
  zInv2.Sqr(zInv);
  x.Mul(sum.x, zInv2);
  x.Normalize();
  y.Mul(sum.y, zInv2);
  y.Mul(zInv);
  y.Normalize();
  fe negY;
  negY.NegateOf(y, 1);
  negY.Normalize();
  y.CMov(negY, even);
  fe nothing;
  x.CMov(nothing, zero);
  y.CMov(nothing, zero);

  k.Wipe();
  OPENSSL_cleanse(&entry, sizeof entry);
  OPENSSL_cleanse(&entryJ, sizeof entryJ);
  OPENSSL_cleanse(&acc, sizeof acc);
  OPENSSL_cleanse(&sum, sizeof sum);
  OPENSSL_cleanse(&twice, sizeof twice);
  OPENSSL_cleanse(&h, sizeof h);
  OPENSSL_cleanse(&zInv, sizeof zInv);
  OPENSSL_cleanse(&zInv2, sizeof zInv2);
  OPENSSL_cleanse(&negY, sizeof negY);
  return zero;
}

void DoubleVar(const gej& a, gej& r) {
  if (a.z.NormalizesToZero() || a.y.NormalizesToZero()) {
    r = gej{};
    return;
  }
  DoubleCt(a, r);
}

void AddVar(const gej& a, const gej& b, gej& r) {
  if (a.z.NormalizesToZero()) {
    r = b;
    return;
  }
  if (b.z.NormalizesToZero()) {
    r = a;
    return;
  }
  fe z1z1, z2z2, u1, u2, s1, s2, h, rr, hh, hhh, v, x3, y3, z3, t;
  z1z1.Sqr(a.z);
  z2z2.Sqr(b.z);
  u1.Mul(a.x, z2z2);
  u2.Mul(b.x, z1z1);
  s1.Mul(a.y, b.z);
  s1.Mul(z2z2);
  s2.Mul(b.y, a.z);
  s2.Mul(z1z1);
  h.NegateOf(u1, 1);
  h.Add(u2);                       // 3
  rr.NegateOf(s1, 1);
  rr.Add(s2);                      // 3
  if (h.NormalizesToZero()) {
    if (rr.NormalizesToZero()) {
      DoubleVar(a, r);
    } else {
      r = gej{};
    }
    return;
  }
  hh.Sqr(h);
  hhh.Mul(h, hh);
  v.Mul(u1, hh);
  x3.Sqr(rr);
  t.NegateOf(hhh, 1);
  x3.Add(t);
  t.NegateOf(v, 1);
  t.MulInt(2);
  x3.Add(t);                       // 7
  x3.NormalizeWeak();
  y3.NegateOf(x3, 1);
  y3.Add(v);                       // 3
  y3.Mul(rr);
  t.Mul(s1, hhh);
  t.Negate(1);
  y3.Add(t);
  y3.NormalizeWeak();
  z3.Mul(a.z, b.z);
  z3.Mul(h);
  r.x = x3;
  r.y = y3;
  r.z = z3;
}

namespace {

// An accumulator whose infinity is a flag rather than a zero Z, so the
// steps of the verification loop test nothing they need not. Points of a
// group of odd order never have y = 0, so a doubling needs no test at all.
struct Accumulator {
  gej p;
  bool infinity = true;

  void Double() {
    if (!infinity) DoubleCt(p, p);
  }
  void Add(const ge& b) {
    if (infinity) {
      p = gej{b.x, b.y, fe::FromInt(1)};
      infinity = false;
      return;
    }
    fe h, rr;
    AddGePrep(p, b, h, rr);
    if (h.NormalizesToZero()) {
      if (rr.NormalizesToZero()) {
        DoubleCt(gej{b.x, b.y, fe::FromInt(1)}, p);
      } else {
        infinity = true;
      }
      return;
    }
    AddGeFinish(p, h, rr, p);
  }
};

}  // namespace

LambdaSplit SplitLambda(const scalar& k) {
  // With the lattice vectors (a1, b1), (a2, b2) of the curve object:
  // c1 = round(b2 k / N), c2 = round(-b1 k / N), k2 = -c1 b1 - c2 b2 and
  // k1 = k - k2 lambda.
  static constexpr scalar g1{{0xE893209A45DBB031ULL, 0x3DAA8A1471E8CA7FULL, 0xE86C90E49284EB15ULL,
                              0x3086D221A7D46BCDULL}};
  static constexpr scalar g2{{0x1571B4AE8AC47F71ULL, 0x221208AC9DF506C6ULL, 0x6F547FA90ABFE4C4ULL,
                              0xE4437ED6010E8828ULL}};
  static constexpr scalar minusB1{{0x6F547FA90ABFE4C3ULL, 0xE4437ED6010E8828ULL, 0, 0}};
  static constexpr scalar minusB2{{0xD765CDA83DB1562CULL, 0x8A280AC50774346DULL, 0xFFFFFFFFFFFFFFFEULL,
                                   0xFFFFFFFFFFFFFFFFULL}};
  static constexpr scalar lambda{{0xDF02967C1B23BD72ULL, 0x122E22EA20816678ULL, 0xA5261C028812645AULL,
                                  0x5363AD4CC05C30E0ULL}};
  scalar c1 = scalar::MulShift384(k, g1);
  scalar c2 = scalar::MulShift384(k, g2);
  LambdaSplit out;
  scalar k2 = scalar::Add(scalar::Mul(c1, minusB1), scalar::Mul(c2, minusB2));
  scalar k1 = scalar::Add(k, scalar::Negate(scalar::Mul(k2, lambda)));
  out.k1Negative = k1.IsHighMask() != 0;
  out.k2Negative = k2.IsHighMask() != 0;
  out.k1 = out.k1Negative ? scalar::Negate(k1) : k1;
  out.k2 = out.k2Negative ? scalar::Negate(k2) : k2;
  return out;
}

bool VerifyJoint(const scalar& u1, const scalar& u2, const fe& qx, const fe& qy, const scalar& r) {
  static const uint8_t betaBytes[32] = {0x7A, 0xE9, 0x6A, 0x2B, 0x65, 0x7C, 0x07, 0x10, 0x6E, 0x64, 0x47,
                               0x9E, 0xAC, 0x34, 0x34, 0xE9, 0x9C, 0xF0, 0x49, 0x75, 0x12, 0xF5,
                               0x89, 0x95, 0xC1, 0x39, 0x6C, 0x28, 0x71, 0x95, 0x01, 0xEE};
  static const fe beta = fe::FromBytes(betaBytes);
  const LambdaSplit split = SplitLambda(u2);
  const scalar& k1 = split.k1;
  const scalar& k2 = split.k2;
  const bool k1Negative = split.k1Negative;
  const bool k2Negative = split.k2Negative;
  // Odd multiples Q, 3Q, ..., 15Q, brought to one Z without an inversion:
  // with 2Q = (X, Y, Z), the curve scaled by Z (x Z^2, y Z^3) holds 2Q as
  // an affine point, the sums along it are rescaled to the last one's Z, and
  // all of them are then affine on the curve scaled by that Z times Z. The
  // addition and doubling formulas do not involve b, so the whole loop runs
  // on the scaled curve; G's entries are scaled on the way in.
  constexpr int kQWindow = 5;
  constexpr int kQEntries = 1 << (kQWindow - 2);
  int w1[kWnafDigits], w2[kWnafDigits], wg[kWnafDigits], wg128[kWnafDigits];
  scalar u1Low, u1High;
  u1Low.d[0] = u1.d[0];
  u1Low.d[1] = u1.d[1];
  u1High.d[0] = u1.d[2];
  u1High.d[1] = u1.d[3];
  int len = 0;
  len = std::max(len, Wnaf(k1, kQWindow, w1));
  len = std::max(len, Wnaf(k2, kQWindow, w2));
  len = std::max(len, Wnaf(u1Low, kGWindow, wg));
  len = std::max(len, Wnaf(u1High, kGWindow, wg128));
  // The G entries the loop will read are known now: fetched while Q's
  // table is built, since the tables are larger than the first-level cache.
  const GTables& gt = GMultiples();
  auto prefetch = [](const ge& entry) {
    // An entry spans two cache lines at most.
    __builtin_prefetch(&entry);
    __builtin_prefetch(reinterpret_cast<const char*>(&entry) + sizeof(ge) - 1);
  };
  for (int i = 0; i < len; ++i) {
    if (wg[i] != 0) prefetch(gt.g[(std::abs(wg[i]) - 1) / 2]);
    if (wg128[i] != 0) prefetch(gt.g128[(std::abs(wg128[i]) - 1) / 2]);
  }

  gej q{qx, qy, fe::FromInt(1)};
  gej d;
  DoubleVar(q, d);
  if (d.z.NormalizesToZero()) return false;  // not reached for points of odd order
  fe zd2, zd3;
  zd2.Sqr(d.z);
  zd3.Mul(zd2, d.z);
  ge dAffine{d.x, d.y};
  gej chain[kQEntries];
  fe ratios[kQEntries];
  chain[0].x.Mul(qx, zd2);
  chain[0].y.Mul(qy, zd3);
  chain[0].z = fe::FromInt(1);
  for (int i = 1; i < kQEntries; ++i) {
    fe h;
    AddGeCt(chain[i - 1], dAffine, chain[i], h);
    if (h.NormalizesToZero()) {
      // iQ = +-2Q cannot happen for odd i < 16 on a group of prime order,
      // but an exact answer costs little.
      return false;
    }
    ratios[i] = h;  // z_i = z_(i-1) * h
  }
  ge tableQ[kQEntries];
  ge tableLambda[kQEntries];
  fe scale = fe::FromInt(1);
  for (int i = kQEntries - 1; i >= 0; --i) {
    fe s2, s3;
    s2.Sqr(scale);
    s3.Mul(s2, scale);
    tableQ[i].x.Mul(chain[i].x, s2);
    tableQ[i].y.Mul(chain[i].y, s3);
    tableLambda[i].x.Mul(tableQ[i].x, beta);
    tableLambda[i].y = tableQ[i].y;
    if (i > 0) scale.Mul(ratios[i]);
  }
  for (int i = 0; i < kQEntries; ++i) {
    if (k1Negative) {
      tableQ[i].y.Negate(1);
      tableQ[i].y.NormalizeWeak();
    }
    if (k2Negative) {
      tableLambda[i].y.Negate(1);
      tableLambda[i].y.NormalizeWeak();
    }
  }
  // The common Z on the true curve.
  fe zc;
  zc.Mul(chain[kQEntries - 1].z, d.z);
  fe zc2, zc3;
  zc2.Sqr(zc);
  zc3.Mul(zc2, zc);


  auto addTable = [](Accumulator& acc, const ge* table, int digit) {
    if (digit > 0) {
      acc.Add(table[(digit - 1) / 2]);
    } else {
      ge negated = table[(-digit - 1) / 2];
      negated.y.Negate(1);
      acc.Add(negated);
    }
  };
  auto addG = [&](Accumulator& acc, const ge* table, int digit) {
    const ge& entry = table[(std::abs(digit) - 1) / 2];
    ge scaled;
    scaled.x.Mul(entry.x, zc2);
    scaled.y.Mul(entry.y, zc3);
    if (digit < 0) scaled.y.Negate(1);
    acc.Add(scaled);
  };
  Accumulator acc;
  for (int i = len - 1; i >= 0; --i) {
    acc.Double();
    if (w1[i] != 0) addTable(acc, tableQ, w1[i]);
    if (w2[i] != 0) addTable(acc, tableLambda, w2[i]);
    if (wg[i] != 0) addG(acc, gt.g, wg[i]);
    if (wg128[i] != 0) addG(acc, gt.g128, wg128[i]);
  }
  if (acc.infinity) return false;

  // x = X / (Z zc)^2 on the true curve; x mod N = r means x = r, or
  // x = r + N when that is still below P. No inversion needed.
  fe z;
  z.Mul(acc.p.z, zc);
  fe zz;
  zz.Sqr(z);
  fe x = acc.p.x;
  x.Normalize();
  uint8_t rBytes[32];
  r.GetBytes(rBytes);
  fe rf;
  rf.SetBytes(rBytes);
  fe candidate;
  candidate.Mul(rf, zz);
  candidate.Normalize();
  if (candidate.Equals(x)) return true;
  // P - N, below 2^129.
  static const scalar pMinusN = [] {
    scalar v;
    v.d[0] = 0x402DA1722FC9BAEEULL;
    v.d[1] = 0x4551231950B75FC4ULL;
    v.d[2] = 1;
    return v;
  }();
  // r < P - N, compared on the limbs (public values).
  bool small = false;
  for (int i = 3; i >= 0; --i) {
    if (r.d[i] != pMinusN.d[i]) {
      small = r.d[i] < pMinusN.d[i];
      break;
    }
  }
  if (!small) return false;
  static const uint8_t nfBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                               0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  static const fe nf = fe::FromBytes(nfBytes);
  rf.Add(nf);
  candidate.Mul(rf, zz);
  candidate.Normalize();
  return candidate.Equals(x);
}

}  // namespace varkel::qelkor::fast
