/*
 * Does secp256k1 point arithmetic in Jacobian coordinates, where (X, Y, Z) stands for x = X/Z^2
 * and y = Y/Z^3, so a long run of additions needs one field inversion at its end. The curve's
 * point methods turn big integers into field values, run them through addJacobian and
 * doubleJacobian, which pick a formula by the inputs' Z, and convert back with
 * fieldJacobianToBigAffine. Infinity is (0, 0) in affine form. S256 builds the constants once; the
 * byte table serves the reference routine, while ScalarBaseMult goes through fast::BaseMultCt.
 */
#include "crypto/qelkor/curve.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <openssl/crypto.h>

#include "crypto/qelkor/ct.hpp"
#include "crypto/qelkor/fastcurve.hpp"
#include "crypto/qelkor/secret.hpp"

namespace varkel::qelkor {

namespace {

bool IsInfinity(const jacobianPoint& p) {
  // Tests the values as stored, without normalising. That works because infinity is written as
  // plain zeros and the formulas give a non-zero z otherwise. The x and y test also catches (0, 0)
  // with Z = 1, which is what infinity becomes after an affine conversion.
  return (p.x.IsZero() && p.y.IsZero()) || p.z.IsZero();
}

void SetInfinity(jacobianPoint& p) {
  p.x.Zero();
  p.y.Zero();
  p.z.Zero();
}

// A copy normalised, for equality tests on values of any magnitude.
bool IsZeroValue(const fieldVal& v) {
  fieldVal copy = v;
  return copy.Normalize().IsZero();
}

// Results are normalised in x and y; z is normalised by the next user.
void NormalizeAll(jacobianPoint& p) {
  p.x.Normalize();
  p.y.Normalize();
}

// The tail shared by the addition variants: given h (magnitude 3), r (6),
// v (1), j (1) and the y of the first point's footing s1 (1):
// x3 = r^2 - j - 2v, y3 = r(v - x3) - 2 s1 j.
void FinishAdd(const fieldVal& r, const fieldVal& v, const fieldVal& j, const fieldVal& s1,
               jacobianPoint& out) {
  // The trailing numbers are magnitudes, a bound on how far a value has grown since it was last
  // reduced. Negate and NegateVal are told the bound of their input: 2v has 2 and negates to 3, so
  // x3 sums to 1 + 2 + 3 = 6, the number its own negation is then given. A changed step needs the
  // arguments after it changed too.
  fieldVal negJ, twoV, x3, t, y3, s1j;
  negJ.NegateVal(j, 1);                      // 2
  twoV.Set(v).MulInt(2).Negate(2);           // 3
  x3.SquareVal(r).Add(negJ).Add(twoV);       // 6
  t.NegateVal(x3, 6).Add(v);                 // 8
  y3.Mul2(r, t);                             // 1
  s1j.Mul2(s1, j).MulInt(2).Negate(2);       // 3
  y3.Add(s1j);                               // 4
  out.x = x3;
  out.y = y3;
}

// Both Z equal to one.
void addZ1AndZ2EqualsOne(const jacobianPoint& p1, const jacobianPoint& p2, jacobianPoint& out) {
  fieldVal h, r;
  // h = x2 - x1 and r = y2 - y1. The 1 given to NegateVal holds only for normalised coordinates,
  // hence NormalizeAll at the end of each formula.
  h.NegateVal(p1.x, 1).Add(p2.x);            // 3
  r.NegateVal(p1.y, 1).Add(p2.y);            // 3
  // Equal x means the same point or its opposite. The formula below would give z3 = 0 for both, so
  // the same point goes to doubling and the opposite one yields infinity. The other addition
  // variants branch likewise.
  if (IsZeroValue(h)) {
    if (IsZeroValue(r)) {
      doubleJacobian(p1, out);
    } else {
      SetInfinity(out);
    }
    return;
  }
  fieldVal i, j, v, z3;
  i.SquareVal(h).MulInt(4);                  // 4
  j.Mul2(h, i);
  r.MulInt(2);                               // 6
  v.Mul2(p1.x, i);
  z3.Set(h).MulInt(2);
  FinishAdd(r, v, j, p1.y, out);
  out.z = z3;
  NormalizeAll(out);
}

// Both points on the same Z.
void addZ1EqualsZ2(const jacobianPoint& p1, const jacobianPoint& p2, const fieldVal& z, jacobianPoint& out) {
  fieldVal h, r;
  // On a shared Z the coordinates can be compared as they are, with no scaling by powers of Z.
  h.NegateVal(p1.x, 1).Add(p2.x);            // 3
  r.NegateVal(p1.y, 1).Add(p2.y);            // 3
  if (IsZeroValue(h)) {
    if (IsZeroValue(r)) {
      doubleJacobian(p1, out);
    } else {
      SetInfinity(out);
    }
    return;
  }
  fieldVal a, b, c, d, x3, t, y3, u, z3;
  a.SquareVal(h);
  b.Mul2(p1.x, a);
  c.Mul2(p2.x, a);
  d.SquareVal(r);
  x3.Set(d).Add(fieldVal().NegateVal(b, 1)).Add(fieldVal().NegateVal(c, 1));  // 5
  // Takes x3 from magnitude 5 back to 1, which the negation that follows counts on.
  x3.Normalize();
  t.NegateVal(x3, 1).Add(b);                 // 3
  y3.Mul2(r, t);
  // u = y1(c - b) = y1 h^3, so y3 = r(b - x3) - y1 h^3.
  u.NegateVal(b, 1).Add(c);                  // 3
  u.Mul(p1.y);
  y3.Add(fieldVal().NegateVal(u, 1));        // 3
  z3.Mul2(z, h);
  out.x = x3;
  out.y = y3;
  out.z = z3;
  NormalizeAll(out);
}

// The second point has Z = 1.
void addZ2EqualsOne(const jacobianPoint& p1, const jacobianPoint& p2, const fieldVal& z1, jacobianPoint& out) {
  fieldVal z1z1, u2, s2, h, r;
  // Scales p2 to p1's footing: x2 by z1^2 and y2 by z1^3. p1 needs no scaling, as p2's Z is one.
  z1z1.SquareVal(z1);
  u2.Mul2(p2.x, z1z1);
  s2.Mul2(p2.y, z1).Mul(z1z1);
  h.NegateVal(p1.x, 1).Add(u2);              // 3
  r.NegateVal(p1.y, 1).Add(s2);              // 3
  if (IsZeroValue(h)) {
    if (IsZeroValue(r)) {
      doubleJacobian(p1, out);
    } else {
      SetInfinity(out);
    }
    return;
  }
  fieldVal hh, i, j, v, z3;
  hh.SquareVal(h);
  i.Set(hh).MulInt(4);                       // 4
  j.Mul2(h, i);
  r.MulInt(2);                               // 6
  v.Mul2(p1.x, i);
  // Expands to 2 z1 h once z1^2 and h^2 are taken off, which costs a squaring in place of a
  // multiplication.
  z3.Add2(z1, h).Square();                    // (z1 + h)^2
  z3.Add(fieldVal().NegateVal(z1z1, 1)).Add(fieldVal().NegateVal(hh, 1));  // 5
  FinishAdd(r, v, j, p1.y, out);
  out.z = z3;
  NormalizeAll(out);
}

void addGeneric(const jacobianPoint& p1, const jacobianPoint& p2, const fieldVal& z1, const fieldVal& z2,
                jacobianPoint& out) {
  fieldVal z1z1, z2z2, u1, u2, s1, s2, h, r;
  // Neither Z is one, so both points are brought to the footing z1 z2: each x is multiplied by the
  // square of the other point's Z and each y by its cube. After that h and r compare like with
  // like.
  z1z1.SquareVal(z1);
  z2z2.SquareVal(z2);
  u1.Mul2(p1.x, z2z2);
  u2.Mul2(p2.x, z1z1);
  s1.Mul2(p1.y, z2).Mul(z2z2);
  s2.Mul2(p2.y, z1).Mul(z1z1);
  h.NegateVal(u1, 1).Add(u2);                // 3
  r.NegateVal(s1, 1).Add(s2);                // 3
  if (IsZeroValue(h)) {
    if (IsZeroValue(r)) {
      doubleJacobian(p1, out);
    } else {
      SetInfinity(out);
    }
    return;
  }
  fieldVal i, j, v, z3;
  i.Set(h).MulInt(2).Square();               // (2h)^2
  j.Mul2(h, i);
  r.MulInt(2);                               // 6
  v.Mul2(u1, i);
  // (z1 + z2)^2 - z1^2 - z2^2 = 2 z1 z2, and times h that is the new Z.
  z3.Add2(z1, z2).Square();
  z3.Add(fieldVal().NegateVal(z1z1, 1)).Add(fieldVal().NegateVal(z2z2, 1));  // 5
  z3.Mul(h);
  FinishAdd(r, v, j, s1, out);
  out.z = z3;
  NormalizeAll(out);
}

// Doubling for a = 0; z3 is computed by the caller's variant.
void DoubleXY(const fieldVal& x, const fieldVal& y, jacobianPoint& out) {
  fieldVal a, b, c, d, e, f, x3, y3;
  a.SquareVal(x);
  b.SquareVal(y);
  c.SquareVal(b);
  // d ends as 2((x + y^2)^2 - x^2 - y^4) = 4xy^2. With e = 3x^2 the result is x3 = e^2 - 2d and y3
  // = e(d - x3) - 8y^4. There is no term in Z because the curve's a is 0.
  d.Add2(x, b).Square();
  d.Add(fieldVal().NegateVal(a, 1)).Add(fieldVal().NegateVal(c, 1)).MulInt(2);  // 10
  e.Set(a).MulInt(3);                        // 3
  f.SquareVal(e);
  x3.Set(d).MulInt(2).Negate(20).Add(f);     // 22
  y3.NegateVal(x3, 22).Add(d);               // 33
  y3.Mul(e);
  y3.Add(fieldVal().Set(c).MulInt(8).Negate(8));  // 10
  out.x = x3;
  out.y = y3;
}

void doubleZ1EqualsOne(const jacobianPoint& p, jacobianPoint& out) {
  fieldVal z3;
  z3.Set(p.y).MulInt(2);
  DoubleXY(p.x, p.y, out);
  out.z = z3;
  NormalizeAll(out);
}

void doubleGeneric(const jacobianPoint& p, const fieldVal& z, jacobianPoint& out) {
  fieldVal z3;
  z3.Mul2(p.y, z).MulInt(2);
  DoubleXY(p.x, p.y, out);
  out.z = z3;
  NormalizeAll(out);
}

}  // namespace

void addJacobian(const jacobianPoint& p1, const jacobianPoint& p2, jacobianPoint& result) {
  // Infinity has no place in the formulas, so the other operand is the sum. Accumulators that
  // start at infinity depend on this for their first addition.
  if (IsInfinity(p1)) {
    result = p2;
    return;
  }
  if (IsInfinity(p2)) {
    result = p1;
    return;
  }
  // Stored z values may be unnormalised, and equal values could then differ in form; the
  // comparisons below need the normalised copies.
  fieldVal z1 = p1.z;
  fieldVal z2 = p2.z;
  z1.Normalize();
  z2.Normalize();
  fieldVal one;
  one.SetInt(1);
  jacobianPoint out;
  bool z1One = z1.Equals(one);
  bool z2One = z2.Equals(one);
  // Cheaper formulas come first. Only p2 is tested for a lone Z of one, so an affine point is best
  // passed second; passed first it goes through addGeneric, to the same sum.
  if (z1One && z2One) {
    addZ1AndZ2EqualsOne(p1, p2, out);
  } else if (z1.Equals(z2)) {
    addZ1EqualsZ2(p1, p2, z1, out);
  } else if (z2One) {
    addZ2EqualsOne(p1, p2, z1, out);
  } else {
    addGeneric(p1, p2, z1, z2, out);
  }
  // Written only now, so result may be the same object as p1 or p2, as in addJacobian(acc, p,
  // acc).
  result = out;
}

void doubleJacobian(const jacobianPoint& p, jacobianPoint& result) {
  // A point with y = 0 is its own opposite, so its double is infinity; z = 0 is infinity already.
  if (p.y.IsZero() || p.z.IsZero()) {
    SetInfinity(result);
    return;
  }
  fieldVal z = p.z;
  z.Normalize();
  fieldVal one;
  one.SetInt(1);
  jacobianPoint out;
  if (z.Equals(one)) {
    doubleZ1EqualsOne(p, out);
  } else {
    doubleGeneric(p, z, out);
  }
  result = out;
}

AffinePoint fieldJacobianToBigAffine(jacobianPoint& p) {
  // Rewrites p in place to Z = 1 as well as returning the integers; buildBytePoints uses it for
  // that effect alone. Infinity has x and y of zero, so it comes out as (0, 0).
  fieldVal zInv = p.z;
  zInv.Inverse();
  fieldVal zInv2;
  zInv2.SquareVal(zInv);
  p.x.Mul(zInv2).Normalize();
  p.y.Mul(zInv2).Mul(zInv).Normalize();
  p.z.SetInt(1);
  return AffinePoint{IntFromBytes(p.x.Bytes()), IntFromBytes(p.y.Bytes())};
}

void bigAffineToField(const mpz_class& x, const mpz_class& y, fieldVal& fx, fieldVal& fy) {
  auto toField = [](const mpz_class& v, fieldVal& f) {
    // Export32 drops the sign and has room for 32 bytes only, so negative or longer values are
    // first reduced mod p. A value from p up to 2^256 - 1 passes as it is, and callers normalise
    // before they add.
    if (sgn(v) < 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 256) {
      static const mpz_class p = fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
      mpz_class reduced;
      mpz_mod(reduced.get_mpz_t(), v.get_mpz_t(), p.get_mpz_t());
      f.SetByteSlice(IntBytes(reduced));
      return;
    }
    std::array<uint8_t, 32> bytes{};
    Export32(v, bytes.data());
    f.SetBytes(bytes);
  };
  toField(x, fx);
  toField(y, fy);
}

Buffer IntBytes(const mpz_class& value) {
  // Zero gives an empty buffer, and other values their magnitude in big-endian bytes without
  // leading zeros: 256 has 9 bits, so (9 + 7) / 8 = 2 bytes, 01 00. The sign is lost, which splitK
  // allows for by recording it separately.
  if (sgn(value) == 0) return {};
  size_t count = (mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8;
  Buffer out(count);
  mpz_export(out.data(), &count, 1, 1, 1, 0, value.get_mpz_t());
  out.resize(count);
  return out;
}

void Export32(const mpz_class& value, uint8_t out[32]) {
  // Right-aligns the value behind leading zeros. It must fit in 256 bits: with 33 bytes, 32 -
  // count would wrap around and the write would land outside the array.
  for (int i = 0; i < 32; ++i) out[i] = 0;
  if (sgn(value) == 0) return;
  size_t count = (mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8;
  size_t written = 0;
  mpz_export(out + (32 - count), &written, 1, 1, 1, 0, value.get_mpz_t());
}

void PaddedAppend(size_t width, const mpz_class& value, Buffer& out) {
  Buffer bytes = IntBytes(value);
  // The width is a minimum: 258 at width 4 appends 00 00 01 02, but a longer value is appended
  // whole.
  if (bytes.size() < width) out.insert(out.end(), width - bytes.size(), 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

mpz_class IntFromBytes(ByteView bytes) {
  mpz_class out;
  if (!bytes.empty()) mpz_import(out.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return out;
}

mpz_class fromHex(const char* text) {
  mpz_class out;
  // Meant for constants in the source, so a malformed one ends the program instead of running on
  // with a wrong curve.
  if (mpz_set_str(out.get_mpz_t(), text, 16) != 0) {
    std::fprintf(stderr, "invalid hex in source file: %s\n", text);
    std::abort();
  }
  return out;
}

NafDigits NAF(ByteView k) {
  // Digits from the least significant bit: an odd remainder takes +1 or -1
  // so that the next bit becomes zero.
  size_t len = k.size();
  // One byte longer than k because the recoding can carry out of the top: FF becomes 256 - 1, with
  // pos 01 00 and neg 00 01. For 07 the digits are 8 - 1, so pos is 08 and neg 01 after the empty
  // lead byte is dropped.
  NafDigits out{Buffer(len + 1, 0), Buffer(len + 1, 0)};
  // The magnitude in little-endian bits, one spare byte for the carry.
  Buffer bits(len + 1, 0);
  for (size_t i = 0; i < len; ++i) bits[i] = k[len - 1 - i];
  size_t totalBits = (len + 1) * 8;
  auto bitAt = [&](size_t i) { return (bits[i / 8] >> (i % 8)) & 1; };
  uint8_t carry = 0;
  for (size_t i = 0; i < totalBits; ++i) {
    // b counts the current bit plus the carry. At 2 the digit is zero and the carry moves on; at 1
    // the next bit decides between +1 and a borrow written as -1 with a carry.
    uint8_t b = static_cast<uint8_t>(bitAt(i) + carry);
    uint8_t next = i + 1 < totalBits ? bitAt(i + 1) : 0;
    carry = 0;
    size_t byteIndex = len - i / 8;  // big-endian position in the output
    uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
    if (b == 1) {
      if (next == 1) {
        out.neg[byteIndex] |= mask;
        carry = 1;
      } else {
        out.pos[byteIndex] |= mask;
      }
    } else if (b == 2) {
      carry = 1;
    }
  }
  // The two buffers are shortened together, so they keep equal length and the same byte positions.
  if (out.pos[0] == 0 && out.neg[0] == 0) {
    out.pos.erase(out.pos.begin());
    out.neg.erase(out.neg.begin());
  }
  return out;
}

void initS256(KoblitzCurve& curve) {
  CurveParams& params = curve.params_;
  params.P = fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
  params.N = fromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  params.B = fromHex("0000000000000000000000000000000000000000000000000000000000000007");
  params.Gx = fromHex("79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
  params.Gy = fromHex("483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
  params.BitSize = 256;
  params.Name = "secp256k1";
  // P mod 4 is 3, so raising a square to (P + 1) / 4 gives a root of it. In a field of 7 the
  // exponent is 2: 2^2 = 4, and 4^2 = 16 = 2.
  curve.q_ = (params.P + 1) / 4;
  curve.h_ = 1;
  curve.halfOrder_ = params.N >> 1;
  curve.byteSize_ = params.BitSize / 8;

  // Multiplying a curve point by lambda equals multiplying its x by beta. The pairs (a1, b1) and
  // (a2, b2) both satisfy a + b lambda = 0 mod N, which lets splitK take multiples of them off a
  // scalar without changing the product.
  curve.lambda_ = fromHex("5363AD4CC05C30E0A5261C028812645A122E22EA20816678DF02967C1B23BD72");
  curve.beta_.SetHex("7AE96A2B657C07106E64479EAC3434E99CF0497512F58995C1396C28719501EE");
  curve.a1_ = fromHex("3086D221A7D46BCDE86C90E49284EB15");
  curve.b1_ = -fromHex("E4437ED6010E88286F547FA90ABFE4C3");
  curve.a2_ = fromHex("114CA50F7A8E2F3F657C1108D9D44CFD8");
  curve.b2_ = fromHex("3086D221A7D46BCDE86C90E49284EB15");
}

const jacobianPoint& KoblitzCurve::BytePoint(int window, int index) const {
  // Built at first use: only the reference routines read it.
  std::call_once(bytePointsOnce_, [this] { buildBytePoints(); });
  return bytePoints_[static_cast<size_t>(window) * kWindowEntries + static_cast<size_t>(index)];
}

void KoblitzCurve::buildBytePoints() const {
  // Entry [w][i] = i * 256^(31 - w) * G, each window built by repeated
  // addition of its base, then every entry brought to Z = 1 with one
  // inversion (Montgomery's trick).
  constexpr int kW = KoblitzCurve::kWindows;
  constexpr int kE = KoblitzCurve::kWindowEntries;
  bytePoints_.assign(static_cast<size_t>(kW) * kE, jacobianPoint{});
  auto entry = [&](int w, int i) -> jacobianPoint& {
    return bytePoints_[static_cast<size_t>(w) * kE + static_cast<size_t>(i)];
  };
  jacobianPoint base;
  bigAffineToField(params_.Gx, params_.Gy, base.x, base.y);
  base.z.SetInt(1);
  for (int w = kW - 1; w >= 0; --w) {
    entry(w, 1) = base;
    // At i = 2 both operands are the base, and the addition falls through to doubling. Entry 0 is
    // never written and stays infinity.
    for (int i = 2; i < kE; ++i) addJacobian(entry(w, i - 1), base, entry(w, i));
    if (w > 0) {
      jacobianPoint next = base;
      // Eight doublings multiply the base by 256, one byte position up. Making it affine again
      // keeps Z = 1 for the second operand throughout the next window.
      for (int d = 0; d < 8; ++d) doubleJacobian(next, next);
      fieldJacobianToBigAffine(next);
      base = next;
    }
  }
  std::vector<fieldVal> prefix(bytePoints_.size());
  fieldVal acc;
  acc.SetInt(1);
  // For z values a, b, c the prefixes are 1, a, ab and the product is abc. Walking back, 1/(abc)
  // times ab gives 1/c, and multiplying by c leaves 1/(ab) for the entry before. Entry 0 of each
  // window must be skipped, since its zero z would wipe out the whole product.
  for (size_t idx = 0; idx < bytePoints_.size(); ++idx) {
    prefix[idx] = acc;
    if (idx % kE != 0) acc.Mul(bytePoints_[idx].z);
  }
  acc.Inverse();
  for (size_t idx = bytePoints_.size(); idx-- > 0;) {
    if (idx % kE == 0) continue;
    jacobianPoint& p = bytePoints_[idx];
    fieldVal zInv;
    zInv.Mul2(acc, prefix[idx]);  // 1 / z of this entry
    // Has to use the old z, so it comes before z is set to one.
    acc.Mul(p.z);
    fieldVal zInv2;
    zInv2.SquareVal(zInv);
    p.x.Mul(zInv2).Normalize();
    p.y.Mul(zInv2).Mul(zInv).Normalize();
    p.z.SetInt(1);
  }
}

namespace {
void initAll(KoblitzCurve& curve) { initS256(curve); }
}  // namespace

const KoblitzCurve& S256() {
  static std::once_flag once;
  // Lives until the process ends; never destroyed, so late users stay safe.
  static KoblitzCurve* curve = nullptr;
  std::call_once(once, [] {
    auto* made = new KoblitzCurve();
    initAll(*made);
    // Published only once the constants are filled in; call_once makes other threads wait until
    // then.
    curve = made;
  });
  return *curve;
}

bool KoblitzCurve::IsOnCurve(const mpz_class& x, const mpz_class& y) const {
  fieldVal fx, fy;
  // Compares y^2 with x^3 + 7 in the field, so coordinates count mod P. (0, 0) fails, as 0 is not
  // 7.
  bigAffineToField(x, y, fx, fy);
  fieldVal y2, x3;
  y2.SquareVal(fy).Normalize();
  x3.SquareVal(fx).Mul(fx).AddInt(7).Normalize();
  return y2.Equals(x3);
}

AffinePoint KoblitzCurve::Add(const mpz_class& x1, const mpz_class& y1, const mpz_class& x2,
                              const mpz_class& y2) const {
  // (0, 0) stands for infinity here, and the other point is returned just as given. Opposite
  // points add up to (0, 0).
  if (sgn(x1) == 0 && sgn(y1) == 0) return AffinePoint{x2, y2};
  if (sgn(x2) == 0 && sgn(y2) == 0) return AffinePoint{x1, y1};
  jacobianPoint p1, p2, sum;
  bigAffineToField(x1, y1, p1.x, p1.y);
  bigAffineToField(x2, y2, p2.x, p2.y);
  p1.x.Normalize();
  p1.y.Normalize();
  p2.x.Normalize();
  p2.y.Normalize();
  p1.z.SetInt(1);
  p2.z.SetInt(1);
  addJacobian(p1, p2, sum);
  return fieldJacobianToBigAffine(sum);
}

AffinePoint KoblitzCurve::Double(const mpz_class& x, const mpz_class& y) const {
  if (sgn(y) == 0) return AffinePoint{mpz_class(0), mpz_class(0)};
  jacobianPoint p, out;
  bigAffineToField(x, y, p.x, p.y);
  p.x.Normalize();
  p.y.Normalize();
  p.z.SetInt(1);
  doubleJacobian(p, out);
  return fieldJacobianToBigAffine(out);
}

Buffer KoblitzCurve::moduloReduce(ByteView k) const {
  // Only the length is tested: a 32-byte k at or above N comes back unchanged. A reduced one can
  // be shorter than 32 bytes, even empty, so callers align it on the right.
  if (k.size() > static_cast<size_t>(byteSize_)) {
    SecretInt value(IntFromBytes(k));
    mpz_mod(value.Get().get_mpz_t(), value.Get().get_mpz_t(), params_.N.get_mpz_t());
    return IntBytes(value.Get());
  }
  return Buffer(k.begin(), k.end());
}

AffinePoint KoblitzCurve::ScalarBaseMult(ByteView kIn) const {
  uint8_t k[32] = {};
  if (kIn.size() > static_cast<size_t>(byteSize_)) {
    Buffer reduced = moduloReduce(kIn);
    std::copy(reduced.begin(), reduced.end(), k + (32 - reduced.size()));
    CleanseBuffer(reduced);
  } else {
    // Right-aligned, so a one-byte k of 05 lands in k[31] and still means 5.
    std::copy(kIn.begin(), kIn.end(), k + (32 - kIn.size()));
  }
  // Below 2^256 the product is that of k mod N, as the table sum would be.
  fast::fe x, y;
  fast::BaseMultCt(k, x, y);
  OPENSSL_cleanse(k, sizeof k);
  uint8_t bytes[64];
  x.GetBytes(bytes);
  y.GetBytes(bytes + 32);
  OPENSSL_cleanse(&x, sizeof x);
  OPENSSL_cleanse(&y, sizeof y);
  // The point is the caller's result: public from here on.
  ct::Declassify(bytes, sizeof bytes);
  return AffinePoint{IntFromBytes(ByteView(bytes, 32)), IntFromBytes(ByteView(bytes + 32, 32))};
}

AffinePoint KoblitzCurve::ScalarBaseMultReference(ByteView kIn) const {
  Buffer k = moduloReduce(kIn);
  size_t len = k.size();
  jacobianPoint acc;
  for (size_t i = 0; i < len; ++i) {
    // Each byte picks a ready multiple, so no doubling is needed. For 01 02 the windows are 30 and
    // 31, which add 256 G and 2 G to make 258 G; a zero byte picks infinity and changes nothing.
    const jacobianPoint& p = BytePoint(static_cast<int>(32 - len + i), k[i]);
    addJacobian(acc, p, acc);
  }
  CleanseBuffer(k);
  return fieldJacobianToBigAffine(acc);
}

KoblitzCurve::Split KoblitzCurve::splitK(ByteView kBytes) const {
  SecretInt k(IntFromBytes(kBytes));
  const mpz_class& n = params_.N;
  SecretInt c1, c2, k1, k2;
  // b1 is negative, so c2 is zero or below and enters the sums with its sign turned. k1 + k2
  // lambda = k mod N holds for whatever c1 and c2 are; these quotients are what keeps both halves
  // within 129 bits.
  mpz_class t = b2_ * k.Get();
  mpz_fdiv_q(c1.Get().get_mpz_t(), t.get_mpz_t(), n.get_mpz_t());
  t = b1_ * k.Get();
  mpz_fdiv_q(c2.Get().get_mpz_t(), t.get_mpz_t(), n.get_mpz_t());
  CleanseMpz(t);
  k1.Get() = k.Get() - c1.Get() * a1_ + c2.Get() * a2_;
  k2.Get() = c2.Get() * b2_ - c1.Get() * b1_;
  Split out;
  // IntBytes keeps magnitudes only, so ScalarMult reads these signs to know which half needs its
  // point negated. A zero half has sign 0 and no bytes.
  out.sign1 = sgn(k1.Get());
  out.sign2 = sgn(k2.Get());
  SecretInt abs1(abs(k1.Get()));
  SecretInt abs2(abs(k2.Get()));
  out.k1 = IntBytes(abs1.Get());
  out.k2 = IntBytes(abs2.Get());
  return out;
}

AffinePoint KoblitzCurve::ScalarMult(const mpz_class& x, const mpz_class& y, ByteView kIn) const {
  Buffer k = moduloReduce(kIn);
  Split split = splitK(k);
  CleanseBuffer(k);

  jacobianPoint p1, p1n, p2, p2n;
  bigAffineToField(x, y, p1.x, p1.y);
  p1.x.Normalize();
  p1.y.Normalize();
  p1.z.SetInt(1);
  p1n = p1;
  p1n.y.Negate(1).Normalize();
  p2 = p1;
  // p2 is lambda times p1, so k P = k1 p1 + k2 p2. This holds for points on the curve only. p2
  // shares p1's y, hence also the negated y.
  p2.x.Mul(beta_).Normalize();
  p2n = p2;
  p2n.y = p1n.y;
  if (split.sign1 < 0) std::swap(p1, p1n);
  if (split.sign2 < 0) std::swap(p2, p2n);

  NafDigits naf1 = NAF(split.k1);
  NafDigits naf2 = NAF(split.k2);
  size_t len = std::max(naf1.pos.size(), naf2.pos.size());
  // Both digit strings must end at the same weight, so the shorter one gets zeros in front.
  auto padFront = [len](Buffer& b) { b.insert(b.begin(), len - b.size(), 0); };
  padFront(naf1.pos);
  padFront(naf1.neg);
  padFront(naf2.pos);
  padFront(naf2.neg);

  jacobianPoint acc;
  for (size_t i = 0; i < len; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      // One doubling serves both halves, so at most 17 bytes or 136 doublings are run instead of
      // 256. While acc is still infinity the doublings leave it there.
      doubleJacobian(acc, acc);
      uint8_t mask = static_cast<uint8_t>(1u << bit);
      if (naf1.pos[i] & mask) addJacobian(acc, p1, acc);
      if (naf1.neg[i] & mask) addJacobian(acc, p1n, acc);
      if (naf2.pos[i] & mask) addJacobian(acc, p2, acc);
      if (naf2.neg[i] & mask) addJacobian(acc, p2n, acc);
    }
  }
  CleanseBuffer(split.k1);
  CleanseBuffer(split.k2);
  return fieldJacobianToBigAffine(acc);
}

}  // namespace varkel::qelkor
