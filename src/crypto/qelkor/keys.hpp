#pragma once
// secp256k1 keys: 32-byte private scalars and SEC 1 public keys.

#include <gmpxx.h>

#include "crypto/qelkor/curve.hpp"
#include "crypto/qelkor/scalar.hpp"
#include "crypto/qelkor/secret.hpp"
#include "crypto/qelkor/signature.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::qelkor {

// A plain ECDSA key record presented without copying.
struct EcdsaPublicKeyView {
  const KoblitzCurve* Curve;
  const mpz_class* X;
  const mpz_class* Y;
};
struct EcdsaPrivateKeyView {
  const KoblitzCurve* Curve;
  const mpz_class* X;
  const mpz_class* Y;
  const mpz_class* D;
};

struct PublicKey {
  const KoblitzCurve* Curve = nullptr;
  mpz_class X;
  mpz_class Y;

  // 0x02 (even Y) or 0x03, then X in 32 bytes.
  Buffer SerializeCompressed() const;
  // 0x04, X, Y.
  Buffer SerializeUncompressed() const;
  // 0x06 (even Y) or 0x07, X, Y.
  Buffer SerializeHybrid() const;
  bool IsEqual(const PublicKey& other) const;
  EcdsaPublicKeyView ToECDSA() const { return {Curve, &X, &Y}; }

  bool IsOnCurve(const mpz_class& x, const mpz_class& y) const { return Curve->IsOnCurve(x, y); }
  AffinePoint Add(const mpz_class& x1, const mpz_class& y1, const mpz_class& x2,
                  const mpz_class& y2) const {
    return Curve->Add(x1, y1, x2, y2);
  }
  AffinePoint Double(const mpz_class& x, const mpz_class& y) const { return Curve->Double(x, y); }
  AffinePoint ScalarMult(const mpz_class& x, const mpz_class& y, ByteView k) const {
    return Curve->ScalarMult(x, y, k);
  }
  AffinePoint ScalarBaseMult(ByteView k) const { return Curve->ScalarBaseMult(k); }
  const CurveParams& Params() const { return Curve->Params(); }
};

class PrivateKey {
 public:
  PrivateKey() = default;
  PrivateKey(PublicKey pub, const mpz_class& d);

  // The public part itself, not a copy.
  const PublicKey& PubKey() const { return pub_; }
  const mpz_class& D() const { return d_.Get(); }
  // D in 32 big-endian bytes.
  SecretBuffer Serialize() const;
  // Deterministic (RFC 6979, HMAC-SHA-256) signature with low S over a hash
  // the caller computed.
  Result<Signature> Sign(ByteView hash) const;
  EcdsaPrivateKeyView ToECDSA() const { return {pub_.Curve, &pub_.X, &pub_.Y, &d_.Get()}; }

  bool IsOnCurve(const mpz_class& x, const mpz_class& y) const { return pub_.IsOnCurve(x, y); }
  AffinePoint Add(const mpz_class& x1, const mpz_class& y1, const mpz_class& x2,
                  const mpz_class& y2) const {
    return pub_.Add(x1, y1, x2, y2);
  }
  AffinePoint Double(const mpz_class& x, const mpz_class& y) const { return pub_.Double(x, y); }
  AffinePoint ScalarMult(const mpz_class& x, const mpz_class& y, ByteView k) const {
    return pub_.ScalarMult(x, y, k);
  }
  AffinePoint ScalarBaseMult(ByteView k) const { return pub_.ScalarBaseMult(k); }
  const CurveParams& Params() const { return pub_.Params(); }

 private:
  friend Result<PrivateKey> toECDSA(ByteView bytes, bool strict);
  friend Result<Signature> signRFC6979(const PrivateKey& key, ByteView hash);
  friend std::pair<PrivateKey, PublicKey> PrivKeyFromBytes(const KoblitzCurve& curve, ByteView bytes);

  // The forms the constant-time signer works on: D's last 32 bytes (the
  // nonce's input) and D mod N.
  struct SigningForm {
    SecretBytes32 octets;
    fast::scalar d;
    SigningForm() = default;
    SigningForm(const SigningForm&) = default;
    SigningForm& operator=(const SigningForm&) = default;
    ~SigningForm() { d.Wipe(); }
  };
  // From at most 32 big-endian bytes, without a branch on them.
  static SigningForm FormOf(ByteView bytes);
  PrivateKey(PublicKey pub, SecretInt&& d, const SigningForm& form)
      : pub_(std::move(pub)), d_(std::move(d)), form_(form) {}

  PublicKey pub_;
  SecretInt d_;
  SigningForm form_;
};

// The key of the scalar bytes, unchecked and unreduced (32 zero bytes give
// the point at infinity). The second value is the first one's public part.
std::pair<PrivateKey, PublicKey> PrivKeyFromBytes(const KoblitzCurve& curve, ByteView bytes);

// Strict check: exactly 32 bytes, 0 < value < N.
Result<PrivateKey> ToECDSA(ByteView bytes);
// The same, skipping the length test when strict is false.
Result<PrivateKey> toECDSA(ByteView bytes, bool strict);

// Compressed (33 bytes), uncompressed or hybrid (65 bytes) SEC 1 forms.
Result<PublicKey> ParsePubKey(ByteView bytes, const KoblitzCurve& curve);

// The RFC 6979 nonce for key scalar d and hash (exposed for tests).
SecretInt nonceRFC6979(const mpz_class& d, ByteView hash, const KoblitzCurve& curve);
// The signature of Sign, in constant time.
Result<Signature> signRFC6979(const PrivateKey& key, ByteView hash);
// The same computed step by step on arbitrary-precision integers and the
// curve object's operations: the reference the fast signer is tested against.
Result<Signature> signRFC6979Reference(const PrivateKey& key, ByteView hash);

}  // namespace varkel::qelkor
