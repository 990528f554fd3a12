/*
 * Checks fieldVal arithmetic against GMP. Value turns the ten limbs back into an integer without
 * reducing them, so a test can demand an exact result where an operation must not reduce, and
 * compare through Mod where any representative of the residue will do. Inputs come from fixed
 * seeds, so a failure repeats, and from a list of values around P. Magnitude bounds how far limbs
 * may outgrow 26 bits (22 for the top one) before an operation.
 */
#include <gtest/gtest.h>

#include <random>

#include <gmpxx.h>

#include "crypto/qelkor/curve.hpp"
#include "crypto/qelkor/field.hpp"
#include "crypto/qelkor/reference.hpp"

namespace varkel::qelkor {
namespace {

const mpz_class kP("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", 16);

// The integer the limbs stand for, unreduced.
mpz_class Value(const fieldVal& f) {
  // Works from limb 9 down, shifting by 26 and adding the next limb. Oversized limbs are fine
  // because the addition carries: 2^26 in limb 0 counts the same as 1 in limb 1.
  mpz_class v;
  for (int i = 9; i >= 0; --i) {
    v <<= 26;
    v += f.n[i];
  }
  return v;
}

mpz_class Mod(const mpz_class& v) {
  mpz_class r;
  mpz_mod(r.get_mpz_t(), v.get_mpz_t(), kP.get_mpz_t());
  return r;
}

// A value whose limbs may use up to `magnitude` times the normalised range.
fieldVal Random(std::mt19937_64& rng, uint32_t magnitude) {
  fieldVal f;
  for (int i = 0; i < 10; ++i) {
    // Widened to 64 bits before multiplying. At magnitude 8 a low limb reaches at most 2^29 - 1
    // and the top one 2^25 - 1.
    uint64_t limit = static_cast<uint64_t>(magnitude) * (i == 9 ? 0x400000u : 0x4000000u);
    f.n[i] = static_cast<uint32_t>(rng() % limit);
  }
  return f;
}

// Limb forms at and just above P, whose reduction is the hard case.
std::vector<fieldVal> EdgeValues() {
  std::vector<fieldVal> out;
  std::vector<mpz_class> values = {0, 1, kP - 1, kP, kP + 1, kP + 1000, (mpz_class(1) << 256) - 1};
  for (const auto& v : values) {
    fieldVal f;
    std::array<uint8_t, 32> bytes{};
    size_t count = 0;
    // Big-endian export pushed against the end of the array, so the zeros in front remain: the
    // value 1 lands in byte 31.
    mpz_export(bytes.data() + 32 - (mpz_sizeinbase(v.get_mpz_t(), 256)), &count, 1, 1, 1, 0, v.get_mpz_t());
    f.SetBytes(bytes);
    out.push_back(f);
  }
  return out;
}

TEST(FieldVal, NormalizeEdgeValues) {
  fieldVal p;
  p.SetHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
  // SetHex must keep P as it is, not turn it into 0. Bit 32 is the one clear bit of P above its
  // low word; it is bit 32 - 26 = 6 of limb 1, hence 0x3FFFFBF.
  const uint32_t pLimbs[10] = {0x3FFFC2F, 0x3FFFFBF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF,
                               0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFFF, 0x3FFFFF};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p.n[i], pLimbs[i]);
  EXPECT_TRUE(p.Normalize().IsZero());

  fieldVal pPlus1;
  pPlus1.SetHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC30");
  fieldVal one;
  one.SetInt(1);
  EXPECT_TRUE(pPlus1.Normalize().Equals(one));

  std::array<uint8_t, 32> ff;
  ff.fill(0xFF);
  fieldVal max;
  max.SetBytes(ff).Normalize();
  EXPECT_EQ(Value(max), (mpz_class(1) << 32) + 976);

  // Every limb at its top: far above P before normalisation.
  fieldVal top;
  // The value is about 2^266, some 2^10 times P, so subtracting P once cannot normalise it.
  for (auto& limb : top.n) limb = 0xFFFFFFFFu;
  std::vector<fieldVal> edges = EdgeValues();
  edges.push_back(top);
  for (const fieldVal& edge : edges) {
    fieldVal f = edge;
    mpz_class expected = Mod(Value(edge));
    f.Normalize();
    EXPECT_EQ(Value(f), expected);
    for (int i = 0; i < 9; ++i) EXPECT_LT(f.n[i], 1u << 26);
    EXPECT_LT(f.n[9], 1u << 22);
  }
}

TEST(FieldVal, SetHexAndBytes) {
  fieldVal a, b;
  a.SetHex("7");
  b.SetHex("07");
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.String(), "0000000000000000000000000000000000000000000000000000000000000007");
  fieldVal c;
  c.SetByteSlice(Buffer{0x01, 0x02});
  EXPECT_EQ(Value(c), 0x0102);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    Buffer bytes = testref::RandomBytes(rng, 32);
    fieldVal f;
    f.SetBytes(std::span<const uint8_t, 32>(bytes.data(), 32));
    EXPECT_EQ(Value(f), qelkor::IntFromBytes(bytes));  // not reduced
    fieldVal n = f;
    n.Normalize();
    auto out = n.Bytes();
    EXPECT_EQ(qelkor::IntFromBytes(out), Mod(Value(f)));
    EXPECT_EQ(n.String(), ToHex(out));
  }
}

