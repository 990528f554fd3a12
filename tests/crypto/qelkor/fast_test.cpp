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
#include "crypto/qelkor/signature.hpp"

namespace varkel::qelkor {
namespace {

using fast::fe;
using fast::scalar;

const mpz_class& P() { return S256().Params().P; }
const mpz_class& N() { return S256().Params().N; }

// Big-endian bytes, aligned to the right: 0x0102 gives thirty zero bytes followed by 01 02. The
// value must lie in 0 to 2^256 - 1, or the copy would start before the array.
std::array<uint8_t, 32> Bytes32(const mpz_class& v) {
  std::array<uint8_t, 32> out{};
  Buffer b = IntBytes(v);
  std::copy(b.begin(), b.end(), out.begin() + (32 - b.size()));
  return out;
}

// Values from P up to 2^256 - 1 may be passed too; read back through IntOf they come out as the
// remainder modulo P.
fe FeOf(const mpz_class& v) {
  fe f;
  f.SetBytes(Bytes32(v).data());
  return f;
}

// The element is taken by value, so normalizing it here leaves the caller's limbs as they were.
// Tests rely on that when they go on using an element with oversized limbs.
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
  // N >> 1 and its successor sit on the two sides of the line between low and high scalars. P, N
  // and their neighbours cover the step where a value has to be reduced.
  std::vector<mpz_class> out = {0, 1, 2, 7, P() - 1, P(), P() + 1, N() - 1, N(), N() + 1,
                                N() >> 1, (N() >> 1) + 1, top, top - 1, mpz_class(1) << 255,
                                (mpz_class(1) << 128) - 1, mpz_class(1) << 192};
  for (int i = 0; i < randomCount; ++i) {
    Buffer b = testref::RandomBytes(rng, 32);
    // The leading 8 to 23 bytes become zero. For i = 14 it is 8 + 14 = 22 bytes, leaving an 80-bit
    // value.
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
    // The stride pairs edge values with each other and with random ones. Index 0 meets index 3, so
    // 0 goes with 7, while index 2 meets index 17, the first random value.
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
    // Fifteen additions to the first copy make 16 * a, with no reduction asked for in between.
    for (int m = 1; m < 16; ++m) sum.Add(fa);
    fe wide;
    wide.Mul(sum, sum);
    EXPECT_EQ(IntOf(wide), (16 * a) * (16 * a) % P());
    wide.Sqr(sum);
    EXPECT_EQ(IntOf(wide), (16 * a) * (16 * a) % P());
    fe negated;
    // The second argument follows the size of the input's limbs: 1 for a freshly loaded element,
    // 16 for one whose limbs are sixteen times their normal bound.
    negated.NegateOf(fa, 1);
    negated.Add(fb);
    // GMP's % keeps the sign of the dividend, so a negative difference needs P added. With modulus
    // 7, -3 % 7 is -3, and (-3 + 7) % 7 gives 4.
    mpz_class expected = ((b - a) % P() + P()) % P();
    EXPECT_EQ(IntOf(negated), expected);
    // The Fermat inverse and square root against GMP.
    fe inverse;
    inverse.Inverse(fa);
    // Zero has no inverse and mpz_invert is not asked for one. The expected value is 0 because the
    // Fermat power a^(P - 2) maps zero to zero.
    mpz_class inv = 0;
    if (a % P() != 0) mpz_invert(inv.get_mpz_t(), a.get_mpz_t(), P().get_mpz_t());
    EXPECT_EQ(IntOf(inverse), inv);
    fe root;
    root.SqrtCandidate(fa);
    mpz_class r;
    // About half of the inputs have no square root. The comparison is therefore with the plain
    // power a^((P + 1) / 4), and whether it squares back to a is left to the user of the
    // candidate.
    mpz_powm(r.get_mpz_t(), a.get_mpz_t(), S256().QPlus1Div4().get_mpz_t(), P().get_mpz_t());
    EXPECT_EQ(IntOf(root), r);
  }
}

TEST(FastField, ProductsAtTheirLargestLimbs) {
  // Every limb at sixteen times its normal bound, the most any caller passes.
  fe top;
  for (int i = 0; i < 4; ++i) top.n[i] = 16 * fe::kM52;
  top.n[4] = 16 * (fe::kM48 + 1);
  mpz_class value = 0;
  // Limbs carry weight 2^52 each. These are wider than 52 bits and overlap their neighbours, so
  // they must be added with carries and cannot simply be joined bit by bit.
  for (int i = 4; i >= 0; --i) value = (value << 52) + static_cast<unsigned long>(top.n[i]);
  fe product;
  product.Mul(top, top);
  EXPECT_EQ(IntOf(product), value * value % P());
  product.Sqr(top);
  EXPECT_EQ(IntOf(product), value * value % P());
  EXPECT_EQ(IntOf(top), value % P());
  fe negated;
  negated.NegateOf(top, 16);
  EXPECT_EQ(IntOf(negated), ((-value) % P() + P()) % P());
  // Limbs this large can hold a multiple of P without being zero, so the zero test has to work
  // modulo P.
  EXPECT_EQ(top.NormalizesToZero(), value % P() == 0);
  fe p = FeOf(P());
  EXPECT_TRUE(p.NormalizesToZero());
  // 16 * P is still zero in the field although its limbs are not.
  p.MulInt(16);
  EXPECT_TRUE(p.NormalizesToZero());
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
    // Thirty times the value gives limbs well above their normal bound for the weak reduction to
    // bring down.
    weak.MulInt(30);
    weak.NormalizeWeak();
    // Four limbs of 52 bits leave 48 for the top one. Weak reduction may leave it at exactly 2^48
    // and the value at or above P; IntOf finishes the job.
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
    // The flag reports that the input was N or more. For N + 1 it is set and the scalar reads 1.
    // One subtraction of N is enough for 32 bytes, as 2^256 is less than 2 * N.
    sa.SetBytes(Bytes32(a).data(), &overflow);
    EXPECT_EQ(overflow != 0, a >= N()) << a.get_str(16);
    EXPECT_EQ(IntOf(sa), a % N());
    sb.SetBytes(Bytes32(b).data());
    mpz_class ra = a % N(), rb = b % N();
    EXPECT_EQ(IntOf(scalar::Mul(sa, sb)), ra * rb % N()) << a.get_str(16) << " " << b.get_str(16);
    EXPECT_EQ(IntOf(scalar::Add(sa, sb)), (ra + rb) % N());
    // The outer remainder covers zero, whose negation must be 0 and not N.
    EXPECT_EQ(IntOf(scalar::Negate(sa)), (N() - ra) % N());
    // Both predicates return masks, so only zero against nonzero counts. N >> 1 itself is still
    // low; the next integer is the first high one.
    EXPECT_EQ(sa.IsHighMask() != 0, ra > S256().HalfOrder());
    EXPECT_EQ(sa.IsZeroMask() != 0, ra == 0);
    // Seven bits from 60 or 62 straddle bit 64. From 250 the window reaches bit 256, one past the
    // top, and that bit must read as zero. At 252 just four bits remain, hence the shorter count.
    for (int bit : {0, 6, 60, 62, 64, 120, 250, 252}) {
      int count = bit == 252 ? 4 : 7;
      mpz_class expected = (ra >> bit) & ((1 << count) - 1);
      EXPECT_EQ(mpz_class(static_cast<unsigned long>(sa.Bits(bit, count))), expected);
    }
  }
}

