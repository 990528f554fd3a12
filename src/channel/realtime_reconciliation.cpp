/*
 * Handles a statement of a channel's balances signed by both ends, in two forms: the full bill,
 * and a shorter basis without addresses and timestamp. Both forms build their signed bytes from
 * the same seven fields in the same order, so signatures made for one also verify for the other.
 * Signing and checking go through SerializeForSign and SignStuffHash, and both checks end in
 * CheckBothSides. The fields must be final before signing, because the hash is computed anew on
 * each call.
 */
#include "channel/realtime_reconciliation.hpp"

#include "channel/codec.hpp"

namespace varkel::channel {

using detail::ParseAll;
using detail::SerializeAll;

OffChainFormPaymentChannelRealtimeReconciliation::OffChainFormPaymentChannelRealtimeReconciliation()
    : LeftSign(fields::CreateEmptySign()), RightSign(fields::CreateEmptySign()) {}

Error OffChainFormPaymentChannelRealtimeReconciliation::CheckValidity() const { return Ok(); }

uint64_t OffChainFormPaymentChannelRealtimeReconciliation::GetAutoNumber() const {
  return BillAutoNumber.V;
}
const fields::Bytes16& OffChainFormPaymentChannelRealtimeReconciliation::GetChannelId() const {
  return ChannelId;
}
const fields::Bytes21& OffChainFormPaymentChannelRealtimeReconciliation::GetLeftAddress() const {
  return LeftAddress;
}
const fields::Amount& OffChainFormPaymentChannelRealtimeReconciliation::GetLeftBalance() const {
  return LeftBalance;
}
// Converts the stored variation to a VarUint8, while encoding and signing use the stored variation
// itself.
fields::VarUint8 OffChainFormPaymentChannelRealtimeReconciliation::GetLeftSatoshi() const {
  return LeftSatoshi.GetRealSatoshi();
}
uint32_t OffChainFormPaymentChannelRealtimeReconciliation::GetReuseVersion() const {
  return ReuseVersion.V;
}
// The version comes first, so comparing two pairs ranks by version and then by number: {2, 1} is
// greater than {1, 99}.
std::pair<uint32_t, uint64_t>
OffChainFormPaymentChannelRealtimeReconciliation::GetReuseVersionAndAutoNumber() const {
  return {GetReuseVersion(), GetAutoNumber()};
}
const fields::Bytes21& OffChainFormPaymentChannelRealtimeReconciliation::GetRightAddress() const {
  return RightAddress;
}
const fields::Amount& OffChainFormPaymentChannelRealtimeReconciliation::GetRightBalance() const {
  return RightBalance;
}
fields::VarUint8 OffChainFormPaymentChannelRealtimeReconciliation::GetRightSatoshi() const {
  return RightSatoshi.GetRealSatoshi();
}
uint64_t OffChainFormPaymentChannelRealtimeReconciliation::GetTimestamp() const {
  return Timestamp.V;
}

// Covers all twelve fields that SerializeTo writes, signatures included, but not the type code.
uint32_t OffChainFormPaymentChannelRealtimeReconciliation::Size() const {
  return ChannelId.Size() + ReuseVersion.Size() + BillAutoNumber.Size() + LeftBalance.Size() +
         RightBalance.Size() + LeftSatoshi.Size() + RightSatoshi.Size() + LeftAddress.Size() +
         RightAddress.Size() + Timestamp.Size() + LeftSign.Size() + RightSign.Size();
}

// Addresses and Timestamp are outside the signed bytes, so changing Timestamp does not invalidate
// a signature. The list and order must stay equal to those in the basis's SerializeForSign, or
// converted signatures would stop verifying.
Result<Buffer> OffChainFormPaymentChannelRealtimeReconciliation::SerializeForSign() const {
  Buffer out;
  if (auto err = SerializeAll(out, ChannelId, ReuseVersion, BillAutoNumber, LeftBalance,
                              RightBalance, LeftSatoshi, RightSatoshi))
    return err;
  return out;
}

Result<fields::Bytes32> OffChainFormPaymentChannelRealtimeReconciliation::SignStuffHash() const {
  auto core = SerializeForSign();
  if (core.Failed()) return core.Err();
  return detail::Hash(*core);
}

// Begins with the signed core, then adds the addresses, the timestamp and the signatures. Parse
// depends on this exact order.
Error OffChainFormPaymentChannelRealtimeReconciliation::SerializeTo(Buffer& out) const {
  return SerializeAll(out, ChannelId, ReuseVersion, BillAutoNumber, LeftBalance, RightBalance,
                      LeftSatoshi, RightSatoshi, LeftAddress, RightAddress, Timestamp, LeftSign,
                      RightSign);
}

Result<Buffer> OffChainFormPaymentChannelRealtimeReconciliation::Serialize() const {
  return detail::SerializeToBuffer(*this);
}

Error OffChainFormPaymentChannelRealtimeReconciliation::SerializeWithTypeCodeTo(Buffer& out) const {
  return detail::SerializeWithTypeCodeTo(*this, out);
}

Result<Buffer> OffChainFormPaymentChannelRealtimeReconciliation::SerializeWithTypeCode() const {
  return detail::SerializeWithTypeCodeToBuffer(*this);
}

// Starts directly at ChannelId. When the bytes were written with a type code, the caller has to
// pass a position beyond it.
Result<uint32_t> OffChainFormPaymentChannelRealtimeReconciliation::Parse(ByteView buf,
                                                                          uint32_t seek) {
  return ParseAll(buf, seek, ChannelId, ReuseVersion, BillAutoNumber, LeftBalance, RightBalance,
                  LeftSatoshi, RightSatoshi, LeftAddress, RightAddress, Timestamp, LeftSign,
                  RightSign);
}

uint8_t OffChainFormPaymentChannelRealtimeReconciliation::TypeCode() const {
  return kBillTypeRealtimeReconciliation;
}

Error OffChainFormPaymentChannelRealtimeReconciliation::VerifySignature() const {
  return CheckAddressAndSign();
}

namespace {

// Both ends' entries must be keyed to the given addresses and verify over the
// signed core; the left end is judged first.
Error CheckBothSides(const Result<fields::Bytes32>& hash, const fields::Bytes21& leftAddress,
                     const fields::Sign& leftSign, const fields::Bytes21& rightAddress,
                     const fields::Sign& rightSign) {
  // The hash arrives as a Result so that callers can pass SignStuffHash() straight in; an encoding
  // failure is returned here, before the lambda dereferences it.
  if (hash.Failed()) return hash.Err();
  // The address is compared first, and the signature is verified only if it matches. Either
  // failure gives the same message, which names the expected address rather than the one derived
  // from the entry.
  auto sideOk = [&](const fields::Bytes21& address, const fields::Sign& entry) {
    return detail::SameBytes(detail::AddressOf(entry), address) && detail::Verifies(*hash, entry);
  };
  if (!sideOk(leftAddress, leftSign))
    return Error::Format("Left account {} verify signature fail.", detail::Readable(leftAddress));
  if (!sideOk(rightAddress, rightSign))
    return Error::Format("Right account {} verify signature fail.", detail::Readable(rightAddress));
  return Ok();
}

}  // namespace

// Compares against the addresses stored in the bill itself, which the signatures do not cover.
Error OffChainFormPaymentChannelRealtimeReconciliation::CheckAddressAndSign() const {
  return CheckBothSides(SignStuffHash(), LeftAddress, LeftSign, RightAddress, RightSign);
}

FillTargetSignatureResult OffChainFormPaymentChannelRealtimeReconciliation::FillTargetSignature(
    const account::Account& acc) {
  FillTargetSignatureResult result;
  // Set before anything can fail, so the caller learns the side even when Err is filled and Entry
  // is absent.
  result.IsLeft = detail::SameBytes(LeftAddress, detail::AccountAddress(acc));
  auto hash = SignStuffHash();
  if (hash.Failed()) {
    result.Err = hash.Err();
    return result;
  }
  // Neither signature field has been touched up to this point, so the early returns leave the bill
  // as it was.
  auto signature = detail::SignHash(acc, *hash);
  if (signature.Failed()) {
    result.Err = signature.Err();
    return result;
  }
  fields::Sign entry = detail::MakeSign(acc, *signature);
  (result.IsLeft ? LeftSign : RightSign) = entry;
  // Moved only after the copy into the bill; in the reverse order the bill would receive a
  // moved-from entry.
  result.Entry = std::move(entry);
  return result;
}

// Copies the seven signed fields and both signatures unchanged. Nothing is signed or verified
// here, so a bill with empty signatures gives a basis with empty signatures. The addresses are
// dropped and must be kept elsewhere for a later check.
OnChainArbitrationBasisReconciliation
OffChainFormPaymentChannelRealtimeReconciliation::ConvertToOnChain() const {
  OnChainArbitrationBasisReconciliation basis;
  basis.ChannelId = ChannelId;
  basis.ReuseVersion = ReuseVersion;
  basis.BillAutoNumber = BillAutoNumber;
  basis.LeftBalance = LeftBalance;
  basis.RightBalance = RightBalance;
  basis.LeftSatoshi = LeftSatoshi;
  basis.RightSatoshi = RightSatoshi;
  basis.LeftSign = LeftSign;
  basis.RightSign = RightSign;
  return basis;
}

// Both entries start as empty signatures, to be replaced by FillSigns, Parse or ConvertToOnChain.
OnChainArbitrationBasisReconciliation::OnChainArbitrationBasisReconciliation()
    : LeftSign(fields::CreateEmptySign()), RightSign(fields::CreateEmptySign()) {}

uint32_t OnChainArbitrationBasisReconciliation::GetReuseVersion() const {
  return ReuseVersion.V;
}
uint64_t OnChainArbitrationBasisReconciliation::GetAutoNumber() const {
  return BillAutoNumber.V;
}
fields::VarUint8 OnChainArbitrationBasisReconciliation::GetLeftSatoshi() const {
  return LeftSatoshi.GetRealSatoshi();
}
fields::VarUint8 OnChainArbitrationBasisReconciliation::GetRightSatoshi() const {
  return RightSatoshi.GetRealSatoshi();
}

// Smaller than the bill by the two addresses and the timestamp.
uint32_t OnChainArbitrationBasisReconciliation::Size() const {
  return ChannelId.Size() + ReuseVersion.Size() + BillAutoNumber.Size() + LeftBalance.Size() +
         RightBalance.Size() + LeftSatoshi.Size() + RightSatoshi.Size() + LeftSign.Size() +
         RightSign.Size();
}

// Must yield the same bytes as the bill's SerializeForSign for equal fields; a field added to just
// one of them would break signatures carried over by ConvertToOnChain.
Result<Buffer> OnChainArbitrationBasisReconciliation::SerializeForSign() const {
  Buffer out;
  if (auto err = SerializeAll(out, ChannelId, ReuseVersion, BillAutoNumber, LeftBalance,
                              RightBalance, LeftSatoshi, RightSatoshi))
    return err;
  return out;
}

Result<fields::Bytes32> OnChainArbitrationBasisReconciliation::SignStuffHash() const {
  auto core = SerializeForSign();
  if (core.Failed()) return core.Err();
  return detail::Hash(*core);
}

// The signatures follow the signed core at once, so these bytes cannot be read by the bill's
// Parse, which expects addresses and a timestamp there.
Error OnChainArbitrationBasisReconciliation::SerializeTo(Buffer& out) const {
  return SerializeAll(out, ChannelId, ReuseVersion, BillAutoNumber, LeftBalance, RightBalance,
                      LeftSatoshi, RightSatoshi, LeftSign, RightSign);
}

Result<Buffer> OnChainArbitrationBasisReconciliation::Serialize() const {
  return detail::SerializeToBuffer(*this);
}

// Replaces the signatures along with the other fields but does not verify them;
// CheckAddressAndSign does that separately.
Result<uint32_t> OnChainArbitrationBasisReconciliation::Parse(ByteView buf, uint32_t seek) {
  return ParseAll(buf, seek, ChannelId, ReuseVersion, BillAutoNumber, LeftBalance, RightBalance,
                  LeftSatoshi, RightSatoshi, LeftSign, RightSign);
}

Error OnChainArbitrationBasisReconciliation::FillSigns(const account::Account& leftAccount,
                                                        const account::Account& rightAccount) {
  // One hash serves both accounts, since both ends sign identical bytes.
  auto hash = SignStuffHash();
  if (hash.Failed()) return hash.Err();
  auto left = detail::SignHash(leftAccount, *hash);
  if (left.Failed()) return left.Err();
  auto right = detail::SignHash(rightAccount, *hash);
  if (right.Failed()) return right.Err();
  // Assigned only once both signings have succeeded, so a failure on the right cannot leave a new
  // left signature beside an old right one. The accounts are not compared with any address, so
  // their order decides which side each one fills.
  LeftSign = detail::MakeSign(leftAccount, *left);
  RightSign = detail::MakeSign(rightAccount, *right);
  return Ok();
}

// The basis holds no addresses, so the caller supplies them. The order matters: passing two
// different addresses the wrong way round fails on the left side.
Error OnChainArbitrationBasisReconciliation::CheckAddressAndSign(
    const fields::Bytes21& leftAddress, const fields::Bytes21& rightAddress) const {
  return CheckBothSides(SignStuffHash(), leftAddress, LeftSign, rightAddress, RightSign);
}

}  // namespace varkel::channel
