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
#pragma GCC unroll 9
  for (int i = 1; i < 9; ++i) {
    r[i + 1] += r[i] >> 26;
    r[i] &= kMask26;
  }
  for (int i = 0; i < 10; ++i) out[i] = static_cast<uint32_t>(r[i]);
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
  // Nineteen columns with carries at 26 bits, written out in full.
  const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4], a5 = a.n[5], a6 = a.n[6], a7 = a.n[7], a8 = a.n[8], a9 = a.n[9];
  const uint64_t b0 = b.n[0], b1 = b.n[1], b2 = b.n[2], b3 = b.n[3], b4 = b.n[4], b5 = b.n[5], b6 = b.n[6], b7 = b.n[7], b8 = b.n[8], b9 = b.n[9];
  uint64_t t[20];
  uint64_t acc;
  acc = a0 * b0;
  t[0] = acc & kMask26;
  acc = (acc >> 26) + a0 * b1 + a1 * b0;
  t[1] = acc & kMask26;
  acc = (acc >> 26) + a0 * b2 + a1 * b1 + a2 * b0;
  t[2] = acc & kMask26;
  acc = (acc >> 26) + a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0;
  t[3] = acc & kMask26;
  acc = (acc >> 26) + a0 * b4 + a1 * b3 + a2 * b2 + a3 * b1 + a4 * b0;
  t[4] = acc & kMask26;
  acc = (acc >> 26) + a0 * b5 + a1 * b4 + a2 * b3 + a3 * b2 + a4 * b1 + a5 * b0;
  t[5] = acc & kMask26;
  acc = (acc >> 26) + a0 * b6 + a1 * b5 + a2 * b4 + a3 * b3 + a4 * b2 + a5 * b1 + a6 * b0;
  t[6] = acc & kMask26;
  acc = (acc >> 26) + a0 * b7 + a1 * b6 + a2 * b5 + a3 * b4 + a4 * b3 + a5 * b2 + a6 * b1 + a7 * b0;
  t[7] = acc & kMask26;
  acc = (acc >> 26) + a0 * b8 + a1 * b7 + a2 * b6 + a3 * b5 + a4 * b4 + a5 * b3 + a6 * b2 + a7 * b1 + a8 * b0;
  t[8] = acc & kMask26;
  acc = (acc >> 26) + a0 * b9 + a1 * b8 + a2 * b7 + a3 * b6 + a4 * b5 + a5 * b4 + a6 * b3 + a7 * b2 + a8 * b1 + a9 * b0;
  t[9] = acc & kMask26;
  acc = (acc >> 26) + a1 * b9 + a2 * b8 + a3 * b7 + a4 * b6 + a5 * b5 + a6 * b4 + a7 * b3 + a8 * b2 + a9 * b1;
  t[10] = acc & kMask26;
  acc = (acc >> 26) + a2 * b9 + a3 * b8 + a4 * b7 + a5 * b6 + a6 * b5 + a7 * b4 + a8 * b3 + a9 * b2;
  t[11] = acc & kMask26;
  acc = (acc >> 26) + a3 * b9 + a4 * b8 + a5 * b7 + a6 * b6 + a7 * b5 + a8 * b4 + a9 * b3;
  t[12] = acc & kMask26;
  acc = (acc >> 26) + a4 * b9 + a5 * b8 + a6 * b7 + a7 * b6 + a8 * b5 + a9 * b4;
  t[13] = acc & kMask26;
  acc = (acc >> 26) + a5 * b9 + a6 * b8 + a7 * b7 + a8 * b6 + a9 * b5;
  t[14] = acc & kMask26;
  acc = (acc >> 26) + a6 * b9 + a7 * b8 + a8 * b7 + a9 * b6;
  t[15] = acc & kMask26;
  acc = (acc >> 26) + a7 * b9 + a8 * b8 + a9 * b7;
  t[16] = acc & kMask26;
  acc = (acc >> 26) + a8 * b9 + a9 * b8;
  t[17] = acc & kMask26;
  acc = (acc >> 26) + a9 * b9;
  t[18] = acc & kMask26;
  t[19] = acc >> 26;
  ReduceProduct(t, n);
  return *this;
}

fieldVal& fieldVal::Square() { return SquareVal(*this); }

fieldVal& fieldVal::SquareVal(const fieldVal& a) {
  // As Mul2, each cross product taken once and doubled.
  const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4], a5 = a.n[5], a6 = a.n[6], a7 = a.n[7], a8 = a.n[8], a9 = a.n[9];
  const uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2, d3 = a3 * 2, d4 = a4 * 2, d5 = a5 * 2, d6 = a6 * 2, d7 = a7 * 2, d8 = a8 * 2;
  uint64_t t[20];
  uint64_t acc;
  acc = a0 * a0;
  t[0] = acc & kMask26;
  acc = (acc >> 26) + d0 * a1;
  t[1] = acc & kMask26;
  acc = (acc >> 26) + d0 * a2 + a1 * a1;
  t[2] = acc & kMask26;
  acc = (acc >> 26) + d0 * a3 + d1 * a2;
  t[3] = acc & kMask26;
  acc = (acc >> 26) + d0 * a4 + d1 * a3 + a2 * a2;
  t[4] = acc & kMask26;
  acc = (acc >> 26) + d0 * a5 + d1 * a4 + d2 * a3;
  t[5] = acc & kMask26;
  acc = (acc >> 26) + d0 * a6 + d1 * a5 + d2 * a4 + a3 * a3;
  t[6] = acc & kMask26;
  acc = (acc >> 26) + d0 * a7 + d1 * a6 + d2 * a5 + d3 * a4;
  t[7] = acc & kMask26;
  acc = (acc >> 26) + d0 * a8 + d1 * a7 + d2 * a6 + d3 * a5 + a4 * a4;
  t[8] = acc & kMask26;
  acc = (acc >> 26) + d0 * a9 + d1 * a8 + d2 * a7 + d3 * a6 + d4 * a5;
  t[9] = acc & kMask26;
  acc = (acc >> 26) + d1 * a9 + d2 * a8 + d3 * a7 + d4 * a6 + a5 * a5;
  t[10] = acc & kMask26;
  acc = (acc >> 26) + d2 * a9 + d3 * a8 + d4 * a7 + d5 * a6;
  t[11] = acc & kMask26;
  acc = (acc >> 26) + d3 * a9 + d4 * a8 + d5 * a7 + a6 * a6;
  t[12] = acc & kMask26;
  acc = (acc >> 26) + d4 * a9 + d5 * a8 + d6 * a7;
  t[13] = acc & kMask26;
  acc = (acc >> 26) + d5 * a9 + d6 * a8 + a7 * a7;
  t[14] = acc & kMask26;
  acc = (acc >> 26) + d6 * a9 + d7 * a8;
  t[15] = acc & kMask26;
  acc = (acc >> 26) + d7 * a9 + a8 * a8;
  t[16] = acc & kMask26;
  acc = (acc >> 26) + d8 * a9;
  t[17] = acc & kMask26;
  acc = (acc >> 26) + a9 * a9;
  t[18] = acc & kMask26;
  t[19] = acc >> 26;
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