TEST(FastBase, MatchesTheByteWindowTable) {
  std::mt19937_64 rng(8);
  // 2^256 is congruent to this value modulo N.
  mpz_class delta = (mpz_class(1) << 256) - N();
  // The last window's step is a doubling for 30 * 2^252 - N and for N minus
  // it (which is even and goes through the negation).
  mpz_class doubling = (mpz_class(30) << 252) - N();
  // Lengths differ on purpose, from empty to 33 bytes. N + N - 1 takes 33 bytes and has to come
  // out as the point for N - 1.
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
  // Lengths run from 1 to 40 bytes, so some scalars are longer than the group order and need
  // reducing.
  for (int i = 0; i < 50; ++i) scalars.push_back(testref::RandomBytes(rng, 1 + i % 40));
  for (const Buffer& k : scalars) {
    AffinePoint fastPoint = S256().ScalarBaseMult(k);
    AffinePoint reference = S256().ScalarBaseMultReference(k);
    EXPECT_EQ(fastPoint.X, reference.X) << ToHex(k);
    EXPECT_EQ(fastPoint.Y, reference.Y) << ToHex(k);
  }
  // Doubling the point of the doubling case must agree with the sum.
  AffinePoint twice = S256().ScalarBaseMult(IntBytes(doubling));
  // Twice 15 * 2^252 is 30 * 2^252, which equals the doubling scalar modulo N. Doubling this point
  // must therefore give the same point as the multiplication above.
  AffinePoint half = S256().ScalarBaseMult(IntBytes(mpz_class(15) << 252));
  EXPECT_TRUE(twice == S256().Double(half.X, half.Y));
}

