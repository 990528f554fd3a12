// The fast paths against the spelled-out routines and GMP, on random and
// edge inputs.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "crypto/qelkor/curve.hpp"
#include "crypto/qelkor/fastcurve.hpp"
#include "crypto/qelkor/keys.hpp"
#include "crypto/qelkor/reference.hpp"

namespace varkel::qelkor {
namespace {

using fast::fe;
using fast::scalar;

const mpz_class& P() { return S256().Params().P; }
const mpz_class& N() { return S256().Params().N; }

std::array<uint8_t, 32> Bytes32(const mpz_class& v) {
  std::array<uint8_t, 32> out{};
  Buffer b = IntBytes(v);
  std::copy(b.begin(), b.end(), out.begin() + (32 - b.size()));
  return out;
}

fe FeOf(const mpz_class& v) {
  fe f;
  f.SetBytes(Bytes32(v).data());
  return f;
}

mpz_class IntOf(fe f) {
  f.Normalize();
  uint8_t b[32];
  f.GetBytes(b);
  return IntFromBytes(ByteView(b, 32));
}

mpz_class IntOf(const scalar& s) {
  uint8_t b[32];
  s.GetBytes(b);
  return IntFromBytes(ByteView(b, 32));
}

// Values below 2^256 that sit at the edges of both moduli, then random ones.
std::vector<mpz_class> Values(std::mt19937_64& rng, int randomCount) {
  mpz_class top = (mpz_class(1) << 256) - 1;
  std::vector<mpz_class> out = {0, 1, 2, 7, P() - 1, P(), P() + 1, N() - 1, N(), N() + 1,
                                N() >> 1, (N() >> 1) + 1, top, top - 1, mpz_class(1) << 255,
                                (mpz_class(1) << 128) - 1, mpz_class(1) << 192};
  for (int i = 0; i < randomCount; ++i) {
    Buffer b = testref::RandomBytes(rng, 32);
    if (i % 7 == 0) std::fill(b.begin(), b.begin() + 8 + i % 16, 0);  // short values
    if (i % 11 == 0) std::fill(b.begin(), b.begin() + 10, 0xFF);      // near the top
    out.push_back(IntFromBytes(b));
  }
  return out;
}

TEST(FastField, ArithmeticMatchesGmp) {
  std::mt19937_64 rng(5);
  std::vector<mpz_class> values = Values(rng, 300);
  for (size_t i = 0; i < values.size(); ++i) {
    const mpz_class& a = values[i];
    const mpz_class& b = values[(i * 7 + 3) % values.size()];
    fe fa = FeOf(a), fb = FeOf(b);
    EXPECT_EQ(IntOf(fa), a % P()) << a.get_str(16);
    fe product;
    product.Mul(fa, fb);
    EXPECT_EQ(IntOf(product), a * b % P()) << a.get_str(16) << " " << b.get_str(16);
    fe square;
    square.Sqr(fa);
    EXPECT_EQ(IntOf(square), a * a % P());
    // Sums and negations at the largest magnitudes products accept.
    fe sum = fa;
    for (int m = 1; m < 8; ++m) sum.Add(fa);
    fe wide;
    wide.Mul(sum, sum);
    EXPECT_EQ(IntOf(wide), (8 * a) * (8 * a) % P());
    fe negated;
    negated.NegateOf(fa, 1);
    negated.Add(fb);
    mpz_class expected = ((b - a) % P() + P()) % P();
    EXPECT_EQ(IntOf(negated), expected);
    // The Fermat inverse and square root against GMP.
    fe inverse;
    inverse.Inverse(fa);
    mpz_class inv = 0;
    if (a % P() != 0) mpz_invert(inv.get_mpz_t(), a.get_mpz_t(), P().get_mpz_t());
    EXPECT_EQ(IntOf(inverse), inv);
    fe root;
    root.SqrtCandidate(fa);
    mpz_class r;
    mpz_powm(r.get_mpz_t(), a.get_mpz_t(), S256().QPlus1Div4().get_mpz_t(), P().get_mpz_t());
    EXPECT_EQ(IntOf(root), r);
  }
}

TEST(FastField, MatchesTheTenLimbElement) {
  std::mt19937_64 rng(6);
  for (const mpz_class& v : Values(rng, 50)) {
    fieldVal f;
    f.SetBytes(Bytes32(v));
    fe fast;
    fast.FromField(f);
    EXPECT_EQ(IntOf(fast), v % P());
    fe weak = FeOf(v);
    weak.MulInt(30);
    weak.NormalizeWeak();
    EXPECT_LE(weak.n[4], uint64_t{1} << 48);
    EXPECT_EQ(IntOf(weak), v * 30 % P());
  }
}

TEST(FastScalar, ArithmeticMatchesGmp) {
  std::mt19937_64 rng(7);
  std::vector<mpz_class> values = Values(rng, 300);
  for (size_t i = 0; i < values.size(); ++i) {
    const mpz_class& a = values[i];
    const mpz_class& b = values[(i * 5 + 1) % values.size()];
    scalar sa, sb;
    uint64_t overflow = 0;
    sa.SetBytes(Bytes32(a).data(), &overflow);
    EXPECT_EQ(overflow != 0, a >= N()) << a.get_str(16);
    EXPECT_EQ(IntOf(sa), a % N());
    sb.SetBytes(Bytes32(b).data());
    mpz_class ra = a % N(), rb = b % N();
    EXPECT_EQ(IntOf(scalar::Mul(sa, sb)), ra * rb % N()) << a.get_str(16) << " " << b.get_str(16);
    EXPECT_EQ(IntOf(scalar::Add(sa, sb)), (ra + rb) % N());
    EXPECT_EQ(IntOf(scalar::Negate(sa)), (N() - ra) % N());
    EXPECT_EQ(sa.IsHighMask() != 0, ra > S256().HalfOrder());
    EXPECT_EQ(sa.IsZeroMask() != 0, ra == 0);
    for (int bit : {0, 6, 60, 62, 64, 120, 250, 252}) {
      int count = bit == 252 ? 4 : 7;
      mpz_class expected = (ra >> bit) & ((1 << count) - 1);
      EXPECT_EQ(mpz_class(static_cast<unsigned long>(sa.Bits(bit, count))), expected);
    }
  }
}

TEST(FastBase, MatchesTheByteWindowTable) {
  std::mt19937_64 rng(8);
  mpz_class delta = (mpz_class(1) << 256) - N();
  // The last window's step is a doubling for 30 * 2^252 - N and for N minus
  // it (which is even and goes through the negation).
  mpz_class doubling = (mpz_class(30) << 252) - N();
  std::vector<Buffer> scalars = {Buffer{}, Buffer{0x01}, Buffer(32, 0), Buffer(32, 0xFF), Buffer(33, 0xFF),
                                 IntBytes(N()), IntBytes(N() + 1), IntBytes(N() - 1), IntBytes(N() - 2),
                                 IntBytes(doubling), IntBytes(N() - doubling), IntBytes(N() + doubling),
                                 IntBytes(delta), IntBytes(mpz_class(1) << 252), IntBytes((mpz_class(1) << 252) - 1),
                                 IntBytes(N() + N() - 1)};
  Buffer longN{0x00};
  Buffer nPlus1 = IntBytes(N() + 1);
  longN.insert(longN.end(), nPlus1.begin(), nPlus1.end());
  scalars.push_back(longN);  // 33 bytes, reduced first
  for (const mpz_class& v : Values(rng, 400)) scalars.push_back(IntBytes(v));
  for (int i = 0; i < 50; ++i) scalars.push_back(testref::RandomBytes(rng, 1 + i % 40));
  for (const Buffer& k : scalars) {
    AffinePoint fastPoint = S256().ScalarBaseMult(k);
    AffinePoint reference = S256().ScalarBaseMultReference(k);
    EXPECT_EQ(fastPoint.X, reference.X) << ToHex(k);
    EXPECT_EQ(fastPoint.Y, reference.Y) << ToHex(k);
  }
  // Doubling the point of the doubling case must agree with the sum.
  AffinePoint twice = S256().ScalarBaseMult(IntBytes(doubling));
  AffinePoint half = S256().ScalarBaseMult(IntBytes(mpz_class(15) << 252));
  EXPECT_TRUE(twice == S256().Double(half.X, half.Y));
}

TEST(FastSign, MatchesTheReferenceSigner) {
  std::mt19937_64 rng(9);
  std::vector<Buffer> keys = {IntBytes(mpz_class(1)), IntBytes(N() - 1), IntBytes(N() >> 1),
                              Buffer(32, 0), Buffer(32, 0xFF), IntBytes(N()), IntBytes(N() + 5),
                              Buffer{0x07}, Buffer(33, 0xAB)};
  for (int i = 0; i < 200; ++i) {
    Buffer k = testref::RandomBytes(rng, 32);
    if (i % 5 == 0) std::fill(k.begin(), k.begin() + 8 + i % 9, 0);  // zero top limb
    keys.push_back(k);
  }
  std::vector<Buffer> hashes = {Buffer(32, 0), Buffer(32, 0xFF), IntBytes(N()), Buffer(20, 0x5A),
                                Buffer(40, 0x33), Buffer{}};
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [key, pub] = PrivKeyFromBytes(S256(), keys[i]);
    std::vector<Buffer> signHashes = {testref::RandomBytes(rng, 32), hashes[i % hashes.size()]};
    for (const Buffer& hash : signHashes) {
      Result<Signature> fastSig = key.Sign(hash);
      Result<Signature> reference = signRFC6979Reference(key, hash);
      ASSERT_EQ(fastSig.Err().Text(), reference.Err().Text()) << ToHex(keys[i]);
      if (fastSig.Ok()) {
        EXPECT_EQ(ToHex(fastSig->Serialize64()), ToHex(reference->Serialize64()))
            << ToHex(keys[i]) << " " << ToHex(hash);
      }
    }
    // The same key made from an integer signs the same.
    PrivateKey fromInt(key.PubKey(), key.D());
    Buffer hash = testref::RandomBytes(rng, 32);
    EXPECT_EQ(ToHex(fromInt.Sign(hash)->Serialize64()), ToHex(key.Sign(hash)->Serialize64()));
    EXPECT_EQ(ToHex(fromInt.Serialize().View()), ToHex(key.Serialize().View()));
  }
  // The default key (D = 0) signs as the reference does.
  PrivateKey empty;
  Buffer hash(32, 0x42);
  EXPECT_EQ(ToHex(empty.Sign(hash)->Serialize64()), ToHex(signRFC6979Reference(empty, hash)->Serialize64()));
}

TEST(FastSign, KeyIntegersReadWithoutBranches) {
  std::mt19937_64 rng(10);
  std::vector<Buffer> inputs = {Buffer(32, 0), Buffer(32, 0xFF)};
  for (int zeros : {8, 16, 24, 31}) {
    Buffer b = testref::RandomBytes(rng, 32);
    std::fill(b.begin(), b.begin() + zeros, 0);
    inputs.push_back(b);
  }
  for (const Buffer& b : inputs) {
    SecretInt d = SecretInt::FromBytes32(b.data());
    EXPECT_EQ(d.Get(), IntFromBytes(b)) << ToHex(b);
    SecretInt copy = d;
    EXPECT_EQ(copy.Get(), d.Get());
    SecretInt assigned(mpz_class(1) << 400);
    assigned = d;
    EXPECT_EQ(assigned.Get(), d.Get());
    EXPECT_EQ(mpz_class(assigned.Get() + 1), d.Get() + 1);
  }
}

}  // namespace
}  // namespace varkel::qelkor
