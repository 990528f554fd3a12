#pragma once
// The realtime reconciliation (a channel's balances signed by both ends) and
// its on-chain arbitration basis.

#include <cstdint>
#include <optional>
#include <utility>

#include "channel/bill.hpp"

namespace varkel::account {
struct Account;
}  // namespace varkel::account

namespace varkel::channel {

class OnChainArbitrationBasisReconciliation;

// What FillTargetSignature did: the entry it made (absent on failure), which
// side it filled, and the signing error.
struct FillTargetSignatureResult {
  std::optional<fields::Sign> Entry;
  bool IsLeft = false;
  Error Err;
};

class OffChainFormPaymentChannelRealtimeReconciliation final : public ReconciliationBalanceBill {
 public:
  fields::Bytes16 ChannelId;
  fields::VarUint4 ReuseVersion;
  fields::VarUint8 BillAutoNumber;
  fields::Amount LeftBalance;
  fields::Amount RightBalance;
  fields::SatoshiVariation LeftSatoshi;
  fields::SatoshiVariation RightSatoshi;
  fields::Bytes21 LeftAddress;
  fields::Bytes21 RightAddress;
  fields::VarUint5 Timestamp;
  fields::Sign LeftSign;
  fields::Sign RightSign;

  OffChainFormPaymentChannelRealtimeReconciliation();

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

  // The signed core: ChannelId through RightSatoshi.
  Result<Buffer> SerializeForSign() const;
  Result<fields::Bytes32> SignStuffHash() const;
  Error CheckAddressAndSign() const;
  // Signs the core with the account's key and fills LeftSign when the
  // account's address is LeftAddress, else RightSign. Unchanged on failure.
  FillTargetSignatureResult FillTargetSignature(const account::Account& acc);
  OnChainArbitrationBasisReconciliation ConvertToOnChain() const;
};

// The signed core followed by both signature entries; no type byte, not a bill.
class OnChainArbitrationBasisReconciliation {
 public:
  fields::Bytes16 ChannelId;
  fields::VarUint4 ReuseVersion;
  fields::VarUint8 BillAutoNumber;
  fields::Amount LeftBalance;
  fields::Amount RightBalance;
  fields::SatoshiVariation LeftSatoshi;
  fields::SatoshiVariation RightSatoshi;
  fields::Sign LeftSign;
  fields::Sign RightSign;

  OnChainArbitrationBasisReconciliation();

  const fields::Bytes16& GetChannelId() const { return ChannelId; }
  uint32_t GetReuseVersion() const;
  uint64_t GetAutoNumber() const;
  const fields::Amount& GetLeftBalance() const { return LeftBalance; }
  const fields::Amount& GetRightBalance() const { return RightBalance; }
  fields::VarUint8 GetLeftSatoshi() const;
  fields::VarUint8 GetRightSatoshi() const;

  uint32_t Size() const;
  Result<Buffer> SerializeForSign() const;
  Result<fields::Bytes32> SignStuffHash() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t seek);

  // Signs with both accounts; on any failure neither entry changes.
  Error FillSigns(const account::Account& leftAccount, const account::Account& rightAccount);
  Error CheckAddressAndSign(const fields::Bytes21& leftAddress,
                            const fields::Bytes21& rightAddress) const;
};

}  // namespace varkel::channel
