#include "crypto/qelkor/field.hpp"

#include <cstdio>
#include <cstdlib>

namespace varkel::qelkor {

namespace {

constexpr uint32_t kMask26 = 0x3FFFFFF;
constexpr uint32_t kMask22 = 0x3FFFFF;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds the 20 column limbs of a product (t[19] the carry out of the top
// column) into ten limbs of magnitude 1.
__attribute__((always_inline)) inline void ReduceProduct(const uint64_t t[20], uint32_t out[10]) {
  // 2^260 = 2^36 + 15632 mod P: column j >= 10 goes to limbs j - 10 and j - 9.
  uint64_t r[10];
  r[0] = t[0] + t[10] * 15632;
#pragma GCC unroll 9
  for (int i = 1; i < 9; ++i) r[i] = t[i] + t[i + 10] * 15632 + t[i + 9] * 1024;
  r[9] = t[9] + t[18] * 1024 + t[19] * 0x1000003D10ULL;
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) {
    r[i + 1] += r[i] >> 26;
    r[i] &= kMask26;
  }
  // Bits above 2^256 with 2^256 = 2^32 + 977.
  uint64_t m = r[9] >> 22;
  r[9] &= kMask22;
  r[0] += m * 977;
  r[1] += m * 64 + (r[0] >> 26);
  r[0] &= kMask26;
  // The fold adds at most 2^49 at the bottom: after two more carries at most
  // one unit moves on, so limb 3 may reach 2^26, still magnitude 1.
  r[2] += r[1] >> 26;
  r[1] &= kMask26;
  r[3] += r[2] >> 26;
  r[2] &= kMask26;
  for (int i = 0; i < 10; ++i) out[i] = static_cast<uint32_t>(r[i]);
}

// The product's base-2^26 digits t[0..18] and the rest t[19] are exactly
// the nineteen columns carried at 26 bits. They are formed here from pairs of
// limbs (52 bits plus excess) with 128-bit products: 25 multiplications in
// place of 100, the same digits.
__extension__ typedef unsigned __int128 uint128;
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

inline uint64_t Pack(const uint32_t n[10], int k) {
  return static_cast<uint64_t>(n[2 * k]) + (static_cast<uint64_t>(n[2 * k + 1]) << 26);
}
inline uint128 Wide(uint64_t a, uint64_t b) { return static_cast<uint128>(a) * b; }
// Takes the next 52-bit digit of the running sum as two 26-bit columns.
inline void Digits(uint128& c, uint64_t t[20], int m) {
  uint64_t digit = static_cast<uint64_t>(c) & kMask52;
  t[2 * m] = digit & kMask26;
  t[2 * m + 1] = digit >> 26;
  c >>= 52;
}
inline void Top(uint128 c, uint64_t t[20]) {
  uint64_t rest = static_cast<uint64_t>(c);
  t[18] = rest & kMask26;
  t[19] = rest >> 26;
}

}  // namespace

fieldVal& fieldVal::SetInt(uint32_t value) {
  Zero();
  n[0] = value & kMask26;
  n[1] = value >> 26;
  return *this;
}

fieldVal& fieldVal::SetBytes(std::span<const uint8_t, 32> b) {
  // Bit i of the value is bit (i % 8) of byte 31 - i / 8.
  Zero();
  for (int bit = 0; bit < 256; bit += 8) {
    uint32_t byte = b[31 - bit / 8];
    int limb = bit / 26;
    int shift = bit % 26;
    n[limb] |= (byte << shift) & kMask26;
    if (shift > 18 && limb < 9) n[limb + 1] |= byte >> (26 - shift);
  }
  return *this;
}

fieldVal& fieldVal::SetByteSlice(ByteView bytes) {
  std::array<uint8_t, 32> padded{};
  if (bytes.size() >= 32) {
    std::copy(bytes.end() - 32, bytes.end(), padded.begin());
  } else {
    std::copy(bytes.begin(), bytes.end(), padded.begin() + static_cast<long>(32 - bytes.size()));
  }
  return SetBytes(padded);
}

fieldVal& fieldVal::SetHex(std::string_view text) {
  std::array<uint8_t, 32> bytes{};
  if (text.size() > 64) text.remove_prefix(text.size() - 64);
  // Digits from the least significant end; an odd length reads as if led by 0.
  size_t digit = 0;
  for (size_t i = text.size(); i-- > 0; ++digit) {
    int v = HexValue(text[i]);
    if (v < 0) {
      std::fprintf(stderr, "invalid hex in source file: %.*s\n", static_cast<int>(text.size()), text.data());
      std::abort();
    }
    bytes[31 - digit / 2] |= static_cast<uint8_t>(digit % 2 ? v << 4 : v);
  }
  return SetBytes(bytes);
}

fieldVal& fieldVal::Normalize() {
  // Fold whatever lies above 2^256 back in, propagate carries.
  uint64_t m = n[9] >> 22;
  uint64_t t0 = n[0] + m * 977;
  uint64_t t1 = n[1] + m * 64 + (t0 >> 26);
  t0 &= kMask26;
  uint64_t t2 = n[2] + (t1 >> 26);
  t1 &= kMask26;
  uint64_t t3 = n[3] + (t2 >> 26);
  t2 &= kMask26;
  uint64_t t4 = n[4] + (t3 >> 26);
  t3 &= kMask26;
  uint64_t t5 = n[5] + (t4 >> 26);
  t4 &= kMask26;
  uint64_t t6 = n[6] + (t5 >> 26);
  t5 &= kMask26;
  uint64_t t7 = n[7] + (t6 >> 26);
  t6 &= kMask26;
  uint64_t t8 = n[8] + (t7 >> 26);
  t7 &= kMask26;
  uint64_t t9 = (n[9] & kMask22) + (t8 >> 26);
  t8 &= kMask26;
  // Now below 2^256 + a little. Subtract P once when the value reaches P or
  // carried past bit 256: adding 2^32 + 977 then dropping bit 256 does that.
  uint64_t mid = t2 & t3 & t4 & t5 & t6 & t7 & t8;
  uint64_t reachesP = static_cast<uint64_t>(t9 == kMask22) & static_cast<uint64_t>(mid == kMask26) &
                      static_cast<uint64_t>((t1 + 64 + ((t0 + 977) >> 26)) > kMask26);
  m = (t9 >> 22) | reachesP;
  t0 += m * 977;
  t1 += m * 64 + (t0 >> 26);
  t0 &= kMask26;
  t2 += t1 >> 26;
  t1 &= kMask26;
  t3 += t2 >> 26;
  t2 &= kMask26;
  t4 += t3 >> 26;
  t3 &= kMask26;
  t5 += t4 >> 26;
  t4 &= kMask26;
  t6 += t5 >> 26;
  t5 &= kMask26;
  t7 += t6 >> 26;
  t6 &= kMask26;
  t8 += t7 >> 26;
  t7 &= kMask26;
  t9 += t8 >> 26;
  t8 &= kMask26;
  t9 &= kMask22;
  n[0] = static_cast<uint32_t>(t0);
  n[1] = static_cast<uint32_t>(t1);
  n[2] = static_cast<uint32_t>(t2);
  n[3] = static_cast<uint32_t>(t3);
  n[4] = static_cast<uint32_t>(t4);
  n[5] = static_cast<uint32_t>(t5);
  n[6] = static_cast<uint32_t>(t6);
  n[7] = static_cast<uint32_t>(t7);
  n[8] = static_cast<uint32_t>(t8);
  n[9] = static_cast<uint32_t>(t9);
  return *this;
}

void fieldVal::PutBytes(std::span<uint8_t, 32> out) const {
  for (auto& b : out) b = 0;
  for (int bit = 0; bit < 256; bit += 8) {
    int limb = bit / 26;
    int shift = bit % 26;
    uint32_t byte = n[limb] >> shift;
    if (shift > 18 && limb < 9) byte |= n[limb + 1] << (26 - shift);
    out[31 - bit / 8] = static_cast<uint8_t>(byte);
  }
}

std::array<uint8_t, 32> fieldVal::Bytes() const {
  std::array<uint8_t, 32> out;
  PutBytes(out);
  return out;
}

fieldVal& fieldVal::Mul(const fieldVal& value) { return Mul2(*this, value); }

fieldVal& fieldVal::Mul2(const fieldVal& a, const fieldVal& b) {
  uint64_t t[20];
  const uint64_t x0 = Pack(a.n, 0), x1 = Pack(a.n, 1), x2 = Pack(a.n, 2), x3 = Pack(a.n, 3), x4 = Pack(a.n, 4);
  const uint64_t y0 = Pack(b.n, 0), y1 = Pack(b.n, 1), y2 = Pack(b.n, 2), y3 = Pack(b.n, 3), y4 = Pack(b.n, 4);
  // Column sums first, independent of each other; then one carry pass.
  const uint128 c0 = Wide(x0, y0);
  const uint128 c1 = Wide(x0, y1) + Wide(x1, y0);
  const uint128 c2 = Wide(x0, y2) + Wide(x1, y1) + Wide(x2, y0);
  const uint128 c3 = Wide(x0, y3) + Wide(x1, y2) + Wide(x2, y1) + Wide(x3, y0);
  const uint128 c4 = Wide(x0, y4) + Wide(x1, y3) + Wide(x2, y2) + Wide(x3, y1) + Wide(x4, y0);
  const uint128 c5 = Wide(x1, y4) + Wide(x2, y3) + Wide(x3, y2) + Wide(x4, y1);
  const uint128 c6 = Wide(x2, y4) + Wide(x3, y3) + Wide(x4, y2);
  const uint128 c7 = Wide(x3, y4) + Wide(x4, y3);
  const uint128 c8 = Wide(x4, y4);
  uint128 c = c0;
  Digits(c, t, 0);
  c += c1;
  Digits(c, t, 1);
  c += c2;
  Digits(c, t, 2);
  c += c3;
  Digits(c, t, 3);
  c += c4;
  Digits(c, t, 4);
  c += c5;
  Digits(c, t, 5);
  c += c6;
  Digits(c, t, 6);
  c += c7;
  Digits(c, t, 7);
  c += c8;
  Digits(c, t, 8);
  Top(c, t);
  ReduceProduct(t, n);
  return *this;
}

fieldVal& fieldVal::Square() { return SquareVal(*this); }

fieldVal& fieldVal::SquareVal(const fieldVal& a) {
  uint64_t t[20];
  const uint64_t x0 = Pack(a.n, 0), x1 = Pack(a.n, 1), x2 = Pack(a.n, 2), x3 = Pack(a.n, 3), x4 = Pack(a.n, 4);
  // Column sums first, independent of each other; then one carry pass.
  const uint128 c0 = Wide(x0, x0);
  const uint128 c1 = Wide(x0, x1) << 1;
  const uint128 c2 = (Wide(x0, x2) << 1) + Wide(x1, x1);
  const uint128 c3 = (Wide(x0, x3) + Wide(x1, x2)) << 1;
  const uint128 c4 = ((Wide(x0, x4) + Wide(x1, x3)) << 1) + Wide(x2, x2);
  const uint128 c5 = (Wide(x1, x4) + Wide(x2, x3)) << 1;
  const uint128 c6 = (Wide(x2, x4) << 1) + Wide(x3, x3);
  const uint128 c7 = Wide(x3, x4) << 1;
  const uint128 c8 = Wide(x4, x4);
  uint128 c = c0;
  Digits(c, t, 0);
  c += c1;
  Digits(c, t, 1);
  c += c2;
  Digits(c, t, 2);
  c += c3;
  Digits(c, t, 3);
  c += c4;
  Digits(c, t, 4);
  c += c5;
  Digits(c, t, 5);
  c += c6;
  Digits(c, t, 6);
  c += c7;
  Digits(c, t, 7);
  c += c8;
  Digits(c, t, 8);
  Top(c, t);
  ReduceProduct(t, n);
  return *this;
}

fieldVal& fieldVal::Inverse() {
  // a^(P - 2) by a fixed chain: P - 2 is 223 ones, a zero, then 0xFFFFFC2D.
  auto squareTimes = [](fieldVal& v, int times) {
    for (int i = 0; i < times; ++i) v.Square();
  };
  const fieldVal a = *this;
  fieldVal x2, x3, x6, x9, x11, x22, x44, x88, x176, x220, x223, t;
  x2.SquareVal(a).Mul(a);
  x3.SquareVal(x2).Mul(a);
  x6 = x3;
  squareTimes(x6, 3);
  x6.Mul(x3);
  x9 = x6;
  squareTimes(x9, 3);
  x9.Mul(x3);
  x11 = x9;
  squareTimes(x11, 2);
  x11.Mul(x2);
  x22 = x11;
  squareTimes(x22, 11);
  x22.Mul(x11);
  x44 = x22;
  squareTimes(x44, 22);
  x44.Mul(x22);
  x88 = x44;
  squareTimes(x88, 44);
  x88.Mul(x44);
  x176 = x88;
  squareTimes(x176, 88);
  x176.Mul(x88);
  x220 = x176;
  squareTimes(x220, 44);
  x220.Mul(x44);
  x223 = x220;
  squareTimes(x223, 3);
  x223.Mul(x3);
  t = x223;
  squareTimes(t, 23);
  t.Mul(x22);
  squareTimes(t, 5);
  t.Mul(a);
  squareTimes(t, 3);
  t.Mul(x2);
  squareTimes(t, 2);
  t.Mul(a);
  *this = t;
  return *this;
}

std::string fieldVal::String() const {
  fieldVal copy = *this;
  copy.Normalize();
  return ToHex(copy.Bytes());
}

}  // namespace varkel::qelkor
