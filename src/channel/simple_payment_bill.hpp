/*
 * Declares a bill whose two public parts are filled by Parse or directly by the code that builds
 * it, and are then read through the ReconciliationBalanceBill interface. Nothing is checked on
 * filling: a caller runs VerifySignature and CheckValidity itself, as the bill store does before
 * it accepts a bill for a channel.
 */
#pragma once
// The bill a payment leaves on each channel it crosses: that channel's prove
// body together with the payment's signed transfer.

#include <cstdint>
#include <utility>

#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/realtime_reconciliation.hpp"

namespace varkel::channel {

class OffChainCrossNodeSimplePaymentReconciliationBill final : public ReconciliationBalanceBill {
 public:
  // The id, address and balance getters return references into this member, so they last no longer
  // than the bill and show later changes to it.
  ChannelChainTransferProveBodyInfo ChannelChainTransferTargetProveBody;
  // Its MustSignAddresses must be compared with the channel's two ends separately; neither check
  // here takes the channel's record.
  OffChainFormPaymentChannelTransfer ChannelChainTransferData;

  Error CheckValidity() const override;
  uint64_t GetAutoNumber() const override;
  const fields::Bytes16& GetChannelId() const override;
  const fields::Bytes21& GetLeftAddress() const override;
  const fields::Amount& GetLeftBalance() const override;
  fields::VarUint8 GetLeftSatoshi() const override;
  uint32_t GetReuseVersion() const override;
  std::pair<uint32_t, uint64_t> GetReuseVersionAndAutoNumber() const override;
  const fields::Bytes21& GetRightAddress() const override;
  const fields::Amount& GetRightBalance() const override;
  fields::VarUint8 GetRightSatoshi() const override;
  uint64_t GetTimestamp() const override;
  Result<uint32_t> Parse(ByteView buf, uint32_t seek) override;
  Result<Buffer> Serialize() const override;
  Error SerializeTo(Buffer& out) const override;
  Result<Buffer> SerializeWithTypeCode() const override;
  Error SerializeWithTypeCodeTo(Buffer& out) const override;
  uint32_t Size() const override;
  uint8_t TypeCode() const override;
  Error VerifySignature() const override;

  // A new, unsigned realtime reconciliation of this bill's channel.
  OffChainFormPaymentChannelRealtimeReconciliation ConvertToRealtimeReconciliation() const;
};

}  // namespace varkel::channel
