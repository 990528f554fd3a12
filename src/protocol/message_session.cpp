/*
 * Reads, sizes and writes the session messages that have bodies. Most are a fixed run of fields,
 * listed in the same order in Parse and WriteBody. The login reply differs: its presence byte
 * decides whether a bill with its own type byte follows, so parsing, sizing and writing all branch
 * on it.
 */
#include "protocol/message_session.hpp"

#include <utility>

#include "protocol/message_codec.hpp"

namespace varkel::protocol {

using detail::ParseFields;
using detail::WriteFields;

Result<uint32_t> MsgError::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, ErrCode, ErrTip);
}
uint32_t MsgError::Size() const { return ErrCode.Size() + ErrTip.Size(); }
Error MsgError::WriteBody(Buffer& out) const { return WriteFields(out, ErrCode, ErrTip); }

void MsgLoginCheckLastestBill::SetLastBill(channel::ReconciliationBalanceBillPtr bill) {
  // Tested before the move below, which leaves bill null.
  BillIsExistent.Set(bill != nullptr);
  LastBill = std::move(bill);
}

Result<uint32_t> MsgLoginCheckLastestBill::Parse(ByteView buf, uint32_t pos) {
  Result<uint32_t> at = ParseFields(buf, pos, ProtocolVersion, BillIsExistent);
  if (!at.Ok()) return at;
  if (!BillIsExistent.Check()) {
    // Drops a bill kept from an earlier parse, so that pointer and presence byte agree.
    LastBill = nullptr;
    return at;
  }
  auto parsed = channel::ParseReconciliationBalanceBillByPrefixTypeCode(buf, *at);
  if (!parsed.Ok()) return parsed.Err();
  LastBill = std::move(parsed->Bill);
  return parsed->Seek;
}

uint32_t MsgLoginCheckLastestBill::Size() const {
  uint32_t size = ProtocolVersion.Size() + BillIsExistent.Size();
  // The 1 is the bill's type byte, which the bill's own Size leaves out.
  if (BillIsExistent.Check() && LastBill != nullptr) size += 1 + LastBill->Size();
  return size;
}

Error MsgLoginCheckLastestBill::WriteBody(Buffer& out) const {
  // Refused before the first write, so out gains no partial body.
  if (BillIsExistent.Check() && LastBill == nullptr) {
    return Error("Login reply announces a bill but holds none");
  }
  if (Error err = WriteFields(out, ProtocolVersion, BillIsExistent)) return err;
  if (!BillIsExistent.Check()) return Ok();
  return LastBill->SerializeWithTypeCodeTo(out);
}

Result<uint32_t> MsgLogin::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, ProtocolVersion, ChannelId, CustomerAddress, LanguageSet);
}
uint32_t MsgLogin::Size() const {
  return ProtocolVersion.Size() + ChannelId.Size() + CustomerAddress.Size() + LanguageSet.Size();
}
Error MsgLogin::WriteBody(Buffer& out) const {
  return WriteFields(out, ProtocolVersion, ChannelId, CustomerAddress, LanguageSet);
}

Result<uint32_t> MsgCustomerLogout::Parse(ByteView buf, uint32_t pos) { return PostBack.Parse(buf, pos); }
uint32_t MsgCustomerLogout::Size() const { return PostBack.Size(); }
Error MsgCustomerLogout::WriteBody(Buffer& out) const { return PostBack.SerializeTo(out); }

}  // namespace varkel::protocol
