/*
 * Computes SHA3-256 digests through OpenSSL's one-shot EVP_Digest, sharing one algorithm object
 * that is fetched on first use.
 */
#include "fields/hash.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

namespace varkel::fields {

namespace {

const EVP_MD* Sha3() {
  // Fetched once; the provider's method is thread-safe to share.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  return md;
}

[[noreturn]] void HashFailed() {
  std::fputs("SHA3-256 is unavailable\n", stderr);
  std::abort();
}

}  // namespace

Bytes32 CalculateHash(ByteView data) {
  const EVP_MD* md = Sha3();
  // A failed fetch yields null, which the static keeps, so it is tested before use; EVP_Digest
  // needs a real method.
  if (md == nullptr) HashFailed();
  Buffer digest(32);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, md, nullptr) != 1 || len != 32) HashFailed();
  return Bytes32(std::move(digest));
}

}  // namespace varkel::fields
