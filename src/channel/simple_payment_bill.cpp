/*
 * Answers the bill interface from two parts: the prove body gives channel, addresses, balances,
 * reuse version and serial number, while the transfer gives the timestamp and the signatures.
 * VerifySignature looks only at the transfer and CheckValidity ties the body to it by hash, so the
 * balances count as signed only when both succeed.
 */
#include "channel/simple_payment_bill.hpp"

#include "channel/codec.hpp"

namespace varkel::channel {

using Bill = OffChainCrossNodeSimplePaymentReconciliationBill;

Error Bill::CheckValidity() const {
  auto checker = ChannelChainTransferTargetProveBody.GetSignStuffHashHalfChecker();
  if (checker.Failed()) return checker.Err();
  // A match at any position is enough, since the list has no index for this channel. Null entries
  // are skipped, and an empty list ends in the error below.
  for (const auto& listed : ChannelChainTransferData.ChannelTransferProveHashHalfCheckers)
    if (listed && detail::SameBytes(*listed, *checker)) return Ok();
  return Error::Format(
      "ProveBody's HashHalfChecker <{}> not included in ChannelTransferProveHashHalfCheckers.",
      checker->ToHex());
}

uint64_t Bill::GetAutoNumber() const { return ChannelChainTransferTargetProveBody.GetAutoNumber(); }
const fields::Bytes16& Bill::GetChannelId() const {
  return ChannelChainTransferTargetProveBody.ChannelId;
}
const fields::Bytes21& Bill::GetLeftAddress() const {
  return ChannelChainTransferTargetProveBody.LeftAddress;
}
const fields::Amount& Bill::GetLeftBalance() const {
  return ChannelChainTransferTargetProveBody.LeftBalance;
}
fields::VarUint8 Bill::GetLeftSatoshi() const {
  return ChannelChainTransferTargetProveBody.GetLeftSatoshi();
}
uint32_t Bill::GetReuseVersion() const {
  return ChannelChainTransferTargetProveBody.GetReuseVersion();
}
std::pair<uint32_t, uint64_t> Bill::GetReuseVersionAndAutoNumber() const {
  // Version comes first, so comparing two pairs ranks a new reuse version above any serial number:
  // (2, 1) is greater than (1, 900).
  return {GetReuseVersion(), GetAutoNumber()};
}
const fields::Bytes21& Bill::GetRightAddress() const {
  return ChannelChainTransferTargetProveBody.RightAddress;
}
const fields::Amount& Bill::GetRightBalance() const {
  return ChannelChainTransferTargetProveBody.RightBalance;
}
fields::VarUint8 Bill::GetRightSatoshi() const {
  return ChannelChainTransferTargetProveBody.GetRightSatoshi();
}
uint64_t Bill::GetTimestamp() const { return ChannelChainTransferData.Timestamp.V; }

Result<uint32_t> Bill::Parse(ByteView buf, uint32_t seek) {
  // Body before transfer, the same order SerializeTo writes; changing one alone makes stored bills
  // unreadable.
  return detail::ParseAll(buf, seek, ChannelChainTransferTargetProveBody, ChannelChainTransferData);
}

Error Bill::SerializeTo(Buffer& out) const {
  return detail::SerializeAll(out, ChannelChainTransferTargetProveBody, ChannelChainTransferData);
}

Result<Buffer> Bill::Serialize() const { return detail::SerializeToBuffer(*this); }

Error Bill::SerializeWithTypeCodeTo(Buffer& out) const {
  return detail::SerializeWithTypeCodeTo(*this, out);
}

Result<Buffer> Bill::SerializeWithTypeCode() const {
  return detail::SerializeWithTypeCodeToBuffer(*this);
}

uint32_t Bill::Size() const {
  // Counts the two parts only; the type code that SerializeWithTypeCode adds is not included.
  return ChannelChainTransferTargetProveBody.Size() + ChannelChainTransferData.Size();
}

uint8_t Bill::TypeCode() const { return kBillTypeSimplePayment; }

Error Bill::VerifySignature() const { return ChannelChainTransferData.CheckMustAddressAndSigns(); }

OffChainFormPaymentChannelRealtimeReconciliation Bill::ConvertToRealtimeReconciliation() const {
  // Balances and serial number are taken over unchanged, so the result restates this bill's state
  // and does not advance it.
  const auto& body = ChannelChainTransferTargetProveBody;
  OffChainFormPaymentChannelRealtimeReconciliation r;
  r.ChannelId = body.ChannelId;
  r.ReuseVersion = body.ReuseVersion;
  r.BillAutoNumber = body.BillAutoNumber;
  r.LeftBalance = body.LeftBalance;
  r.RightBalance = body.RightBalance;
  // A count of zero is carried as absent, whatever the body's flag held.
  r.LeftSatoshi = body.GetLeftSatoshi().GetSatoshiVariation();
  r.RightSatoshi = body.GetRightSatoshi().GetSatoshiVariation();
  r.LeftAddress = body.LeftAddress;
  r.RightAddress = body.RightAddress;
  // The payment's own time, not the time of conversion.
  r.Timestamp = ChannelChainTransferData.Timestamp;
  return r;
}

}  // namespace varkel::channel
