/*
 * Computes SHA-256 and RIPEMD-160 through OpenSSL and aborts the process on failure, so callers
 * receive a plain array and have no error to handle.
 */
#include "crypto/qelkor/hash.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

namespace varkel::qelkor {

namespace {

// Digests are fetched once; the default provider has both.
const EVP_MD* Fetch(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    std::fprintf(stderr, "digest %s is not available\n", name);
    std::abort();
  }
  return md;
}

template <size_t Size>
std::array<uint8_t, Size> Digest(const EVP_MD* md, ByteView data) {
  std::array<uint8_t, Size> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 || length != Size) {
    std::fprintf(stderr, "digest failed\n");
    std::abort();
  }
  return out;
}

}  // namespace

std::array<uint8_t, 32> Sha256(ByteView data) {
  // The static's initialiser runs once, even when first calls race; the fetched digest is never
  // freed, so the pointer stays valid until exit.
  static const EVP_MD* md = Fetch("SHA256");
  return Digest<32>(md, data);
}

std::array<uint8_t, 20> Ripemd160(ByteView data) {
  static const EVP_MD* md = Fetch("RIPEMD160");
  return Digest<20>(md, data);
}

}  // namespace varkel::qelkor
