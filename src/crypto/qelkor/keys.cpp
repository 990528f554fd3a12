#include "crypto/qelkor/keys.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace varkel::qelkor {

namespace {

// int2octets: minimal bytes left-padded to 32; a longer value keeps its last 32.
SecretBuffer int2octets(const mpz_class& value) {
  Buffer bytes = IntBytes(value);
  SecretBuffer out(32);
  size_t take = std::min<size_t>(bytes.size(), 32);
  std::copy(bytes.end() - static_cast<long>(take), bytes.end(), out.data() + (32 - take));
  CleanseBuffer(bytes);
  return out;
}

// HMAC-SHA-256 with a fresh key per message, on one context.
class Hmac {
 public:
  Hmac() {
    static EVP_MAC* mac = [] {
      EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (fetched == nullptr) {
        std::fprintf(stderr, "HMAC is not available\n");
        std::abort();
      }
      return fetched;
    }();
    ctx_ = EVP_MAC_CTX_new(mac);
    if (ctx_ == nullptr) std::abort();
  }
  ~Hmac() { EVP_MAC_CTX_free(ctx_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  // out = HMAC_key(parts...), out may alias the key or a part.
  void Mac(const SecretBuffer& key, std::initializer_list<ByteView> parts, SecretBuffer& out) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    bool ok = EVP_MAC_init(ctx_, key.data(), key.size(), params) == 1;
    for (ByteView part : parts) ok = ok && EVP_MAC_update(ctx_, part.data(), part.size()) == 1;
    unsigned char result[32];
    size_t length = 0;
    ok = ok && EVP_MAC_final(ctx_, result, &length, sizeof result) == 1 && length == 32;
    if (!ok) {
      std::fprintf(stderr, "HMAC failed\n");
      std::abort();
    }
    out = SecretBuffer(ByteView(result, 32));
    OPENSSL_cleanse(result, sizeof result);
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace

Buffer PublicKey::SerializeCompressed() const {
  Buffer out;
  out.reserve(33);
  out.push_back(mpz_odd_p(Y.get_mpz_t()) ? 0x03 : 0x02);
  PaddedAppend(32, X, out);
  return out;
}

Buffer PublicKey::SerializeUncompressed() const {
  Buffer out;
  out.reserve(65);
  out.push_back(0x04);
  PaddedAppend(32, X, out);
  PaddedAppend(32, Y, out);
  return out;
}

Buffer PublicKey::SerializeHybrid() const {
  Buffer out;
  out.reserve(65);
  out.push_back(mpz_odd_p(Y.get_mpz_t()) ? 0x07 : 0x06);
  PaddedAppend(32, X, out);
  PaddedAppend(32, Y, out);
  return out;
}

bool PublicKey::IsEqual(const PublicKey& other) const { return X == other.X && Y == other.Y; }

SecretBuffer PrivateKey::Serialize() const { return int2octets(d_.Get()); }

Result<Signature> PrivateKey::Sign(ByteView hash) const { return signRFC6979(*this, hash); }

std::pair<PrivateKey, PublicKey> PrivKeyFromBytes(const KoblitzCurve& curve, ByteView bytes) {
  AffinePoint point = curve.ScalarBaseMult(bytes);
  PublicKey pub{&curve, std::move(point.X), std::move(point.Y)};
  SecretInt d(IntFromBytes(bytes));
  PrivateKey key(pub, d.Get());
  return {std::move(key), std::move(pub)};
}

Result<PrivateKey> toECDSA(ByteView bytes, bool strict) {
  const KoblitzCurve& curve = S256();
  if (strict && bytes.size() * 8 != static_cast<size_t>(curve.Params().BitSize)) {
    return Error::Format("invalid length, need {} bits", curve.Params().BitSize);
  }
  SecretInt d(IntFromBytes(bytes));
  if (d.Get() >= curve.Params().N) return Error("invalid private key, >=N");
  if (sgn(d.Get()) <= 0) return Error("invalid private key, zero or negative");
  AffinePoint point = curve.ScalarBaseMult(bytes);
  return PrivateKey(PublicKey{&curve, std::move(point.X), std::move(point.Y)}, d.Get());
}

Result<PrivateKey> ToECDSA(ByteView bytes) { return toECDSA(bytes, true); }

namespace {

Result<mpz_class> decompressPoint(const KoblitzCurve& curve, const mpz_class& x, bool ybit) {
  const mpz_class& p = curve.Params().P;
  mpz_class c = (x * x * x + curve.Params().B) % p;
  mpz_class y;
  mpz_powm(y.get_mpz_t(), c.get_mpz_t(), curve.QPlus1Div4().get_mpz_t(), p.get_mpz_t());
  if ((mpz_odd_p(y.get_mpz_t()) != 0) != ybit) y = p - y;
  mpz_class check = y * y % p;
  if (check != c) return Error("invalid square root");
  if ((mpz_odd_p(y.get_mpz_t()) != 0) != ybit) return Error("ybit doesn't match oddness");
  return y;
}

}  // namespace

Result<PublicKey> ParsePubKey(ByteView bytes, const KoblitzCurve& curve) {
  if (bytes.empty()) return Error("pubkey string is empty");
  uint8_t format = bytes[0] & static_cast<uint8_t>(~1u);
  bool ybit = (bytes[0] & 1) != 0;
  PublicKey key{&curve, mpz_class(), mpz_class()};
  if (bytes.size() == 33) {
    if (format != 0x02) return Error::Format("invalid magic in compressed pubkey string: {}", bytes[0]);
    key.X = IntFromBytes(bytes.subspan(1, 32));
    Result<mpz_class> y = decompressPoint(curve, key.X, ybit);
    if (y.Failed()) return y.Err();
    key.Y = std::move(*y);
  } else if (bytes.size() == 65) {
    if (format != 0x04 && format != 0x06) return Error::Format("invalid magic in pubkey str: {}", bytes[0]);
    key.X = IntFromBytes(bytes.subspan(1, 32));
    key.Y = IntFromBytes(bytes.subspan(33, 32));
    if (format == 0x06 && ybit != (mpz_odd_p(key.Y.get_mpz_t()) != 0)) {
      return Error("ybit doesn't match oddness");
    }
  } else {
    return Error::Format("invalid pub key length {}", bytes.size());
  }
  if (key.X >= curve.Params().P) return Error("pubkey X parameter is >= to P");
  if (key.Y >= curve.Params().P) return Error("pubkey Y parameter is >= to P");
  if (!curve.IsOnCurve(key.X, key.Y)) return Error("pubkey isn't on secp256k1 curve");
  return key;
}

SecretInt nonceRFC6979(const mpz_class& d, ByteView hash, const KoblitzCurve& curve) {
  const mpz_class& n = curve.Params().N;
  SecretBuffer x = int2octets(d);
  mpz_class z = hashToInt(hash, curve);
  if (z >= n) z -= n;
  SecretBuffer h1 = int2octets(z);

  const uint8_t zero[1] = {0x00};
  const uint8_t one[1] = {0x01};
  SecretBuffer v(32), k(32);
  for (size_t i = 0; i < 32; ++i) v[i] = 0x01;
  Hmac hmac;
  hmac.Mac(k, {v.View(), ByteView(zero), x.View(), h1.View()}, k);
  hmac.Mac(k, {v.View()}, v);
  hmac.Mac(k, {v.View(), ByteView(one), x.View(), h1.View()}, k);
  hmac.Mac(k, {v.View()}, v);
  while (true) {
    hmac.Mac(k, {v.View()}, v);
    SecretInt candidate(hashToInt(v.View(), curve));
    if (sgn(candidate.Get()) > 0 && candidate.Get() < n) return candidate;
    hmac.Mac(k, {v.View(), ByteView(zero)}, k);
    hmac.Mac(k, {v.View()}, v);
  }
}

Result<Signature> signRFC6979(const PrivateKey& key, ByteView hash) {
  const KoblitzCurve& curve = key.PubKey().Curve != nullptr ? *key.PubKey().Curve : S256();
  const mpz_class& n = curve.Params().N;
  SecretInt k = nonceRFC6979(key.D(), hash, curve);
  Buffer plainK = IntBytes(k.Get());
  SecretBuffer kBytes(plainK);
  CleanseBuffer(plainK);
  AffinePoint point = curve.ScalarBaseMult(kBytes.View());
  Signature sig;
  sig.R = point.X % n;
  if (sgn(sig.R) == 0) return Error("calculated R is zero");
  mpz_class e = hashToInt(hash, curve);
  SecretInt kInv, product;
  // Room for the whole product up front: a growing integer would leave its
  // earlier limbs in freed memory.
  mpz_realloc2(product.Get().get_mpz_t(), 1024);
  mpz_invert(kInv.Get().get_mpz_t(), k.Get().get_mpz_t(), n.get_mpz_t());
  product.Get() = key.D() * sig.R;
  product.Get() += e;
  product.Get() *= kInv.Get();
  mpz_mod(sig.S.get_mpz_t(), product.Get().get_mpz_t(), n.get_mpz_t());
  if (sig.S > curve.HalfOrder()) sig.S = n - sig.S;
  if (sgn(sig.S) == 0) return Error("calculated S is zero");
  return sig;
}

}  // namespace varkel::qelkor