TEST(FastSign, MatchesTheReferenceSigner) {
  std::mt19937_64 rng(9);
  // Zero, values at or above N, a single byte and 33 bytes are all taken by PrivKeyFromBytes, and
  // both signers have to treat the resulting key alike.
  std::vector<Buffer> keys = {IntBytes(mpz_class(1)), IntBytes(N() - 1), IntBytes(N() >> 1),
                              Buffer(32, 0), Buffer(32, 0xFF), IntBytes(N()), IntBytes(N() + 5),
                              Buffer{0x07}, Buffer(33, 0xAB)};
  for (int i = 0; i < 200; ++i) {
    Buffer k = testref::RandomBytes(rng, 32);
    // Between 8 and 16 leading bytes are cleared, which empties at least the top 64 bits of the
    // key.
    if (i % 5 == 0) std::fill(k.begin(), k.begin() + 8 + i % 9, 0);  // zero top limb
    keys.push_back(k);
  }
  std::vector<Buffer> hashes = {Buffer(32, 0), Buffer(32, 0xFF), IntBytes(N()), Buffer(20, 0x5A),
                                Buffer(40, 0x33), Buffer{}};
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [key, pub] = PrivKeyFromBytes(S256(), keys[i]);
    // Every key signs a random hash and one of the fixed ones in rotation, among them a hash equal
    // to N, shorter and longer ones, and an empty one.
    std::vector<Buffer> signHashes = {testref::RandomBytes(rng, 32), hashes[i % hashes.size()]};
    for (const Buffer& hash : signHashes) {
      Result<Signature> fastSig = key.Sign(hash);
      Result<Signature> reference = signRFC6979Reference(key, hash);
      // Both signers must report the same outcome, down to the error text, before their signatures
      // are compared.
      ASSERT_EQ(fastSig.Err().Text(), reference.Err().Text()) << ToHex(keys[i]);
      if (fastSig.Ok()) {
        EXPECT_EQ(ToHex(fastSig->Serialize64()), ToHex(reference->Serialize64()))
            << ToHex(keys[i]) << " " << ToHex(hash);
      }
    }
    // The same key made from an integer signs the same.
    PrivateKey fromInt(key.PubKey(), key.D());
    // A fresh hash is signed by both objects. Signing is deterministic under RFC 6979, so equal
    // keys must give identical bytes.
    Buffer hash = testref::RandomBytes(rng, 32);
    EXPECT_EQ(ToHex(fromInt.Sign(hash)->Serialize64()), ToHex(key.Sign(hash)->Serialize64()));
    EXPECT_EQ(ToHex(fromInt.Serialize().View()), ToHex(key.Serialize().View()));
  }
  // The default key (D = 0) signs as the reference does.
  PrivateKey empty;
  Buffer hash(32, 0x42);
  EXPECT_EQ(ToHex(empty.Sign(hash)->Serialize64()), ToHex(signRFC6979Reference(empty, hash)->Serialize64()));
}

