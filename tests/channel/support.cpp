/*
 * Both key builders end in one helper that turns a 32-byte scalar into a compressed public key, an
 * address and an account, so the parts of a TestKey belong together. ReferenceSign later reads the
 * scalar and public key back out of that TestKey. A failed digest, key creation or signing aborts
 * the process, so the tests have no error to check.
 */
#include "support.hpp"

#include <openssl/evp.h>
#include <secp256k1.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace varkel::channel::test {
namespace {

// Created on first use and kept until the process ends, so the callers share one context.
secp256k1_context* Context() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

Buffer Digest(const char* name, ByteView bytes) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) std::abort();
  Buffer out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1) std::abort();
  EVP_MD_free(md);
  out.resize(len);
  return out;
}

TestKey KeyFromBytes(const Buffer& scalar) {
  TestKey key;
  key.Scalar = scalar;
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(Context(), &pub, scalar.data()) != 1) std::abort();
  Buffer compressed(33);
  size_t len = compressed.size();
  secp256k1_ec_pubkey_serialize(Context(), compressed.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  key.PublicKey = compressed;
  key.Address = AddressOfKey(compressed);
  auto acc = account::GetAccountByPriviteKey(scalar);
  if (acc.Failed()) std::abort();
  key.Acc = std::move(acc).Value();
  return key;
}

}  // namespace

TestKey KeyFromScalar(uint64_t scalar) {
  Buffer bytes(32, 0);
  // Scalar 258 (0x0102) puts 2 in bytes[31] and 1 in bytes[30]; the rest stays 0. Scalar 0 is no
  // valid secret key and aborts in KeyFromBytes.
  for (int i = 0; i < 8; ++i) bytes[31 - i] = static_cast<uint8_t>(scalar >> (8 * i));
  return KeyFromBytes(bytes);
}

TestKey KeyForIndex(int i) {
  const std::string label = "channel test key " + std::to_string(i);
  return KeyFromBytes(Digest("SHA256", AsBytes(label)));
}

fields::Sign ReferenceSign(const TestKey& key, const fields::Bytes32& hash) {
  if (hash.Bytes.size() != 32) std::abort();
  secp256k1_ecdsa_signature sig;
  // Without a nonce function the library derives the nonce from key and hash, so repeated runs
  // give the same signature.
  if (secp256k1_ecdsa_sign(Context(), &sig, hash.Bytes.data(), key.Scalar.data(), nullptr,
                           nullptr) != 1)
    std::abort();
  Buffer compact(64);
  secp256k1_ecdsa_signature_serialize_compact(Context(), compact.data(), &sig);
  return fields::Sign(key.PublicKey, compact);
}

Buffer Sha3_256(ByteView bytes) { return Digest("SHA3-256", bytes); }

Buffer AddressOfKey(ByteView publicKey) {
  Buffer address = {0};
  Buffer digest = Digest("RIPEMD160", Digest("SHA256", publicKey));
  address.insert(address.end(), digest.begin(), digest.end());
  return address;
}

std::string Readable(const fields::Bytes21& address) {
  return account::Base58CheckEncode(address.Bytes);
}

}  // namespace varkel::channel::test
