#pragma once
// The documents of one payment: a prove body per channel of the path and the
// multi-signed transfer that binds them.

#include <cstdint>
#include <optional>
#include <vector>

#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::account {
struct Account;
}  // namespace varkel::account

namespace varkel::channel {

// The fewest and the most must-sign addresses with which a transfer verifies.
inline constexpr uint32_t kMinMustSignCount = 2;
inline constexpr uint32_t kMaxMustSignCount = 200;

class ChannelChainTransferProveBodyInfo {
 public:
  fields::Bytes16 ChannelId;
  fields::VarUint4 ReuseVersion;
  fields::VarUint8 BillAutoNumber;
  fields::VarUint1 PayDirection;  // 1: left pays right; 2: right pays left
  fields::Amount PayAmount;
  fields::SatoshiVariation PaySatoshi;
  fields::Amount LeftBalance;
  fields::Amount RightBalance;
  fields::SatoshiVariation LeftSatoshi;
  fields::SatoshiVariation RightSatoshi;
  fields::Bytes21 LeftAddress;
  fields::Bytes21 RightAddress;

  const fields::Bytes16& GetChannelId() const { return ChannelId; }
  uint32_t GetReuseVersion() const;
  uint64_t GetAutoNumber() const;
  const fields::Amount& GetLeftBalance() const { return LeftBalance; }
  const fields::Amount& GetRightBalance() const { return RightBalance; }
  const fields::Bytes21& GetLeftAddress() const { return LeftAddress; }
  const fields::Bytes21& GetRightAddress() const { return RightAddress; }
  fields::VarUint8 GetLeftSatoshi() const;
  fields::VarUint8 GetRightSatoshi() const;

  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t seek);

  // What the half-checker is taken over: the whole encoding.
  Result<Buffer> GetSignStuff() const;
  Result<fields::Bytes16> GetSignStuffHashHalfChecker() const;
  Error CheckAddressAndSign(const fields::Bytes21& leftAddress,
                            const fields::Bytes21& rightAddress) const;
};

// ReuseVersion 1, everything else empty or zero.
ChannelChainTransferProveBodyInfo CreateEmptyProveBody(const fields::Bytes16& channelId);

// The prove bodies of one payment in path order. A slot that has not arrived
// yet is absent; the list is encoded only when every slot is present.
class DurnquistProveBodyList {
 public:
  fields::VarUint1 Count;
  std::vector<std::optional<ChannelChainTransferProveBodyInfo>> ProveBodys;

  // Absent slots count as zero bytes.
  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t seek);
};

class OffChainFormPaymentChannelTransfer {
 public:
  fields::VarUint5 Timestamp;
  fields::Bytes16 OrderNoteHashHalfChecker;
  fields::VarUint1 MustSignCount;
  std::vector<fields::Bytes21> MustSignAddresses;
  fields::VarUint1 ChannelCount;
  // A half-checker whose prove body has not arrived yet is absent.
  std::vector<std::optional<fields::Bytes16>> ChannelTransferProveHashHalfCheckers;
  std::vector<fields::Sign> MustSigns;

  // Counted from the lists; absent half-checkers count as zero bytes.
  uint32_t Size() const;
  // Timestamp, order note, MustSignCount, the addresses, ChannelCount.
  Result<Buffer> SerializeForPrefixSignStuff() const;
  // The prefix, then the half-checkers: what every must-signer signs.
  Result<Buffer> SerializeNoSign() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t seek);

  Result<fields::Bytes32> GetSignStuffHash() const;
  Error CheckValidity() const;
  Error VerifySignature() const;
  Error CheckMustAddressAndSigns() const;
  Error CheckOneAddressSign(const fields::Bytes21& address) const;
  // Places the entry in every slot whose address is its key's; does not verify.
  Error FillSignByPosition(const fields::Sign& entry);
  Result<fields::Sign> DoSignFillPosition(const account::Account& acc);
};

class DurnquistCompleteDocuments {
 public:
  DurnquistProveBodyList ProveBodys;
  OffChainFormPaymentChannelTransfer ChainPayment;

  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t seek);
};

}  // namespace varkel::channel