TEST(FastVerify, LambdaSplitRecombinesWithShortHalves) {
  std::mt19937_64 rng(14);
  const mpz_class& lambda = S256().Lambda();
  std::vector<mpz_class> values = Values(rng, 400);
  // These sit where the split has an obvious answer: lambda is 0 + 1 * lambda. As lambda^2 +
  // lambda + 1 is 0 modulo N, lambda^2 equals -1 - lambda.
  for (mpz_class v : std::vector<mpz_class>{lambda, N() - lambda, lambda + 1, lambda * lambda % N()}) values.push_back(v);
  for (const mpz_class& v : values) {
    mpz_class k = v % N();
    scalar s;
    s.SetBytes(Bytes32(k).data());
    fast::LambdaSplit split = fast::SplitLambda(s);
    mpz_class k1 = IntOf(split.k1), k2 = IntOf(split.k2);
    // Each magnitude may take 129 bits, one more than half of 256. Zero passes as well, since
    // mpz_sizeinbase returns 1 for it.
    EXPECT_LE(mpz_sizeinbase(k1.get_mpz_t(), 2), 129u) << k.get_str(16);
    EXPECT_LE(mpz_sizeinbase(k2.get_mpz_t(), 2), 129u) << k.get_str(16);
    // The scalars hold magnitudes only, so the sign flags are applied before recombining.
    if (split.k1Negative) k1 = -k1;
    if (split.k2Negative) k2 = -k2;
    mpz_class sum = ((k1 + k2 * lambda) % N() + N()) % N();
    EXPECT_EQ(sum, k) << k.get_str(16);
    // The curve object's floor split agrees on the point it stands for.
    KoblitzCurve::Split reference = S256().splitK(IntBytes(k));
    // The two splits may choose different halves for the same k. What must hold for both is k1 +
    // k2 * lambda = k modulo N.
    mpz_class r1 = IntFromBytes(reference.k1) * reference.sign1, r2 = IntFromBytes(reference.k2) * reference.sign2;
    EXPECT_EQ(((r1 + r2 * lambda) % N() + N()) % N(), k);
  }
}

// A signature whose verification computes u1 * G + u2 * Q for the chosen
// u1, u2 and Q, worked out backwards with the reference routines: r from the
// sum, s = r / u2, e = u1 * s. Empty when the sum is infinity or r is zero.
struct Forged {
  Buffer hash;
  mpz_class r, s;
  // While this is false, hash and s are not filled in and the result must not be used.
  bool made = false;
};

// Inverse modulo N. The argument must not be a multiple of N, and the callers rule zero out
// beforehand.
mpz_class Inverse(const mpz_class& v) {
  mpz_class out;
  mpz_invert(out.get_mpz_t(), v.get_mpz_t(), N().get_mpz_t());
  return out;
}

// A verifier computes u1 = e / s and u2 = r / s. Traced with modulus 7, r = 3, u1 = 4 and u2 = 2:
// s = 3 / 2 = 5 and e = 4 * 5 = 6. Then 1 / s = 3 gives back r / s = 9 = 2 and e / s = 18 = 4. The
// value u2 must have an inverse.
Forged Forge(const mpz_class& u1, const mpz_class& u2, const AffinePoint& q) {
  const KoblitzCurve& c = S256();
  AffinePoint a = c.ScalarBaseMultReference(IntBytes(u1));
  AffinePoint b = c.ScalarMult(q.X, q.Y, IntBytes(u2));
  AffinePoint sum = c.Add(a.X, a.Y, b.X, b.Y);
  Forged out;
  out.r = sum.X % N();
  if ((sum.X == 0 && sum.Y == 0) || out.r == 0) return out;
  out.s = out.r * Inverse(u2) % N();
  mpz_class e = u1 * out.s % N();
  // The full 32 bytes keep leading zeros, so the hash reads back as the same integer e.
  auto bytes = Bytes32(e);
  out.hash.assign(bytes.begin(), bytes.end());
  out.made = true;
  return out;
}

// The last remainder turns P - 0 back into 0, so infinity, written (0, 0), is its own negative.
AffinePoint Neg(const AffinePoint& p) { return {p.X, (P() - p.Y) % P()}; }

