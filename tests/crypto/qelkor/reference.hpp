/*
 * Gives the tests second opinions on secp256k1 keys and signatures, along with helpers for test
 * bytes. Secp wraps a libsecp256k1 context, and its operations take and return plain byte buffers,
 * so results compare directly with the code under test. A failed operation yields an empty buffer
 * or false, which makes the caller's comparison fail without separate error handling.
 * OpenSslVerify is a separate route that takes DER signatures.
 */
#pragma once
// Independent secp256k1 implementations for cross-checks: libsecp256k1 and
// OpenSSL's ECDSA verify.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <secp256k1.h>

#include "platform/core/bytes.hpp"

namespace varkel::testref {

// Owns the context, which the destructor destroys; a copy would destroy it twice, so copying is
// deleted.
class Secp {
 public:
  Secp() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {}
  ~Secp() { secp256k1_context_destroy(ctx_); }
  Secp(const Secp&) = delete;
  Secp& operator=(const Secp&) = delete;

  // True for 1 to N - 1. The library reads 32 bytes without being told a length, so the caller
  // must supply that many.
  bool ValidKey(ByteView key) const { return secp256k1_ec_seckey_verify(ctx_, key.data()) == 1; }

  // 65-byte uncompressed public key of a valid secret key.
  Buffer PubKey(ByteView key, bool compressed = false) const {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(ctx_, &pub, key.data()) != 1) return {};
    return Serialize(pub, compressed);
  }

  // k * Q for Q in any SEC 1 form and 0 < k < N; uncompressed result.
  Buffer Mul(ByteView point, ByteView k) const {
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_parse(ctx_, &pub, point.data(), point.size()) != 1) return {};
    // Multiplies pub in place, and fails for a k of zero or from N up.
    if (secp256k1_ec_pubkey_tweak_mul(ctx_, &pub, k.data()) != 1) return {};
    return Serialize(pub, false);
  }

  // Compact 64-byte signature with the default (RFC 6979) nonce.
  Buffer Sign(ByteView key, ByteView hash) const {
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_sign(ctx_, &sig, hash.data(), key.data(), nullptr, nullptr) != 1) return {};
    Buffer out(64);
    secp256k1_ecdsa_signature_serialize_compact(ctx_, out.data(), &sig);
    return out;
  }

  // Accepts low-S signatures only (its rule), so high S is normalised first.
  bool Verify(ByteView pubkey, ByteView hash, ByteView sig64) const {
    secp256k1_pubkey pub;
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ec_pubkey_parse(ctx_, &pub, pubkey.data(), pubkey.size()) != 1) return false;
    if (secp256k1_ecdsa_signature_parse_compact(ctx_, &sig, sig64.data()) != 1) return false;
    secp256k1_ecdsa_signature_normalize(ctx_, &sig, &sig);
    return secp256k1_ecdsa_verify(ctx_, &sig, hash.data(), &pub) == 1;
  }

  secp256k1_context* Context() const { return ctx_; }

 private:
  Buffer Serialize(const secp256k1_pubkey& pub, bool compressed) const {
    Buffer out(compressed ? 33 : 65);
    // In and out: the library takes the room available here and writes back the length used, 33 or
    // 65.
    size_t length = out.size();
    secp256k1_ec_pubkey_serialize(ctx_, out.data(), &length, &pub,
                                  compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    return out;
  }
  secp256k1_context* ctx_;
};

// OpenSSL's ECDSA verify over a 32-byte hash with a DER signature.
inline bool OpenSslVerify(ByteView pubkey, ByteView hash, ByteView der) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pubkey.data(), pubkey.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* fromCtx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  // A failure leaves pkey null, and the steps after it are skipped through ok. The free functions
  // accept null, so one cleanup path serves success and failure.
  bool ok = EVP_PKEY_fromdata_init(fromCtx) == 1 &&
            EVP_PKEY_fromdata(fromCtx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX* verifyCtx = ok ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr) : nullptr;
  // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative value for other errors,
  // such as malformed DER; the last two both become false. It takes the hash as already computed
  // and does not hash again.
  ok = ok && verifyCtx != nullptr && EVP_PKEY_verify_init(verifyCtx) == 1 &&
       EVP_PKEY_verify(verifyCtx, der.data(), der.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(verifyCtx);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(fromCtx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

inline Buffer RandomBytes(std::mt19937_64& rng, size_t size) {
  Buffer out(size);
  // Uses one 64-bit draw per byte and keeps its low 8 bits, so a fixed seed gives the same bytes
  // again.
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

inline Buffer Hex(std::string_view text) {
  auto bytes = FromHex(text);
  // Malformed text gives an empty buffer, so a typo in a test constant shows up as a wrong length.
  return bytes.Ok() ? *bytes : Buffer{};
}

}  // namespace varkel::testref
