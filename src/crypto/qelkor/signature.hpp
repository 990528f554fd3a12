#pragma once
// ECDSA signatures over secp256k1 in their 64-byte and DER forms.

#include <gmpxx.h>

#include "crypto/qelkor/curve.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::qelkor {

struct PublicKey;

struct Signature {
  mpz_class R;
  mpz_class S;

  // R then S, each left-padded to 32 bytes; S is written as held.
  Buffer Serialize64() const;
  // DER, with S written low (N - S when above N/2).
  Buffer Serialize() const;
  // Standard ECDSA verification; a high S is accepted.
  bool Verify(ByteView hash, const PublicKey& key) const;
  bool IsEqual(const Signature& other) const;
};

// 64 bytes: R then S, with no range check.
Result<Signature> ParseSignatureByte64(ByteView bytes);

// The hash's first 32 bytes as an unsigned integer, not reduced.
mpz_class hashToInt(ByteView hash, const KoblitzCurve& curve);

// Standard ECDSA verification of (r, s) over hash by the key point (x, y).
// Points on the curve take the joint fast path; any other goes through the
// curve object's own operations, as the reference does.
bool VerifyEcdsa(const KoblitzCurve& curve, const mpz_class& x, const mpz_class& y,
                 ByteView hash, const mpz_class& r, const mpz_class& s);
// The same by two separate multiplications and one addition of the curve
// object: the reference the fast path is tested against.
bool VerifyEcdsaReference(const KoblitzCurve& curve, const mpz_class& x, const mpz_class& y,
                          ByteView hash, const mpz_class& r, const mpz_class& s);

}  // namespace varkel::qelkor