Buffer Compressed(const AffinePoint& p) {
  // P is odd, so y and P - y differ in parity and the prefix alone tells which of the two belongs
  // to x.
  Buffer out{static_cast<uint8_t>(mpz_odd_p(p.Y.get_mpz_t()) ? 0x03 : 0x02)};
  auto x = Bytes32(p.X);
  out.insert(out.end(), x.begin(), x.end());
  return out;
}

// Coordinates and integers are handed over unwrapped, so values outside their range and keys off
// the curve reach the verifier too.
bool Fast(const AffinePoint& q, ByteView hash, const mpz_class& r, const mpz_class& s) {
  return VerifyEcdsa(S256(), q.X, q.Y, hash, r, s);
}
bool Reference(const AffinePoint& q, ByteView hash, const mpz_class& r, const mpz_class& s) {
  return VerifyEcdsaReference(S256(), q.X, q.Y, hash, r, s);
}

TEST(FastVerify, MatchesTheReferenceVerifier) {
  std::mt19937_64 rng(11);
  const KoblitzCurve& c = S256();
  const AffinePoint g{c.Params().Gx, c.Params().Gy};
  // These keys are small or special multiples of G: 1, -1, lambda and -2. With Q = -G, equal u1
  // and u2 cancel to infinity, and Forge reports that as not made.
  std::vector<AffinePoint> keys = {g, Neg(g), c.ScalarBaseMultReference(IntBytes(c.Lambda())),
                                   c.ScalarBaseMultReference(IntBytes(N() - 2))};
  for (int i = 0; i < 60; ++i) keys.push_back(c.ScalarBaseMultReference(testref::RandomBytes(rng, 32)));
  std::vector<mpz_class> scalars = {1, 2, 3, N() - 1, N() - 2, N() >> 1, (N() >> 1) + 1, mpz_class(1) << 128,
                                    (mpz_class(1) << 128) - 1, (mpz_class(1) << 129) + 1, c.Lambda(),
                                    N() - c.Lambda()};
  int made = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const AffinePoint& q = keys[i];
    // Chosen halves of the joint sum, among them the edges of both tables
    // and of the split, then random ones.
    std::vector<std::pair<mpz_class, mpz_class>> pairs = {
        {0, scalars[i % scalars.size()]},
        {scalars[(i + 3) % scalars.size()], scalars[i % scalars.size()]},
        {IntFromBytes(testref::RandomBytes(rng, 32)) % N(), IntFromBytes(testref::RandomBytes(rng, 32)) % N()},
        {IntFromBytes(testref::RandomBytes(rng, 16)), IntFromBytes(testref::RandomBytes(rng, 32)) % N()}};
    for (const auto& [u1, u2] : pairs) {
      // Forge divides by u2, so zero cannot be used.
      if (u2 == 0) continue;
      Forged f = Forge(u1, u2, q);
      if (!f.made) continue;
      ++made;
      EXPECT_TRUE(Fast(q, f.hash, f.r, f.s)) << i << " " << u1.get_str(16) << " " << u2.get_str(16);
      EXPECT_TRUE(Reference(q, f.hash, f.r, f.s));
      // Either S, a changed hash, a changed r, and r or s at N - 1, N, N + 1.
      mpz_class n = N();
      // Replacing s by N - s negates the whole sum, which keeps its x, so that signature still
      // holds. The other pairs move r or s by one or place them on the limits of the valid range.
      std::vector<std::pair<mpz_class, mpz_class>> variants = {
          {f.r, n - f.s}, {f.r + 1, f.s}, {f.r, f.s + 1}, {n - 1, f.s}, {n, f.s},
          {n + 1, f.s},  {f.r, n - 1},    {f.r, n},       {f.r, n + 1}, {0, f.s}};
      for (const auto& [r, s] : variants) {
        // The verdict itself is not fixed for these variants; both verifiers just have to reach
        // the same one.
        EXPECT_EQ(Fast(q, f.hash, r, s), Reference(q, f.hash, r, s)) << r.get_str(16) << " " << s.get_str(16);
      }
      Buffer altered = f.hash;
      // Flipping the top bit of one byte changes e, and with it u1, while u2 stays. The byte moves
      // along with i.
      altered[i % 32] ^= 0x80;
      EXPECT_FALSE(Fast(q, altered, f.r, f.s));
    }
    // Random signatures, hashes of other lengths and a hash at or above N.
    for (const Buffer& hash : {testref::RandomBytes(rng, 32), testref::RandomBytes(rng, 20),
                               testref::RandomBytes(rng, 40), Buffer(32, 0xFF), Buffer{}}) {
      mpz_class r = IntFromBytes(testref::RandomBytes(rng, 32)) % N();
      mpz_class s = IntFromBytes(testref::RandomBytes(rng, 32)) % N();
      EXPECT_EQ(Fast(q, hash, r, s), Reference(q, hash, r, s));
    }
  }
  // At most 64 keys times 4 pairs can be made. The lower limit keeps the test from passing when
  // nearly every case was skipped.
  EXPECT_GT(made, 200);
}

