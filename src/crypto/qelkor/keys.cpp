#include "crypto/qelkor/keys.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <openssl/evp.h>

#include "crypto/qelkor/ct.hpp"
#include "crypto/qelkor/fastcurve.hpp"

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

const EVP_MD* Sha256Md() {
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) {
      std::fprintf(stderr, "SHA256 is not available\n");
      std::abort();
    }
    return fetched;
  }();
  return md;
}

void Check(bool ok) {
  if (!ok) {
    std::fprintf(stderr, "HMAC failed\n");
    std::abort();
  }
}

// HMAC-SHA-256 (RFC 2104) on SHA-256 contexts. The states after the padded
// key's block are kept, so a message costs only its own blocks; SHA-256 has
// no branch on the data, so neither has this.
class Hmac {
 public:
  Hmac() : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()), work_(EVP_MD_CTX_new()) {
    Check(inner_ != nullptr && outer_ != nullptr && work_ != nullptr);
  }
  // Freeing a context wipes its state.
  ~Hmac() {
    EVP_MD_CTX_free(inner_);
    EVP_MD_CTX_free(outer_);
    EVP_MD_CTX_free(work_);
  }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  // A key of 32 bytes, as every key of the nonce is.
  void SetKey(const uint8_t key[32]) {
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>((i < 32 ? key[i] : 0) ^ 0x36);
    Check(EVP_DigestInit_ex2(inner_, Sha256Md(), nullptr) == 1 && EVP_DigestUpdate(inner_, pad, 64) == 1);
    for (int i = 0; i < 64; ++i) pad[i] ^= 0x36 ^ 0x5c;
    Check(EVP_DigestInit_ex2(outer_, Sha256Md(), nullptr) == 1 && EVP_DigestUpdate(outer_, pad, 64) == 1);
    OPENSSL_cleanse(pad, sizeof pad);
  }

  // out = HMAC(parts...); out may alias a part.
  void Mac(std::initializer_list<ByteView> parts, uint8_t out[32]) {
    uint8_t digest[32];
    unsigned int length = 0;
    bool ok = EVP_MD_CTX_copy_ex(work_, inner_) == 1;
    for (ByteView part : parts) ok = ok && EVP_DigestUpdate(work_, part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(work_, digest, &length) == 1 && length == 32;
    ok = ok && EVP_MD_CTX_copy_ex(work_, outer_) == 1 && EVP_DigestUpdate(work_, digest, 32) == 1;
    ok = ok && EVP_DigestFinal_ex(work_, out, &length) == 1 && length == 32;
    OPENSSL_cleanse(digest, sizeof digest);
    Check(ok);
  }

 private:
  EVP_MD_CTX* inner_;
  EVP_MD_CTX* outer_;
  EVP_MD_CTX* work_;
};

// The HMAC-DRBG of RFC 6979 section 3.2 (qlen 256, no additional data).
class NonceGenerator {
 public:
  NonceGenerator(const uint8_t x[32], const uint8_t h1[32]) {
    const uint8_t zero[1] = {0x00};
    const uint8_t one[1] = {0x01};
    for (auto& b : v_) b = 0x01;
    for (auto& b : k_) b = 0x00;
    hmac_.SetKey(k_);
    hmac_.Mac({ByteView(v_), ByteView(zero), ByteView(x, 32), ByteView(h1, 32)}, k_);
    hmac_.SetKey(k_);
    hmac_.Mac({ByteView(v_)}, v_);
    hmac_.Mac({ByteView(v_), ByteView(one), ByteView(x, 32), ByteView(h1, 32)}, k_);
    hmac_.SetKey(k_);
    hmac_.Mac({ByteView(v_)}, v_);
  }
  ~NonceGenerator() {
    OPENSSL_cleanse(k_, sizeof k_);
    OPENSSL_cleanse(v_, sizeof v_);
  }
  NonceGenerator(const NonceGenerator&) = delete;
  NonceGenerator& operator=(const NonceGenerator&) = delete;

  // The next candidate: one output block is all 256 bits.
  void Next(uint8_t out[32]) {
    hmac_.Mac({ByteView(v_)}, v_);
    for (int i = 0; i < 32; ++i) out[i] = v_[i];
  }
  // After a candidate outside 1 .. N - 1.
  void Reject() {
    const uint8_t zero[1] = {0x00};
    hmac_.Mac({ByteView(v_), ByteView(zero)}, k_);
    hmac_.SetKey(k_);
    hmac_.Mac({ByteView(v_)}, v_);
  }
  // A value nobody without the key can know, for blinding; leaves the
  // generator's state alone.
  void Blind(uint8_t out[32]) {
    const uint8_t two[1] = {0x02};
    hmac_.Mac({ByteView(v_), ByteView(two)}, out);
  }

 private:
  Hmac hmac_;
  uint8_t k_[32];
  uint8_t v_[32];
};

// Right-aligns at most 32 bytes into 32.
void Pad32(ByteView bytes, uint8_t out[32]) {
  size_t take = std::min<size_t>(bytes.size(), 32);
  for (size_t i = 0; i < 32 - take; ++i) out[i] = 0;
  for (size_t i = 0; i < take; ++i) out[32 - take + i] = bytes[bytes.size() - take + i];
}

