/*
 * Encodes ECDSA signatures as 64 bytes or DER and checks them against a hash and a key point. Both
 * verifiers refuse r or s outside 1 to N - 1, take the hash through hashToInt and work with u1 = e
 * / s and u2 = r / s modulo N. VerifyEcdsa uses the joint routine when the point satisfies the
 * curve equation and otherwise leaves the decision to VerifyEcdsaReference, so a change to one
 * path has to be matched in the other.
 */
#include "crypto/qelkor/signature.hpp"

#include "crypto/qelkor/fastcurve.hpp"
#include "crypto/qelkor/keys.hpp"

namespace varkel::qelkor {

namespace {

// DER integers are signed: zero still needs one content byte, and a set top bit would read as
// negative, so 0x80 becomes 00 80.
Buffer canonicalizeInt(const mpz_class& value) {
  Buffer bytes = IntBytes(value);
  if (bytes.empty()) bytes.push_back(0);
  if (bytes[0] & 0x80) bytes.insert(bytes.begin(), 0);
  return bytes;
}

}  // namespace

Buffer Signature::Serialize64() const {
  Buffer out;
  out.reserve(64);
  PaddedAppend(32, R, out);
  PaddedAppend(32, S, out);
  return out;
}

Buffer Signature::Serialize() const {
  const KoblitzCurve& curve = S256();
  mpz_class s = S;
  // (r, N - s) verifies whenever (r, s) does, so moving to the low half keeps the signature valid.
  if (s > curve.HalfOrder()) s = curve.Params().N - s;
  Buffer r = canonicalizeInt(R);
  Buffer sb = canonicalizeInt(s);
  Buffer out;
  out.reserve(6 + r.size() + sb.size());
  out.push_back(0x30);
  // One length byte is enough for 32-byte values: with a sign byte they reach at most 33, and 4 +
  // 33 + 33 = 70 stays below 128, where DER's long form starts.
  out.push_back(static_cast<uint8_t>(4 + r.size() + sb.size()));
  out.push_back(0x02);
  out.push_back(static_cast<uint8_t>(r.size()));
  out.insert(out.end(), r.begin(), r.end());
  out.push_back(0x02);
  out.push_back(static_cast<uint8_t>(sb.size()));
  out.insert(out.end(), sb.begin(), sb.end());
  return out;
}

bool Signature::Verify(ByteView hash, const PublicKey& key) const {
  const KoblitzCurve& curve = key.Curve != nullptr ? *key.Curve : S256();
  return VerifyEcdsa(curve, key.X, key.Y, hash, R, S);
}

bool Signature::IsEqual(const Signature& other) const { return R == other.R && S == other.S; }

Result<Signature> ParseSignatureByte64(ByteView bytes) {
  if (bytes.size() != 64) return Error("Signature format error");
  return Signature{IntFromBytes(bytes.first(32)), IntFromBytes(bytes.subspan(32))};
}

mpz_class hashToInt(ByteView hash, const KoblitzCurve& curve) {
  size_t orderBits = mpz_sizeinbase(curve.Params().N.get_mpz_t(), 2);
  size_t orderBytes = (orderBits + 7) / 8;
  if (hash.size() > orderBytes) hash = hash.first(orderBytes);
  mpz_class value = IntFromBytes(hash);
  size_t bits = hash.size() * 8;
  // Zero shift for a 256-bit order; with a 521-bit order, 66 bytes hold 528 bits and the lowest 7
  // would go.
  if (bits > orderBits) value >>= static_cast<mp_bitcnt_t>(bits - orderBits);
  return value;
}

namespace {

fast::scalar ScalarOf(const mpz_class& value) {
  uint8_t bytes[32];
  Export32(value, bytes);
  fast::scalar out;
  out.SetBytes(bytes);
  return out;
}

}  // namespace

bool VerifyEcdsa(const KoblitzCurve& curve, const mpz_class& x, const mpz_class& y, ByteView hash,
                 const mpz_class& r, const mpz_class& s) {
  const mpz_class& n = curve.Params().N;
  if (sgn(r) <= 0 || sgn(s) <= 0 || r >= n || s >= n) return false;
  const mpz_class& p = curve.Params().P;
  if (sgn(x) < 0 || sgn(y) < 0 || x >= p || y >= p) return VerifyEcdsaReference(curve, x, y, hash, r, s);
  uint8_t xb[32], yb[32];
  Export32(x, xb);
  Export32(y, yb);
  fast::fe qx, qy;
  qx.SetBytes(xb);
  qy.SetBytes(yb);
  fast::fe lhs, rhs;
  lhs.Sqr(qy);
  lhs.Normalize();
  rhs.Sqr(qx);
  rhs.Mul(qx);
  rhs.Add(fast::fe::FromInt(7));
  rhs.Normalize();
  if (!lhs.Equals(rhs)) return VerifyEcdsaReference(curve, x, y, hash, r, s);

  mpz_class e = hashToInt(hash, curve);
  mpz_class w;
  // s is in 1 to N - 1 and N is prime, so the inverse exists.
  mpz_invert(w.get_mpz_t(), s.get_mpz_t(), n.get_mpz_t());
  fast::scalar ws = ScalarOf(w);
  // e can be N or above, since hashToInt does not reduce it.
  fast::scalar u1 = fast::scalar::Mul(ScalarOf(e % n), ws);
  fast::scalar rs = ScalarOf(r);
  fast::scalar u2 = fast::scalar::Mul(rs, ws);
  return fast::VerifyJoint(u1, u2, qx, qy, rs);
}

bool VerifyEcdsaReference(const KoblitzCurve& curve, const mpz_class& x, const mpz_class& y, ByteView hash,
                          const mpz_class& r, const mpz_class& s) {
  const mpz_class& n = curve.Params().N;
  if (sgn(r) <= 0 || sgn(s) <= 0 || r >= n || s >= n) return false;
  mpz_class e = hashToInt(hash, curve);
  mpz_class w;
  if (mpz_invert(w.get_mpz_t(), s.get_mpz_t(), n.get_mpz_t()) == 0) return false;
  mpz_class u1 = e * w % n;
  mpz_class u2 = r * w % n;
  AffinePoint a = curve.ScalarBaseMult(IntBytes(u1));
  AffinePoint b = curve.ScalarMult(x, y, IntBytes(u2));
  AffinePoint sum = curve.Add(a.X, a.Y, b.X, b.Y);
  // (0, 0) is not on the curve, as 0 is not 7, and stands here for the point at infinity.
  if (sgn(sum.X) == 0 && sgn(sum.Y) == 0) return false;
  // X is a field element and P exceeds N, so it is reduced before it is compared with r.
  mpz_class v = sum.X % n;
  return v == r;
}

}  // namespace varkel::qelkor
