#include "crypto/qelkor/field.hpp"

#include <cstdio>
#include <cstdlib>

namespace varkel::qelkor {

namespace {

constexpr uint32_t kMask26 = 0x3FFFFFF;
constexpr uint32_t kMask22 = 0x3FFFFF;
// Limbs of P.
constexpr uint32_t kP[10] = {0x3FFFC2F, 0x3FFFFBF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF,
                             0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFF};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds the 20 column limbs of a product (t[19] the carry out of the top
// column) into ten limbs of magnitude 1.
void ReduceProduct(const uint64_t t[20], uint32_t out[10]) {
  // 2^260 = 2^36 + 15632 mod P: column j >= 10 goes to limbs j - 10 and j - 9.
  uint64_t r[10];
  r[0] = t[0] + t[10] * 15632;
  for (int i = 1; i < 9; ++i) r[i] = t[i] + t[i + 10] * 15632 + t[i + 9] * 1024;
  r[9] = t[9] + t[18] * 1024 + t[19] * 0x1000003D10ULL;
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

fieldVal& fieldVal::Zero() {
  for (auto& limb : n) limb = 0;
  return *this;
}

fieldVal& fieldVal::Set(const fieldVal& value) {
  *this = value;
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
  uint64_t t[10];
  for (int i = 0; i < 10; ++i) t[i] = n[i];
  uint64_t m = t[9] >> 22;
  t[9] &= kMask22;
  t[0] += m * 977;
  t[1] += m * 64;
  for (int i = 0; i < 9; ++i) {
    t[i + 1] += t[i] >> 26;
    t[i] &= kMask26;
  }
  // Now below 2^256 + a little. Subtract P once when the value reaches P or
  // carried past bit 256: adding 2^32 + 977 then dropping bit 256 does that.
  uint64_t mid = t[2] & t[3] & t[4] & t[5] & t[6] & t[7] & t[8];
  uint64_t reachesP = (t[9] == kMask22) & (mid == kMask26) &
                      ((t[1] + 64 + ((t[0] + 977) >> 26)) > kMask26);
  m = (t[9] >> 22) | reachesP;
  t[0] += m * 977;
  t[1] += m * 64;
  for (int i = 0; i < 9; ++i) {
    t[i + 1] += t[i] >> 26;
    t[i] &= kMask26;
  }
  t[9] &= kMask22;
  for (int i = 0; i < 10; ++i) n[i] = static_cast<uint32_t>(t[i]);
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

bool fieldVal::IsZero() const {
  uint32_t bits = 0;
  for (auto limb : n) bits |= limb;
  return bits == 0;
}

bool fieldVal::IsOdd() const { return (n[0] & 1) != 0; }

bool fieldVal::Equals(const fieldVal& other) const {
  uint32_t bits = 0;
  for (int i = 0; i < 10; ++i) bits |= n[i] ^ other.n[i];
  return bits == 0;
}

fieldVal& fieldVal::Add(const fieldVal& value) {
  for (int i = 0; i < 10; ++i) n[i] += value.n[i];
  return *this;
}

fieldVal& fieldVal::Add2(const fieldVal& a, const fieldVal& b) {
  for (int i = 0; i < 10; ++i) n[i] = a.n[i] + b.n[i];
  return *this;
}

fieldVal& fieldVal::AddInt(uint32_t value) {
  n[0] += value;
  return *this;
}

fieldVal& fieldVal::MulInt(uint32_t value) {
  for (auto& limb : n) limb *= value;
  return *this;
}

fieldVal& fieldVal::NegateVal(const fieldVal& value, uint32_t magnitude) {
  for (int i = 0; i < 10; ++i) n[i] = (magnitude + 1) * kP[i] - value.n[i];
  return *this;
}

fieldVal& fieldVal::Negate(uint32_t magnitude) { return NegateVal(*this, magnitude); }

fieldVal& fieldVal::Mul(const fieldVal& value) { return Mul2(*this, value); }

fieldVal& fieldVal::Mul2(const fieldVal& a, const fieldVal& b) {
  uint64_t t[20];
  uint64_t carry = 0;
  for (int j = 0; j < 19; ++j) {
    uint64_t acc = carry;
    int lo = j < 10 ? 0 : j - 9;
    int hi = j < 10 ? j : 9;
    for (int i = lo; i <= hi; ++i) acc += static_cast<uint64_t>(a.n[i]) * b.n[j - i];
    t[j] = acc & kMask26;
    carry = acc >> 26;
  }
  t[19] = carry;
  ReduceProduct(t, n);
  return *this;
}

fieldVal& fieldVal::Square() { return SquareVal(*this); }

fieldVal& fieldVal::SquareVal(const fieldVal& a) {
  uint64_t t[20];
  uint64_t carry = 0;
  for (int j = 0; j < 19; ++j) {
    uint64_t acc = 0;
    int lo = j < 10 ? 0 : j - 9;
    int hi = j < 10 ? j : 9;
    // Each cross product appears twice; the middle one once.
    for (int i = lo; i < j - i && i <= hi; ++i) acc += static_cast<uint64_t>(a.n[i]) * a.n[j - i];
    acc <<= 1;
    if (j % 2 == 0) acc += static_cast<uint64_t>(a.n[j / 2]) * a.n[j / 2];
    acc += carry;
    t[j] = acc & kMask26;
    carry = acc >> 26;
  }
  t[19] = carry;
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
