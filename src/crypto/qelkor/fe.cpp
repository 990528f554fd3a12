#include "crypto/qelkor/fe.hpp"

#include "crypto/qelkor/ct.hpp"
#include "crypto/qelkor/field.hpp"

namespace varkel::qelkor::fast {

namespace {

// Moves each limb's bits above 52 into the next limb; the top limb keeps
// its carry.
inline void CarryUp(uint64_t& t0, uint64_t& t1, uint64_t& t2, uint64_t& t3, uint64_t& t4) {
  t1 += t0 >> 52;
  t0 &= fe::kM52;
  t2 += t1 >> 52;
  t1 &= fe::kM52;
  t3 += t2 >> 52;
  t2 &= fe::kM52;
  t4 += t3 >> 52;
  t3 &= fe::kM52;
}

}  // namespace

void fe::SetBytes(const uint8_t* b) {
  for (auto& limb : n) limb = 0;
  for (int bit = 0; bit < 256; bit += 8) {
    uint64_t byte = b[31 - bit / 8];
    int limb = bit / 52;
    int shift = bit % 52;
    n[limb] |= (byte << shift) & kM52;
    if (shift > 44 && limb < 4) n[limb + 1] |= byte >> (52 - shift);
  }
}

void fe::GetBytes(uint8_t* out) const {
  for (int bit = 0; bit < 256; bit += 8) {
    int limb = bit / 52;
    int shift = bit % 52;
    uint64_t byte = n[limb] >> shift;
    if (shift > 44 && limb < 4) byte |= n[limb + 1] << (52 - shift);
    out[31 - bit / 8] = static_cast<uint8_t>(byte);
  }
}

void fe::FromField(const fieldVal& value) {
  fieldVal copy = value;
  copy.Normalize();
  std::array<uint8_t, 32> bytes = copy.Bytes();
  SetBytes(bytes.data());
}

void fe::Normalize() {
  uint64_t t0 = n[0], t1 = n[1], t2 = n[2], t3 = n[3], t4 = n[4];
  uint64_t x = t4 >> 48;
  t4 &= kM48;
  t0 += x * kR;
  CarryUp(t0, t1, t2, t3, t4);
  // Below 2^256 + a little: subtract P once when it reaches P or carried
  // past bit 256, by adding 2^256 - P and dropping bit 256.
  uint64_t top = ct::IsZeroMask(t4 ^ kM48) & ct::IsZeroMask((t3 & t2 & t1) ^ kM52);
  uint64_t geP0 = ((kP0 - 1 - t0) >> 63) & 1;  // t0 >= kP0, t0 below 2^52
  uint64_t m = (t4 >> 48) | (top & geP0);
  t0 += m * kR;
  CarryUp(t0, t1, t2, t3, t4);
  t4 &= kM48;
  n[0] = t0;
  n[1] = t1;
  n[2] = t2;
  n[3] = t3;
  n[4] = t4;
}

void fe::NormalizeWeak() {
  uint64_t t0 = n[0], t1 = n[1], t2 = n[2], t3 = n[3], t4 = n[4];
  uint64_t x = t4 >> 48;
  t4 &= kM48;
  t0 += x * kR;
  CarryUp(t0, t1, t2, t3, t4);
  n[0] = t0;
  n[1] = t1;
  n[2] = t2;
  n[3] = t3;
  n[4] = t4;
}

uint64_t fe::IsZeroMask() const { return ct::IsZeroMask(n[0] | n[1] | n[2] | n[3] | n[4]); }

bool fe::NormalizesToZero() const {
  // After one carry pass the value is below 2P, so it is
  // zero modulo P exactly when it is 0 or P.
  fe t = *this;
  t.NormalizeWeak();
  if ((t.n[0] | t.n[1] | t.n[2] | t.n[3] | t.n[4]) == 0) return true;
  return ((t.n[0] ^ kP0) | (t.n[1] ^ kM52) | (t.n[2] ^ kM52) | (t.n[3] ^ kM52) | (t.n[4] ^ kP4)) == 0;
}

namespace {

void SqrTimes(fe& v, int times) {
  for (int i = 0; i < times; ++i) v.Sqr();
}

// a^(2^223 - 1) and a^(2^22 - 1), shared by both exponent chains.
void Chain223(const fe& a, fe& x2, fe& x22, fe& x223) {
  fe x3, x6, x9, x11, x44, x88, x176, x220;
  x2.Sqr(a);
  x2.Mul(a);
  x3.Sqr(x2);
  x3.Mul(a);
  x6 = x3;
  SqrTimes(x6, 3);
  x6.Mul(x3);
  x9 = x6;
  SqrTimes(x9, 3);
  x9.Mul(x3);
  x11 = x9;
  SqrTimes(x11, 2);
  x11.Mul(x2);
  x22 = x11;
  SqrTimes(x22, 11);
  x22.Mul(x11);
  x44 = x22;
  SqrTimes(x44, 22);
  x44.Mul(x22);
  x88 = x44;
  SqrTimes(x88, 44);
  x88.Mul(x44);
  x176 = x88;
  SqrTimes(x176, 88);
  x176.Mul(x88);
  x220 = x176;
  SqrTimes(x220, 44);
  x220.Mul(x44);
  x223 = x220;
  SqrTimes(x223, 3);
  x223.Mul(x3);
}

}  // namespace

void fe::Inverse(const fe& in) {
  // P - 2: 223 ones, a zero, 22 ones, 0000, 1, 0, 11, 0, 1.
  const fe a = in;
  fe x2, x22, t;
  Chain223(a, x2, x22, t);
  SqrTimes(t, 23);
  t.Mul(x22);
  SqrTimes(t, 5);
  t.Mul(a);
  SqrTimes(t, 3);
  t.Mul(x2);
  SqrTimes(t, 2);
  t.Mul(a);
  *this = t;
}

void fe::SqrtCandidate(const fe& in) {
  // (P + 1) / 4: 223 ones, a zero, 22 ones, 0000, 11, 00.
  const fe a = in;
  fe x2, x22, t;
  Chain223(a, x2, x22, t);
  SqrTimes(t, 23);
  t.Mul(x22);
  SqrTimes(t, 6);
  t.Mul(x2);
  SqrTimes(t, 2);
  *this = t;
}

}  // namespace varkel::qelkor::fast
