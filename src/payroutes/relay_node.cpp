#include "payroutes/relay_node.hpp"

#include <gmpxx.h>

#include <utility>

namespace varkel::payroutes {

uint32_t PayRelayNode::Size() const {
  return ID.Size() + CountryCode.Size() + IdentificationName.Size() + FeeMin.Size() + FeeRatio.Size() +
         FeeMax.Size() + Gateway1.Size() + Gateway2.Size() + OverdueTime.Size() + RegisterTime.Size();
}

namespace {

template <typename... F>
Error WriteAll(Buffer& out, const F&... fields) {
  Error err;
  ((err = fields.SerializeTo(out), err.Ok()) && ...);
  return err;
}

template <typename... F>
Result<uint32_t> ParseAll(ByteView buf, uint32_t pos, F&... fields) {
  Error err;
  auto step = [&](auto& field) {
    Result<uint32_t> r = field.Parse(buf, pos);
    if (!r.Ok()) err = r.Err();
    else pos = *r;
    return r.Ok();
  };
  (step(fields) && ...);
  if (err) return err;
  return pos;
}

}  // namespace

Result<Buffer> PayRelayNode::Serialize() const {
  Buffer out;
  out.reserve(Size());
  if (Error err = SerializeTo(out)) return err;
  return out;
}

Error PayRelayNode::SerializeTo(Buffer& out) const {
  const size_t mark = out.size();
  Error err = WriteAll(out, ID, CountryCode, IdentificationName, FeeMin, FeeRatio, FeeMax, Gateway1, Gateway2,
                       OverdueTime, RegisterTime);
  if (err) out.resize(mark);
  return err;
}

Result<uint32_t> PayRelayNode::Parse(ByteView buf, uint32_t pos) {
  return ParseAll(buf, pos, ID, CountryCode, IdentificationName, FeeMin, FeeRatio, FeeMax, Gateway1, Gateway2,
                  OverdueTime, RegisterTime);
}

PayRelayNode PayRelayNode::Copy() const {
  PayRelayNode copy = *this;
  copy.CountryCode = CountryCode.Copy();
  return copy;
}

fields::Amount PayRelayNode::PredictFeeForPay(const fields::Amount& amount) const {
  mpz_class steps;
  mpz_fdiv_q_ui(steps.get_mpz_t(), amount.GetValue().get_mpz_t(), kFeeRatioBase);
  const mpz_class product = steps * static_cast<unsigned long>(FeeRatio.V);
  Result<fields::Amount> made = fields::NewAmountByBigInt(product);
  if (!made.Ok()) return fields::NewEmptyAmount();
  fields::Amount fee = std::move(made).Value();
  if (FeeMin.IsNotEmpty() && fee.LessThan(FeeMin)) {
    fee = FeeMin.Copy();
  } else if (FeeMax.IsNotEmpty() && fee.MoreThan(FeeMax)) {
    fee = FeeMax.Copy();
  }
  auto compressed = fee.CompressForMainNumLen(kFeeDigits, false);
  if (!compressed.Ok()) return fields::NewEmptyAmount();
  return std::move(compressed->first);
}

}  // namespace varkel::payroutes