TEST(FastVerify, SumsAtInfinityDoublingsAndXAboveN) {
  std::mt19937_64 rng(12);
  const KoblitzCurve& c = S256();
  testref::Secp secp;
  // The result can be zero, so callers test it before dividing.
  auto randomScalar = [&] { return IntFromBytes(testref::RandomBytes(rng, 32)) % N(); };
  // Two independent libraries join the two verifiers here. libsecp256k1 takes the 64-byte form and
  // OpenSSL the output of Serialize.
  auto bothAgree = [&](const AffinePoint& q, const Forged& f) {
    EXPECT_TRUE(Fast(q, f.hash, f.r, f.s));
    EXPECT_TRUE(Reference(q, f.hash, f.r, f.s));
    Buffer pub = Compressed(q);
    Signature sig{f.r, f.s};
    EXPECT_TRUE(secp.Verify(pub, f.hash, sig.Serialize64()));
    EXPECT_TRUE(testref::OpenSslVerify(pub, f.hash, sig.Serialize()));
  };
  // A point whose x lies in [N, P): its signatures carry r = x - N.
  mpz_class x = N() + 1;  // r = 0 would be refused before the sum
  mpz_class y;
  for (;; ++x) {
    mpz_class rhs = (x * x * x + 7) % P();
    // The power is a root only if rhs is a square, so the square is compared before x is accepted.
    // About every second x passes, and the search ends quickly.
    mpz_powm(y.get_mpz_t(), rhs.get_mpz_t(), c.QPlus1Div4().get_mpz_t(), P().get_mpz_t());
    if (y * y % P() == rhs) break;
  }
  const AffinePoint high{x, y};
  ASSERT_TRUE(c.IsOnCurve(high.X, high.Y));
  int checked = 0;
  for (int i = 0; i < 30; ++i) {
    mpz_class u1 = randomScalar(), u2 = randomScalar();
    if (u1 == 0 || u2 == 0) continue;
    ++checked;
    // Q = (high - u1 G) / u2, so that u1 G + u2 Q = high.
    AffinePoint a = Neg(c.ScalarBaseMultReference(IntBytes(u1)));
    AffinePoint diff = c.Add(high.X, high.Y, a.X, a.Y);
    AffinePoint q = c.ScalarMult(diff.X, diff.Y, IntBytes(Inverse(u2)));
    Forged f = Forge(u1, u2, q);
    ASSERT_TRUE(f.made);
    // The reduction hides that x is above N: for x = N + 5 the signature carries r = 5. A verifier
    // that compares x with r alone would refuse it, so r + N has to be tried as well.
    ASSERT_EQ(f.r, x - N());
    bothAgree(q, f);
    // The same r read as the point's x itself does not match.
    Forged other = f;
    other.r = f.r + 1;
    EXPECT_EQ(Fast(q, other.hash, other.r, other.s), Reference(q, other.hash, other.r, other.s));

    // Q = (u1 / u2) G: u2 Q equals u1 G, the sum is a doubling.
    AffinePoint same = c.ScalarBaseMultReference(IntBytes(u1 * Inverse(u2) % N()));
    Forged twice = Forge(u1, u2, same);
    ASSERT_TRUE(twice.made);
    // Two equal addends break the ordinary addition formula, so the joint sum must switch to a
    // doubling to get this right.
    bothAgree(same, twice);

    // Q = -(u1 / u2) G: the sum is the point at infinity, never valid.
    AffinePoint opposite = Neg(same);
    mpz_class s = randomScalar();
    if (s == 0) continue;
    // Forge gives nothing for a sum at infinity, so the signature is built from a chosen s: r = u2
    // * s and e = u1 * s. Both r and s are nonzero, so the range check lets them through and the
    // refusal has to come from the sum.
    mpz_class r = u2 * s % N();
    auto e = Bytes32(u1 * s % N());
    Buffer hash(e.begin(), e.end());
    EXPECT_FALSE(Fast(opposite, hash, r, s));
    EXPECT_FALSE(Reference(opposite, hash, r, s));
  }
  EXPECT_GT(checked, 25);
}

