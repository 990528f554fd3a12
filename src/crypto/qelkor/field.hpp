#pragma once
// Elements of the secp256k1 prime field in ten 26-bit limbs.
//
// Limbs carry excess in their six spare bits between normalisations, so sums
// and negations never reduce; only multiplication, squaring and Normalize do.
// The caller keeps track of magnitudes (how many multiples of the normalised
// limb range a value may reach); products assume both magnitudes stay small
// (their product below about 400).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/bytes.hpp"

namespace varkel::qelkor {

class fieldVal {
 public:
  // Limbs of P.
  static constexpr uint32_t kP[10] = {0x3FFFC2F, 0x3FFFFBF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF,
                                      0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFF};

  // Value = sum of n[i] * 2^(26 * i).
  uint32_t n[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  fieldVal& SetInt(uint32_t value);
  fieldVal& Zero() {
    for (auto& limb : n) limb = 0;
    return *this;
  }
  fieldVal& Set(const fieldVal& value) {
    *this = value;
    return *this;
  }
  // 32 big-endian bytes, not reduced when they are P or above.
  fieldVal& SetBytes(std::span<const uint8_t, 32> bytes);
  // At most 32 big-endian bytes, left-padded with zeros; longer input keeps
  // its last 32 bytes.
  fieldVal& SetByteSlice(ByteView bytes);
  // Hexadecimal text of at most 64 digits; odd lengths read with a leading 0.
  // Meant for built-in constants: a bad digit stops the process.
  fieldVal& SetHex(std::string_view text);

  fieldVal& Normalize();
  // Both read a normalised value.
  void PutBytes(std::span<uint8_t, 32> out) const;
  std::array<uint8_t, 32> Bytes() const;

  bool IsZero() const {
    uint32_t bits = 0;
    for (auto limb : n) bits |= limb;
    return bits == 0;
  }
  bool IsOdd() const { return (n[0] & 1) != 0; }
  bool Equals(const fieldVal& other) const {
    uint32_t bits = 0;
    for (int i = 0; i < 10; ++i) bits |= n[i] ^ other.n[i];
    return bits == 0;
  }

  fieldVal& Add(const fieldVal& value) {
    for (int i = 0; i < 10; ++i) n[i] += value.n[i];
    return *this;
  }
  fieldVal& Add2(const fieldVal& a, const fieldVal& b) {
    for (int i = 0; i < 10; ++i) n[i] = a.n[i] + b.n[i];
    return *this;
  }
  fieldVal& AddInt(uint32_t value) {
    n[0] += value;
    return *this;
  }
  fieldVal& MulInt(uint32_t value) {
    for (auto& limb : n) limb *= value;
    return *this;
  }
  // (magnitude + 1) * P - value.
  fieldVal& NegateVal(const fieldVal& value, uint32_t magnitude) {
    for (int i = 0; i < 10; ++i) n[i] = (magnitude + 1) * kP[i] - value.n[i];
    return *this;
  }
  fieldVal& Negate(uint32_t magnitude) { return NegateVal(*this, magnitude); }

  // Results have magnitude 1 and may still be P or above.
  fieldVal& Mul(const fieldVal& value);
  fieldVal& Mul2(const fieldVal& a, const fieldVal& b);
  fieldVal& Square();
  fieldVal& SquareVal(const fieldVal& value);

  // The inverse mod P; zero stays zero.
  fieldVal& Inverse();

  // 64 lower-case hexadecimal digits of the normalised value.
  std::string String() const;
};

}  // namespace varkel::qelkor