PublicKey PublicOf(const KoblitzCurve& curve, const fast::fe& x, const fast::fe& y) {
  uint8_t bytes[64];
  x.GetBytes(bytes);
  y.GetBytes(bytes + 32);
  ct::Declassify(bytes, sizeof bytes);
  return PublicKey{&curve, IntFromBytes(ByteView(bytes, 32)), IntFromBytes(ByteView(bytes + 32, 32))};
}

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

PrivateKey::PrivateKey(PublicKey pub, const mpz_class& d) : pub_(std::move(pub)), d_(d) {
  SecretBuffer octets = int2octets(d);
  SecretInt reduced;
  mpz_mod(reduced.Get().get_mpz_t(), d.get_mpz_t(), S256().Params().N.get_mpz_t());
  for (int i = 0; i < 32; ++i) form_.octets.b[i] = octets[static_cast<size_t>(i)];
  uint8_t bytes[32];
  Export32(reduced.Get(), bytes);
  form_.d.SetBytes(bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
}

PrivateKey::SigningForm PrivateKey::FormOf(ByteView bytes) {
  SigningForm form;
  Pad32(bytes, form.octets.b);
  form.d.SetBytes(form.octets.b);
  return form;
}

SecretBuffer PrivateKey::Serialize() const { return SecretBuffer(ByteView(form_.octets.b, 32)); }

Result<Signature> PrivateKey::Sign(ByteView hash) const { return signRFC6979(*this, hash); }

std::pair<PrivateKey, PublicKey> PrivKeyFromBytes(const KoblitzCurve& curve, ByteView bytes) {
  // The body runs in a frame of its own, whose stack is overwritten after.
  std::pair<PrivateKey, PublicKey> out = ct::Isolated([&]() -> std::pair<PrivateKey, PublicKey> {
    AffinePoint point = curve.ScalarBaseMult(bytes);
    PublicKey pub{&curve, std::move(point.X), std::move(point.Y)};
    if (bytes.size() > 32) {
      // Not a key size anything here makes; the general form is enough.
      SecretInt d(IntFromBytes(bytes));
      PrivateKey key(pub, d.Get());
      return {std::move(key), std::move(pub)};
    }
    SecretBytes32 padded;
    Pad32(bytes, padded.b);
    PrivateKey key(pub, SecretInt::FromBytes32(padded.b), PrivateKey::FormOf(bytes));
    return {std::move(key), std::move(pub)};
  });
  ct::BurnStack();
  return out;
}

Result<PrivateKey> toECDSA(ByteView bytes, bool strict) {
  // The body runs in a frame of its own, whose stack is overwritten after.
  Result<PrivateKey> out = ct::Isolated([&]() -> Result<PrivateKey> {
    const KoblitzCurve& curve = S256();
    if (strict && bytes.size() * 8 != static_cast<size_t>(curve.Params().BitSize)) {
      return Error::Format("invalid length, need {} bits", curve.Params().BitSize);
    }
    if (bytes.size() > 32) {
      SecretInt d(IntFromBytes(bytes));
      if (d.Get() >= curve.Params().N) return Error("invalid private key, >=N");
      if (sgn(d.Get()) <= 0) return Error("invalid private key, zero or negative");
      AffinePoint point = curve.ScalarBaseMult(bytes);
      return PrivateKey(PublicKey{&curve, std::move(point.X), std::move(point.Y)}, d.Get());
    }
    // The range test runs on masks; only its outcome, which the caller sees
    // anyway, decides a branch.
    PrivateKey::SigningForm form = PrivateKey::FormOf(bytes);
    uint64_t aboveN = 0;
    fast::scalar d;
    d.SetBytes(form.octets.b, &aboveN);
    uint64_t zero = d.IsZeroMask() & ~aboveN;
    d.Wipe();
    ct::Declassify(&aboveN, sizeof aboveN);
    ct::Declassify(&zero, sizeof zero);
    if (aboveN != 0) return Error("invalid private key, >=N");
    if (zero != 0) return Error("invalid private key, zero or negative");
    fast::fe x, y;
    fast::BaseMultCt(form.d, x, y);
    PublicKey pub = PublicOf(curve, x, y);
    return PrivateKey(std::move(pub), SecretInt::FromBytes32(form.octets.b), form);
  });
  ct::BurnStack();
  return out;
}

Result<PrivateKey> ToECDSA(ByteView bytes) { return toECDSA(bytes, true); }

namespace {

Result<mpz_class> decompressPoint(const KoblitzCurve& curve, const mpz_class& x, bool ybit) {
  const mpz_class& p = curve.Params().P;
  // c = x^3 + 7 and its root c^q mod P on the fast field; x (32 bytes, maybe
  // P or above) is reduced by the products.
  uint8_t bytes[32];
  Export32(x, bytes);
  fast::fe fx, c, root, check;
  fx.SetBytes(bytes);
  c.Sqr(fx);
  c.Mul(fx);
  c.Add(fast::fe::FromInt(7));
  c.Normalize();
  root.SqrtCandidate(c);
  root.Normalize();
  // Squaring P - y gives the same as squaring y.
  check.Sqr(root);
  check.Normalize();
  root.GetBytes(bytes);
  mpz_class y = IntFromBytes(ByteView(bytes, 32));
  if ((mpz_odd_p(y.get_mpz_t()) != 0) != ybit) y = p - y;
  if (!check.Equals(c)) return Error("invalid square root");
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
  NonceGenerator generator(x.data(), h1.data());
  SecretBuffer v(32);
  while (true) {
    generator.Next(v.data());
    SecretInt candidate(hashToInt(v.View(), curve));
    if (sgn(candidate.Get()) > 0 && candidate.Get() < n) return candidate;
    generator.Reject();
  }
}

Result<Signature> signRFC6979Reference(const PrivateKey& key, ByteView hash) {
  const KoblitzCurve& curve = key.PubKey().Curve != nullptr ? *key.PubKey().Curve : S256();
  const mpz_class& n = curve.Params().N;
  SecretInt k = nonceRFC6979(key.D(), hash, curve);
  Buffer plainK = IntBytes(k.Get());
  SecretBuffer kBytes(plainK);
  CleanseBuffer(plainK);
  AffinePoint point = curve.ScalarBaseMultReference(kBytes.View());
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

namespace {

// Every secret of one signature, wiped together however the signer ends.
struct SignScratch {
  fast::scalar k, b, kb, kInv, inv, s, t;
  fast::fe x, y;
  uint8_t candidate[32];
  uint8_t blind[32];
  uint8_t bytes[32];
  ~SignScratch() { OPENSSL_cleanse(this, sizeof *this); }
};

}  // namespace

Result<Signature> signRFC6979(const PrivateKey& key, ByteView hash) {
  // The body runs in a frame of its own, whose stack is overwritten after.
  Result<Signature> out = ct::Isolated([&]() -> Result<Signature> {
    const KoblitzCurve& curve = key.PubKey().Curve != nullptr ? *key.PubKey().Curve : S256();
    const mpz_class& n = curve.Params().N;
    // The hash is public: e is its first 32 bytes as an integer, reduced once
    // below N, which is also the nonce's h1.
    uint8_t h32[32];
    Pad32(hash.first(std::min<size_t>(hash.size(), 32)), h32);
    fast::scalar e;
    e.SetBytes(h32);
    uint8_t h1[32];
    e.GetBytes(h1);

    SignScratch w;
    NonceGenerator generator(key.form_.octets.b, h1);
    while (true) {
      generator.Next(w.candidate);
      uint64_t aboveN = 0;
      w.k.SetBytes(w.candidate, &aboveN);
      uint64_t rejected = aboveN | w.k.IsZeroMask();
      // Whether a candidate was thrown away says nothing about the one kept.
      ct::Declassify(&rejected, sizeof rejected);
      if (rejected == 0) break;
      generator.Reject();
    }
    generator.Blind(w.blind);
    w.b.SetBytes(w.blind);
    fast::scalar one;
    one.d[0] = 1;
    w.b.CMov(one, w.b.IsZeroMask());

    // R = x(kG) mod N; x is below P < 2N, so one reduction suffices.
    fast::BaseMultCt(w.k, w.x, w.y);
    w.x.GetBytes(w.bytes);
    fast::scalar r;
    r.SetBytes(w.bytes);
    uint8_t rBytes[32];
    r.GetBytes(rBytes);
    ct::Declassify(rBytes, sizeof rBytes);
    ct::Declassify(&r, sizeof r);
    if (r.IsZero()) return Error("calculated R is zero");

    // 1/k as b / (k b): k b is uniform whatever k is, so the variable-time
    // inverse sees nothing of the nonce.
    w.kb = fast::scalar::Mul(w.k, w.b);
    w.kb.GetBytes(w.bytes);
    ct::Declassify(w.bytes, sizeof w.bytes);
    {
      SecretInt blinded(IntFromBytes(ByteView(w.bytes, 32)));
      SecretInt inverse;
      mpz_invert(inverse.Get().get_mpz_t(), blinded.Get().get_mpz_t(), n.get_mpz_t());
      Export32(inverse.Get(), w.bytes);
    }
    w.inv.SetBytes(w.bytes);
    w.kInv = fast::scalar::Mul(w.inv, w.b);

    w.t = fast::scalar::Mul(r, key.form_.d);
    w.t = fast::scalar::Add(w.t, e);
    w.s = fast::scalar::Mul(w.t, w.kInv);
    uint64_t high = w.s.IsHighMask();
    w.t = fast::scalar::Negate(w.s);
    w.s.CMov(w.t, high);
    uint8_t sBytes[32];
    w.s.GetBytes(sBytes);
    ct::Declassify(sBytes, sizeof sBytes);
    Signature sig{IntFromBytes(ByteView(rBytes, 32)), IntFromBytes(ByteView(sBytes, 32))};
    if (sgn(sig.S) == 0) return Error("calculated S is zero");
    return sig;
  });
  ct::BurnStack();
  return out;
}

}  // namespace varkel::qelkor