TEST(FastVerify, KeysOffTheCurveGoThroughTheCurveObject) {
  std::mt19937_64 rng(13);
  const KoblitzCurve& c = S256();
  const AffinePoint g{c.Params().Gx, c.Params().Gy};
  // Some of these are G with P added to one coordinate: congruent to a curve point but not
  // reduced. The others, such as (0, 0) and (1, 1), miss the curve equation.
  std::vector<AffinePoint> keys = {{0, 0}, {g.X, g.Y + 1}, {g.X + P(), g.Y}, {g.X, g.Y + P()}, {P(), 0},
                                   {0, 7}, {1, 1}, {g.X, 0}};
  for (int i = 0; i < 10; ++i) {
    keys.push_back({IntFromBytes(testref::RandomBytes(rng, 32)), IntFromBytes(testref::RandomBytes(rng, 32))});
  }
  for (const AffinePoint& q : keys) {
    for (int i = 0; i < 4; ++i) {
      Buffer hash = testref::RandomBytes(rng, 32);
      mpz_class u1 = IntFromBytes(testref::RandomBytes(rng, 32)) % N();
      // Taking the remainder by N - 1 and adding 1 gives 1 to N - 1, so u2 has an inverse.
      mpz_class u2 = IntFromBytes(testref::RandomBytes(rng, 32)) % (N() - 1) + 1;
      Forged f = Forge(u1, u2, q);
      // Where no signature could be worked out for such a key, random r, s and hash take its
      // place.
      mpz_class r = f.made ? f.r : IntFromBytes(testref::RandomBytes(rng, 32)) % N();
      mpz_class s = f.made ? f.s : IntFromBytes(testref::RandomBytes(rng, 32)) % N();
      Buffer h = f.made ? f.hash : hash;
      // Off the curve the group laws need not hold, so no verdict is expected in advance, only the
      // same one from both.
      EXPECT_EQ(Fast(q, h, r, s), Reference(q, h, r, s)) << q.X.get_str(16) << " " << q.Y.get_str(16);
    }
  }
}

TEST(FastSign, KeyIntegersReadWithoutBranches) {
  std::mt19937_64 rng(10);
  std::vector<Buffer> inputs = {Buffer(32, 0), Buffer(32, 0xFF)};
  // Clearing 8, 16 or 24 bytes empties one, two or three whole 64-bit words at the top; 31 leaves
  // a single byte. The integer must still equal one read in the ordinary way.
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
    // The target first holds 2^400, which is longer than any key. Assignment must leave nothing of
    // its upper part behind.
    SecretInt assigned(mpz_class(1) << 400);
    assigned = d;
    EXPECT_EQ(assigned.Get(), d.Get());
    // Adding 1 checks that the integer also works as an operand. For the key of all 0xFF bytes the
    // carry runs through to 2^256.
    EXPECT_EQ(mpz_class(assigned.Get() + 1), d.Get() + 1);
  }
}

}  // namespace
}  // namespace varkel::qelkor
