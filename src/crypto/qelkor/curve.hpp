#pragma once
// The secp256k1 curve object: one per process, built on first use and
// read-only afterwards.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "crypto/qelkor/field.hpp"
#include "platform/core/bytes.hpp"

namespace varkel::qelkor {

struct CurveParams {
  mpz_class P;
  mpz_class N;
  mpz_class B;
  mpz_class Gx;
  mpz_class Gy;
  int BitSize = 0;
  std::string Name;
};

// An affine point; the point at infinity is (0, 0).
struct AffinePoint {
  mpz_class X;
  mpz_class Y;
  bool operator==(const AffinePoint&) const = default;
};

// A Jacobian triple standing for (X / Z^2, Y / Z^3). Z = 0, or X = Y = 0 on
// the raw limbs, is the point at infinity.
struct jacobianPoint {
  fieldVal x;
  fieldVal y;
  fieldVal z;
};

class KoblitzCurve {
 public:
  static constexpr int kWindows = 32;
  static constexpr int kWindowEntries = 256;

  const CurveParams& Params() const { return params_; }
  const mpz_class& QPlus1Div4() const { return q_; }
  const mpz_class& HalfOrder() const { return halfOrder_; }
  const mpz_class& H() const { return h_; }
  int ByteSize() const { return byteSize_; }

  bool IsOnCurve(const mpz_class& x, const mpz_class& y) const;
  AffinePoint Add(const mpz_class& x1, const mpz_class& y1, const mpz_class& x2,
                  const mpz_class& y2) const;
  AffinePoint Double(const mpz_class& x, const mpz_class& y) const;
  AffinePoint ScalarMult(const mpz_class& x, const mpz_class& y, ByteView k) const;
  // In constant time for scalars of at most 32 bytes.
  AffinePoint ScalarBaseMult(ByteView k) const;
  // The same by the byte-window table, the reference the constant-time form
  // is tested against (its table reads follow the scalar's bytes).
  AffinePoint ScalarBaseMultReference(ByteView k) const;

  // Entry [w][i] is i * 256^(31 - w) * G.
  const jacobianPoint& BytePoint(int window, int index) const;

  // The GLV split of k: k = k1 + k2 * lambda mod N, each returned as its
  // magnitude (minimal big-endian bytes) and sign (-1, 0, 1).
  struct Split {
    Buffer k1;
    int sign1 = 0;
    Buffer k2;
    int sign2 = 0;
  };
  Split splitK(ByteView k) const;
  // k reduced mod N when it is longer than 32 bytes, else unchanged.
  Buffer moduloReduce(ByteView k) const;

  const mpz_class& Lambda() const { return lambda_; }
  const fieldVal& Beta() const { return beta_; }

 private:
  friend const KoblitzCurve& S256();
  friend void initS256(KoblitzCurve& curve);
  KoblitzCurve() = default;

  CurveParams params_;
  mpz_class q_;
  mpz_class h_;
  mpz_class halfOrder_;
  int byteSize_ = 0;
  void buildBytePoints() const;
  mutable std::once_flag bytePointsOnce_;
  mutable std::vector<jacobianPoint> bytePoints_;
  mpz_class lambda_;
  fieldVal beta_;
  mpz_class a1_;
  mpz_class b1_;
  mpz_class a2_;
  mpz_class b2_;
};

// The curve object; the first call builds it, concurrent first callers wait.
const KoblitzCurve& S256();

// Jacobian arithmetic on field elements. Results are normalised in x and y.
void addJacobian(const jacobianPoint& p1, const jacobianPoint& p2, jacobianPoint& result);
void doubleJacobian(const jacobianPoint& p, jacobianPoint& result);
// Rewrites p to (x, y, 1) and returns the affine integers; infinity is (0, 0).
AffinePoint fieldJacobianToBigAffine(jacobianPoint& p);
// Affine integers to field elements; wider or negative integers are reduced mod P.
void bigAffineToField(const mpz_class& x, const mpz_class& y, fieldVal& fx, fieldVal& fy);

// The non-adjacent form of k: positive and negative digit strings, one byte
// longer than k unless no carry leaves the top.
struct NafDigits {
  Buffer pos;
  Buffer neg;
};
NafDigits NAF(ByteView k);

// Minimal big-endian bytes of a non-negative integer (none for zero).
Buffer IntBytes(const mpz_class& value);
// A non-negative integer below 2^256 as 32 big-endian bytes.
void Export32(const mpz_class& value, uint8_t out[32]);
// Zero bytes up to the width, then the integer's minimal bytes.
void PaddedAppend(size_t width, const mpz_class& value, Buffer& out);
// Big-endian bytes as an unsigned integer.
mpz_class IntFromBytes(ByteView bytes);
// Built-in hexadecimal constant; a bad text stops the process.
mpz_class fromHex(const char* text);

}  // namespace varkel::qelkor
