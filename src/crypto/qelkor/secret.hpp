#pragma once
// Holders for key material that wipe their storage when dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <openssl/crypto.h>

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
class SecretInt {
 public:
  SecretInt() = default;
  explicit SecretInt(const mpz_class& value) : value_(value) {}
  // Takes the limbs over, so a temporary holding the secret is not freed
  // unwiped.
  explicit SecretInt(mpz_class&& value) noexcept : value_(std::move(value)) {}
  SecretInt(const SecretInt& other) : value_(other.value_) {}
  SecretInt(SecretInt&& other) noexcept : value_(std::move(other.value_)) {}
  SecretInt& operator=(const SecretInt& other) {
    if (this != &other) {
      CleanseMpz(value_);
      value_ = other.value_;
    }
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

  mpz_class& Get() { return value_; }
  const mpz_class& Get() const { return value_; }

 private:
  mpz_class value_;
};

}  // namespace varkel::qelkor
