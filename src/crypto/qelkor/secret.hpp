#pragma once
// Holders for key material that wipe their storage when dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <openssl/crypto.h>

#include "crypto/qelkor/ct.hpp"
#include "platform/core/bytes.hpp"

namespace varkel::qelkor {

// Wipes every limb GMP has allocated for the integer, used or not.
inline void CleanseMpz(mpz_class& value) {
  mpz_ptr z = value.get_mpz_t();
  if (z->_mp_alloc > 0) {
    OPENSSL_cleanse(z->_mp_d, static_cast<size_t>(z->_mp_alloc) * sizeof(mp_limb_t));
  }
  z->_mp_size = 0;
}

inline void CleanseBuffer(Buffer& buffer) {
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

// A byte buffer for secrets: copies are independent and every copy is wiped
// when it is dropped or overwritten.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(size_t size) : bytes_(size) {}
  explicit SecretBuffer(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBuffer(const SecretBuffer& other) : bytes_(other.bytes_) {}
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBuffer& operator=(const SecretBuffer& other) {
    if (this != &other) {
      CleanseBuffer(bytes_);
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      CleanseBuffer(bytes_);
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBuffer() { CleanseBuffer(bytes_); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }
  ByteView View() const { return ByteView(bytes_.data(), bytes_.size()); }
  std::span<uint8_t> Span() { return std::span<uint8_t>(bytes_.data(), bytes_.size()); }
  bool operator==(const SecretBuffer& other) const { return bytes_ == other.bytes_; }

 private:
  Buffer bytes_;
};

// An arbitrary-precision integer holding a secret, wiped when dropped.
// Copies move the whole limb block without looking at the value, so copying
// a key takes the same steps whatever the key.
class SecretInt {
 public:
  SecretInt() = default;
  explicit SecretInt(const mpz_class& value) : value_(value) {}
  // Takes the limbs over, so a temporary holding the secret is not freed
  // unwiped.
  explicit SecretInt(mpz_class&& value) noexcept : value_(std::move(value)) {}
  SecretInt(const SecretInt& other) { CopyLimbs(other.value_); }
  SecretInt(SecretInt&& other) noexcept : value_(std::move(other.value_)) {}
  SecretInt& operator=(const SecretInt& other) {
    if (this != &other) CopyLimbs(other.value_);
    return *this;
  }
  SecretInt& operator=(SecretInt&& other) noexcept {
    if (this != &other) {
      CleanseMpz(value_);
      value_.swap(other.value_);
      CleanseMpz(other.value_);
    }
    return *this;
  }
  ~SecretInt() { CleanseMpz(value_); }

  // 32 big-endian bytes, read without a branch on them: the limb count is
  // computed with masks rather than by stripping zero limbs.
  static SecretInt FromBytes32(const uint8_t* bytes) {
    static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs");
    SecretInt out;
    mpz_ptr z = out.value_.get_mpz_t();
    mpz_realloc2(z, 256);
    uint64_t size = 4;
    uint64_t leadingZero = ~uint64_t{0};
    for (int i = 3; i >= 0; --i) {
      uint64_t limb = 0;
      for (int j = 0; j < 8; ++j) limb = (limb << 8) | bytes[(3 - i) * 8 + j];
      z->_mp_d[i] = limb;
      // All ones while every limb from the top down to this one is zero.
      leadingZero &= ct::IsZeroMask(limb);
      size -= leadingZero & 1;
    }
    z->_mp_size = static_cast<int>(size);
    return out;
  }

  mpz_class& Get() { return value_; }
  const mpz_class& Get() const { return value_; }

 private:
  void CopyLimbs(const mpz_class& from) {
    mpz_srcptr src = from.get_mpz_t();
    mpz_ptr dst = value_.get_mpz_t();
    int alloc = src->_mp_alloc;
    CleanseMpz(value_);
    if (dst->_mp_alloc < alloc) mpz_realloc2(dst, static_cast<mp_bitcnt_t>(alloc) * GMP_NUMB_BITS);
    for (int i = 0; i < alloc; ++i) dst->_mp_d[i] = src->_mp_d[i];
    dst->_mp_size = src->_mp_size;
  }

  mpz_class value_;
};

// 32 bytes of key material that are wiped when dropped.
struct SecretBytes32 {
  uint8_t b[32] = {};
  SecretBytes32() = default;
  SecretBytes32(const SecretBytes32&) = default;
  SecretBytes32& operator=(const SecretBytes32&) = default;
  ~SecretBytes32() { OPENSSL_cleanse(b, sizeof b); }
};

}  // namespace varkel::qelkor
