/*
 * Checks the secp256k1 curve object by comparing points that must agree: published multiples,
 * group identities, and results from libsecp256k1. Everything goes through the one shared object
 * that S256() returns, and points are compared in affine form with (0, 0) standing for infinity.
 * The Jacobian tests lift affine points to chosen Z values, run the raw addition and doubling, and
 * bring the result back before comparing. The digit and split tests put the pieces back together
 * as integers instead. Random inputs come from generators with fixed seeds, so a failing round
 * repeats on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include <gmpxx.h>

#include "crypto/qelkor/curve.hpp"
#include "crypto/qelkor/reference.hpp"

namespace varkel::qelkor {
namespace {

using testref::Hex;

// Builds the 65-byte form 0x04, X, Y for comparison with library output. IntBytes may return fewer
// than 32 bytes, so each coordinate is padded with zeros on the left. Coordinates must fit in 32
// bytes, or the unsigned subtraction wraps.
Buffer Uncompressed(const AffinePoint& p) {
  Buffer out{0x04};
  for (const mpz_class* v : {&p.X, &p.Y}) {
    Buffer bytes = IntBytes(*v);
    out.insert(out.end(), 32 - bytes.size(), 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

AffinePoint Point(const char* x, const char* y) { return {mpz_class(x, 16), mpz_class(y, 16)}; }

const KoblitzCurve& C() { return S256(); }
AffinePoint G() { return {C().Params().Gx, C().Params().Gy}; }

TEST(Curve, Constants) {
  const CurveParams& p = C().Params();
  EXPECT_EQ(p.BitSize, 256);
  EXPECT_EQ(C().ByteSize(), 32);
  // P is 3 mod 4, so raising a square to (P + 1) / 4 gives one of its square roots.
  EXPECT_EQ(C().QPlus1Div4(), (p.P + 1) / 4);
  EXPECT_EQ(C().HalfOrder(), p.N >> 1);
  // lambda and beta are cube roots of one, and lambda * G = (beta * Gx, Gy).
  mpz_class l3, b3;
  mpz_powm_ui(l3.get_mpz_t(), C().Lambda().get_mpz_t(), 3, p.N.get_mpz_t());
  EXPECT_EQ(l3, 1);
  fieldVal beta = C().Beta();
  mpz_class beta_int = IntFromBytes(fieldVal(beta).Normalize().Bytes());
  mpz_powm_ui(b3.get_mpz_t(), beta_int.get_mpz_t(), 3, p.P.get_mpz_t());
  EXPECT_EQ(b3, 1);
  AffinePoint lg = C().ScalarBaseMult(IntBytes(C().Lambda()));
  EXPECT_EQ(lg.X, beta_int * p.Gx % p.P);
  EXPECT_EQ(lg.Y, p.Gy);
}

TEST(Curve, KnownMultiples) {
  // Published multiples of the base point.
  const AffinePoint g2 = Point("C6047F9441ED7D6D3045406E95C07CD85C778E4B8CEF3CA7ABAC09B95C709EE5",
                               "1AEBEFCE483EC46F50F66BE54481409A026E65B0E6FDF802F3B5F6B7CAFE8497");
  const AffinePoint g3 = Point("F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9",
                               "3880A2EB75F7B2E444F2F9A5D3BC056980CF7CF2B06626FB41AF392A47B174BA");
  const mpz_class& n = C().Params().N;
  // Negating a point keeps x and turns y into P - y. Since n * G is infinity, (n - 1) * G must be
  // this point.
  const AffinePoint gNeg{C().Params().Gx, C().Params().P - C().Params().Gy};
  struct Case {
    mpz_class k;
    AffinePoint expected;
  } cases[] = {{1, G()}, {2, g2}, {3, g3}, {n - 1, gNeg}};
  for (const auto& c : cases) {
    EXPECT_EQ(C().ScalarBaseMult(IntBytes(c.k)), c.expected) << c.k.get_str(16);
    // The general multiplication gets the same scalars with G as an ordinary point, so both routes
    // have to land on the same result.
    EXPECT_EQ(C().ScalarMult(G().X, G().Y, IntBytes(c.k)), c.expected) << c.k.get_str(16);
  }
  EXPECT_EQ(C().Double(G().X, G().Y), g2);
  EXPECT_EQ(C().Add(G().X, G().Y, G().X, G().Y), g2);
  EXPECT_EQ(C().Add(g2.X, g2.Y, G().X, G().Y), g3);
  EXPECT_TRUE(C().IsOnCurve(g3.X, g3.Y));
  EXPECT_TRUE(C().IsOnCurve(G().X, G().Y));
  // (0, 0) does not satisfy y^2 = x^3 + 7, which is why it is free to stand for infinity.
  EXPECT_FALSE(C().IsOnCurve(0, 0));
  EXPECT_FALSE(C().IsOnCurve(G().X, G().Y + 1));
}

TEST(Curve, ScalarEdgeCases) {
  const AffinePoint inf{0, 0};
  const mpz_class& n = C().Params().N;
  EXPECT_EQ(C().ScalarBaseMult(Buffer{0x01}), G());
  EXPECT_EQ(C().ScalarBaseMult(Buffer{}), inf);
  EXPECT_EQ(C().ScalarBaseMult(Buffer(32, 0)), inf);
  // N is the order of G, so multiplying by it gives infinity just as a zero scalar does.
  EXPECT_EQ(C().ScalarBaseMult(IntBytes(n)), inf);
  Buffer nPlus1 = IntBytes(n + 1);
  nPlus1.insert(nPlus1.begin(), 0x00);  // 33 bytes: reduced first
  EXPECT_EQ(C().ScalarBaseMult(nPlus1), G());
  EXPECT_EQ(C().ScalarMult(G().X, G().Y, Buffer{}), inf);
  EXPECT_EQ(C().ScalarMult(G().X, G().Y, Buffer(32, 0)), inf);
  EXPECT_EQ(C().ScalarMult(G().X, G().Y, IntBytes(n)), inf);
  EXPECT_EQ(C().ScalarMult(G().X, G().Y, nPlus1), G());
  // Infinity as the input point stays infinity whatever the scalar.
  EXPECT_EQ(C().ScalarMult(0, 0, Buffer{0x05}), inf);
  // Unreduced 32-byte scalars at and above N still name the right point.
  EXPECT_EQ(C().ScalarBaseMult(IntBytes(n + 2)), C().Double(G().X, G().Y));
  EXPECT_EQ(C().ScalarMult(G().X, G().Y, IntBytes(n + 2)), C().Double(G().X, G().Y));
}

TEST(Curve, AffineAddAndDouble) {
  const AffinePoint inf{0, 0};
  const AffinePoint neg{G().X, C().Params().P - G().Y};
  EXPECT_EQ(C().Add(G().X, G().Y, neg.X, neg.Y), inf);
  EXPECT_EQ(C().Add(0, 0, G().X, G().Y), G());
  EXPECT_EQ(C().Add(G().X, G().Y, 0, 0), G());
  // With y = 0 the tangent is vertical and the doubling has no finite result. The point (5, 0) is
  // not on the curve, so this exercises the formula alone.
  EXPECT_EQ(C().Double(5, 0), inf);
  std::mt19937_64 rng(11);
  for (int i = 0; i < 50; ++i) {
    Buffer a = testref::RandomBytes(rng, 32);
    AffinePoint p = C().ScalarBaseMult(a);
    // Adding a point to itself cannot use the chord formula, whose slope would be 0 / 0. Add has
    // to notice equal inputs and double.
    EXPECT_EQ(C().Add(p.X, p.Y, p.X, p.Y), C().Double(p.X, p.Y));
    EXPECT_TRUE(C().IsOnCurve(p.X, p.Y));
  }
}

// The Jacobian triple (x z^2, y z^3, z) of an affine point.
jacobianPoint WithZ(const AffinePoint& p, const fieldVal& z) {
  jacobianPoint out;
  bigAffineToField(p.X, p.Y, out.x, out.y);
  fieldVal z2, z3;
  // With z = 2 the affine point (x, y) becomes (4x, 8y, 2); dividing by z^2 and z^3 leads back to
  // (x, y). Any nonzero z names the same point.
  z2.SquareVal(z);
  z3.Mul2(z2, z);
  out.x.Mul(z2).Normalize();
  out.y.Mul(z3).Normalize();
  out.z = z;
  return out;
}

TEST(Curve, JacobianAdditionOnEveryFooting) {
  // The scalar multiplications reach only some of the Z combinations; each
  // is checked here against libsecp256k1's point for the summed scalar.
  testref::Secp secp;
  std::mt19937_64 rng(31);
  const mpz_class& n = C().Params().N;
  fieldVal one;
  one.SetInt(1);
  auto randomZ = [&rng] {
    fieldVal z;
    Buffer bytes = testref::RandomBytes(rng, 32);
    // The span has a fixed length of 32, so the buffer must hold exactly that many bytes.
    z.SetBytes(std::span<const uint8_t, 32>(bytes.data(), 32));
    return z;
  };
  for (int i = 0; i < 60; ++i) {
    Buffer k1 = testref::RandomBytes(rng, 32), k2 = testref::RandomBytes(rng, 32);
    mpz_class a = IntFromBytes(k1) % n, b = IntFromBytes(k2) % n;
    if (i % 3 == 1) b = a;      // the same point: a doubling
    if (i % 3 == 2) b = n - a;  // its negative: infinity
    AffinePoint pa = C().ScalarBaseMult(IntBytes(a)), pb = C().ScalarBaseMult(IntBytes(b));
    mpz_class sum = (a + b) % n;
    AffinePoint expected{0, 0};
    // Scalar zero has no public key in libsecp256k1, so for a sum of zero the expected point stays
    // at (0, 0).
    if (sum != 0) {
      Buffer sumBytes = IntBytes(sum);
      // IntBytes drops leading zeros, and the padding restores the 32 bytes of a secret key.
      sumBytes.insert(sumBytes.begin(), 32 - sumBytes.size(), 0);
      Buffer pub = secp.PubKey(sumBytes);
      // The public key is 65 bytes: the 0x04 prefix, X at offsets 1 to 32 and Y at 33 to 64.
      expected = {IntFromBytes(ByteView(pub).subspan(1, 32)), IntFromBytes(ByteView(pub).subspan(33, 32))};
    }
    // One value goes into both points of the "equal" case, since two separate draws would
    // practically never match.
    fieldVal shared = randomZ();
    struct Footing {
      fieldVal z1, z2;
      const char* name;
    } footings[] = {{one, one, "both one"},
                    {shared, shared, "equal"},
                    {randomZ(), one, "second one"},
                    {one, randomZ(), "first one"},
                    {randomZ(), randomZ(), "generic"}};
    for (const auto& f : footings) {
      jacobianPoint p1 = WithZ(pa, f.z1), p2 = WithZ(pb, f.z2), result;
      addJacobian(p1, p2, result);
      EXPECT_EQ(fieldJacobianToBigAffine(result), expected) << f.name << " " << i;
      jacobianPoint twice;
      doubleJacobian(p1, twice);
      EXPECT_EQ(fieldJacobianToBigAffine(twice), C().Double(pa.X, pa.Y)) << f.name << " " << i;
    }
    // A default-built point is infinity. It is added from the left and from the right, because
    // either operand can be the empty one.
    jacobianPoint infinity, p1 = WithZ(pa, shared), result;
    addJacobian(infinity, p1, result);
    EXPECT_EQ(fieldJacobianToBigAffine(result), pa);
    addJacobian(p1, infinity, result);
    EXPECT_EQ(fieldJacobianToBigAffine(result), pa);
  }
}

TEST(Curve, BaseTable) {
  for (int w = 0; w < KoblitzCurve::kWindows; ++w) {
    jacobianPoint zero = C().BytePoint(w, 0);
    EXPECT_EQ(fieldJacobianToBigAffine(zero), (AffinePoint{0, 0}));
  }
  jacobianPoint first = C().BytePoint(31, 1);
  EXPECT_EQ(fieldJacobianToBigAffine(first), G());
  jacobianPoint top = C().BytePoint(0, 1);
  // Windows count from the most significant byte: entry d of window w is d * 256^(31 - w) * G.
  // Window 31 therefore starts at G and window 0 at 2^248 * G.
  mpz_class scale = mpz_class(1) << 248;
  EXPECT_EQ(fieldJacobianToBigAffine(top), C().ScalarMult(G().X, G().Y, IntBytes(scale)));
  jacobianPoint mid = C().BytePoint(20, 0xAB);
  // Window 20 has 31 - 20 = 11 bytes below it, hence the shift by 88 bits.
  mpz_class k = mpz_class(0xAB) << (8 * 11);
  EXPECT_EQ(fieldJacobianToBigAffine(mid), C().ScalarMult(G().X, G().Y, IntBytes(k)));
}

TEST(Curve, NafDigits) {
  struct Case {
    uint64_t k;
  } cases[] = {{0}, {1}, {3}, {7}, {0xB}, {0x55}, {0xFF}, {0xFFFF}, {0x8000000000000001ULL},
               {0xFFFFFFFFFFFFFFFFULL}, {0x123456789ABCDEFULL}};
  for (const auto& c : cases) {
    // The value goes through decimal text because gmpxx has no constructor for unsigned long long,
    // which uint64_t is on some platforms.
    Buffer k = IntBytes(mpz_class(std::to_string(c.k)));
    // The digits 1 and -1 come back as two bit strings. For 7 = 8 - 1, pos is 1000 and neg is 0001
    // in binary.
    NafDigits naf = NAF(k);
    mpz_class pos = IntFromBytes(naf.pos), neg = IntFromBytes(naf.neg);
    EXPECT_EQ(pos - neg, mpz_class(std::to_string(c.k)));
    mpz_class any = pos | neg;
    EXPECT_EQ(any & (any >> 1), 0) << c.k;  // no two adjacent digits
    EXPECT_EQ(pos & neg, 0);
    // The recoding can need one bit more than the input: 0xFF becomes 256 - 1, whose top digit
    // falls into a second byte. That extra byte may appear only when it holds a digit.
    EXPECT_TRUE(naf.pos.size() == k.size() || naf.pos.size() == k.size() + 1);
    if (naf.pos.size() == k.size() + 1) {
      EXPECT_NE(naf.pos[0] | naf.neg[0], 0);
    }
  }
}

TEST(Curve, SplitK) {
  std::mt19937_64 rng(5);
  const mpz_class& n = C().Params().N;
  for (int i = 0; i < 500; ++i) {
    Buffer k = testref::RandomBytes(rng, 32);
    auto split = C().splitK(k);
    // The halves are magnitudes, with the sign kept apart as a factor.
    mpz_class k1 = IntFromBytes(split.k1) * split.sign1;
    mpz_class k2 = IntFromBytes(split.k2) * split.sign2;
    mpz_class combined = k1 + k2 * C().Lambda() - IntFromBytes(k);
    mpz_class r;
    mpz_mod(r.get_mpz_t(), combined.get_mpz_t(), n.get_mpz_t());
    EXPECT_EQ(r, 0);
    // Seventeen bytes leave room for halves slightly over 128 bits. Short halves are the point of
    // the split, as they cut the number of doublings about in half.
    EXPECT_LE(split.k1.size(), 17u);
    EXPECT_LE(split.k2.size(), 17u);
  }
}

TEST(Curve, MatchesLibsecp256k1) {
  testref::Secp secp;
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 2000; ++i) {
    Buffer k = testref::RandomBytes(rng, 32);
    if (i % 7 == 0) std::fill(k.begin(), k.begin() + 1 + (i % 20), 0);  // short scalars
    // libsecp256k1 refuses zero and anything from N up, so such scalars have no answer to compare
    // with.
    if (!secp.ValidKey(k)) continue;
    AffinePoint ours = C().ScalarBaseMult(k);
    ASSERT_EQ(Uncompressed(ours), secp.PubKey(k)) << ToHex(k);

    Buffer m = testref::RandomBytes(rng, 32);
    if (!secp.ValidKey(m)) continue;
    // The point just checked becomes the input of the general multiplication, so that runs on
    // arbitrary points and not on G alone.
    AffinePoint product = C().ScalarMult(ours.X, ours.Y, m);
    ASSERT_EQ(Uncompressed(product), secp.Mul(Uncompressed(ours), m)) << ToHex(k) << " " << ToHex(m);
  }
}

TEST(Curve, ConcurrentFirstUse) {
  // Run first in its own process under TSan: every thread races to build it.
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts. Each thread writes only its own
  // element, so the results need no lock.
  std::vector<AffinePoint> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &results] {
      const KoblitzCurve& curve = S256();
      results[static_cast<size_t>(t)] = curve.ScalarBaseMult(Buffer{static_cast<uint8_t>(t + 1)});
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(results[static_cast<size_t>(t)],
              C().ScalarMult(G().X, G().Y, Buffer{static_cast<uint8_t>(t + 1)}));
  }
}

}  // namespace
}  // namespace varkel::qelkor