TEST(FieldVal, ArithmeticMatchesGmp) {
  std::mt19937_64 rng(42);
  std::vector<fieldVal> edges = EdgeValues();
  for (int round = 0; round < 3000; ++round) {
    // Magnitudes up to 8 on both sides, with the at-and-above-P values mixed in.
    fieldVal a = round % 10 == 0 ? edges[static_cast<size_t>(round / 10) % edges.size()]
                                 : Random(rng, 1 + static_cast<uint32_t>(rng() % 8));
    fieldVal b = Random(rng, 1 + static_cast<uint32_t>(rng() % 8));
    mpz_class va = Value(a), vb = Value(b);

    fieldVal sum = a;
    sum.Add(b);
    // Compared without Mod, since Add must leave the sum unreduced. Two operands of magnitude 8
    // give limbs below 2^30, which still fit in 32 bits.
    EXPECT_EQ(Value(sum), va + vb);
    fieldVal sum2;
    sum2.Add2(a, b);
    EXPECT_TRUE(sum2.Equals(sum));

    fieldVal product;
    product.Mul2(a, b);
    EXPECT_EQ(Mod(Value(product)), Mod(va * vb));
    // Normalises a copy, because the limb bounds below are about the product as Mul2 left it.
    fieldVal normalized = product;
    EXPECT_EQ(Value(normalized.Normalize()), Mod(va * vb));

    fieldVal square;
    square.SquareVal(a);
    EXPECT_EQ(Mod(Value(square)), Mod(va * va));
    // Products come out at magnitude 1, ready for the next step.
    for (const fieldVal* f : {&product, &square}) {
      for (int i = 0; i < 9; ++i) EXPECT_LE(f->n[i], 1u << 26);
      EXPECT_LE(f->n[9], 1u << 22);
    }
    fieldVal square2 = a;
    square2.Mul(a);
    EXPECT_TRUE(square2.Normalize().Equals(square.Normalize()));

    // The bound passed to NegateVal must be at least the magnitude of a, and 8 is the largest
    // drawn here. The result is exactly 9 * P - a, which keeps the limbs from going below zero.
    uint32_t m = 8;
    fieldVal negated;
    negated.NegateVal(a, m);
    EXPECT_EQ(Value(negated), (m + 1) * kP - va);
    EXPECT_EQ(Mod(Value(negated) + va), 0);

    fieldVal small = b;
    // Magnitude 8 times 7 gives 56, and 56 * 2^26 is still below 2^32, so no limb overflows.
    small.MulInt(7).AddInt(5);
    EXPECT_EQ(Value(small), vb * 7 + 5);
  }
}

// Every limb at the top of the range a value of the given magnitude may use.
fieldVal Largest(uint32_t magnitude) {
  fieldVal f;
  for (int i = 0; i < 10; ++i) f.n[i] = magnitude * (i == 9 ? 0x400000u : 0x4000000u) - 1;
  return f;
}

TEST(FieldVal, ProductsAtTheirLargestLimbs) {
  // The point formulas multiply values of magnitude up to 33 by 3; products
  // must stay exact for every pair of magnitudes up to a product of 400.
  for (uint32_t ma = 1; ma <= 400; ++ma) {
    for (uint32_t mb = 1; ma * mb <= 400; ++mb) {
      fieldVal a = Largest(ma), b = Largest(mb), product;
      product.Mul2(a, b);
      ASSERT_EQ(Mod(Value(product)), Mod(Value(a) * Value(b))) << ma << " x " << mb;
      for (int i = 0; i < 9; ++i) EXPECT_LE(product.n[i], 1u << 26);
      EXPECT_LT(product.n[9], 1u << 22);
    }
  }
  for (uint32_t m = 1; m * m <= 400; ++m) {
    fieldVal a = Largest(m), square;
    square.SquareVal(a);
    ASSERT_EQ(Mod(Value(square)), Mod(Value(a) * Value(a))) << m;
    fieldVal inverse = a;
    // Inverse gets its input unnormalised here, with magnitudes up to 20, as 20 * 20 = 400.
    inverse.Inverse().Normalize();
    mpz_class expected, va = Mod(Value(a));
    mpz_invert(expected.get_mpz_t(), va.get_mpz_t(), kP.get_mpz_t());
    EXPECT_EQ(Value(inverse), expected) << m;
  }
}

TEST(FieldVal, Inverse) {
  fieldVal one, zero;
  one.SetInt(1);
  fieldVal inv = one;
  EXPECT_TRUE(inv.Inverse().Normalize().Equals(one));
  // Zero has no inverse; the rule pinned here is that the result is zero.
  EXPECT_TRUE(zero.Inverse().Normalize().IsZero());
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) {
    fieldVal a = Random(rng, 2);
    mpz_class va = Mod(Value(a));
    // mpz_invert leaves no defined result when there is no inverse, so a multiple of P is passed
    // over.
    if (va == 0) continue;
    fieldVal ai = a;
    ai.Inverse().Normalize();
    mpz_class expected;
    mpz_invert(expected.get_mpz_t(), va.get_mpz_t(), kP.get_mpz_t());
    EXPECT_EQ(Value(ai), expected);
    fieldVal check;
    check.Mul2(a, ai).Normalize();
    EXPECT_TRUE(check.Equals(one));
  }
}

TEST(FieldVal, PredicatesOnNormalisedValues) {
  fieldVal a;
  a.SetInt(3);
  EXPECT_TRUE(a.IsOdd());
  EXPECT_FALSE(a.IsZero());
  a.SetInt(4);
  EXPECT_FALSE(a.IsOdd());
  fieldVal big;
  big.SetInt(0x7FFFFFF);  // spans two limbs
  EXPECT_EQ(Value(big), 0x7FFFFFF);
  EXPECT_TRUE(fieldVal().Zero().IsZero());
}

}  // namespace
}  // namespace varkel::qelkor
