/*
 * Defines the wire layout of the payment messages: each kind has a Parse, a Size and a WriteBody
 * over the same fields. The order of the arguments to ParseFields and WriteFields is the order on
 * the wire, so the two lists must change together, and Size must add up the same fields. The
 * prequery reply is the one kind here whose layout depends on a value, its error code.
 */
#include "protocol/message_payment.hpp"

#include "protocol/message_codec.hpp"

namespace varkel::protocol {

using detail::ParseFields;
using detail::WriteFields;

Result<uint32_t> MsgResponsePrequeryPayment::Parse(ByteView buf, uint32_t pos) {
  Result<uint32_t> at = ErrCode.Parse(buf, pos);
  if (!at.Ok()) return at;
  // The code selects what follows: 0 brings Notes and PathForms, anything else brings ErrTip
  // alone. The fields of the other branch are reset, so a message object that is parsed again
  // keeps nothing from its previous content.
  if (ErrCode.V != 0) {
    Notes = {};
    PathForms = {};
    return ErrTip.Parse(buf, *at);
  }
  ErrTip = {};
  return ParseFields(buf, *at, Notes, PathForms);
}

// Must branch just as WriteBody does, because serialising reserves its buffer from this size.
// Fields of the branch not taken may hold data, but they are neither counted nor written.
uint32_t MsgResponsePrequeryPayment::Size() const {
  if (ErrCode.V != 0) return ErrCode.Size() + ErrTip.Size();
  return ErrCode.Size() + Notes.Size() + PathForms.Size();
}

Error MsgResponsePrequeryPayment::WriteBody(Buffer& out) const {
  if (ErrCode.V != 0) return WriteFields(out, ErrCode, ErrTip);
  return WriteFields(out, ErrCode, Notes, PathForms);
}

Result<uint32_t> MsgRequestPrequeryPayment::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, PayAmount, PayeeChannelAddr);
}
uint32_t MsgRequestPrequeryPayment::Size() const { return PayAmount.Size() + PayeeChannelAddr.Size(); }
Error MsgRequestPrequeryPayment::WriteBody(Buffer& out) const {
  return WriteFields(out, PayAmount, PayeeChannelAddr);
}

// No lengths stand between the fields, so each one starts where the one before it ended; swapping
// two of them here alone would misread everything from that point on.
Result<uint32_t> MsgRequestInitiatePayment::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, TransactionDistinguishId, Timestamp, OrderNoteHashHalfChecker,
                     HighestAcceptanceFee, PayAmount, PayeeChannelAddr, TargetPath);
}
uint32_t MsgRequestInitiatePayment::Size() const {
  return TransactionDistinguishId.Size() + Timestamp.Size() + OrderNoteHashHalfChecker.Size() +
         HighestAcceptanceFee.Size() + PayAmount.Size() + PayeeChannelAddr.Size() + TargetPath.Size();
}
Error MsgRequestInitiatePayment::WriteBody(Buffer& out) const {
  return WriteFields(out, TransactionDistinguishId, Timestamp, OrderNoteHashHalfChecker,
                     HighestAcceptanceFee, PayAmount, PayeeChannelAddr, TargetPath);
}

// InitPayMsg comes first and has no length in front, so IdentificationName can be found only by
// parsing InitPayMsg to its end.
Result<uint32_t> MsgRequestRelayInitiatePayment::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, InitPayMsg, IdentificationName, ChannelId);
}
uint32_t MsgRequestRelayInitiatePayment::Size() const {
  return InitPayMsg.Size() + IdentificationName.Size() + ChannelId.Size();
}
Error MsgRequestRelayInitiatePayment::WriteBody(Buffer& out) const {
  return WriteFields(out, InitPayMsg, IdentificationName, ChannelId);
}

Result<uint32_t> MsgBroadcastChannelStatementProveBody::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, TransactionDistinguishId, ProveBodyIndex, ProveBodyInfo);
}
uint32_t MsgBroadcastChannelStatementProveBody::Size() const {
  return TransactionDistinguishId.Size() + ProveBodyIndex.Size() + ProveBodyInfo.Size();
}
Error MsgBroadcastChannelStatementProveBody::WriteBody(Buffer& out) const {
  return WriteFields(out, TransactionDistinguishId, ProveBodyIndex, ProveBodyInfo);
}

Result<uint32_t> MsgBroadcastChannelStatementSignature::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, TransactionDistinguishId, Signs);
}
uint32_t MsgBroadcastChannelStatementSignature::Size() const {
  return TransactionDistinguishId.Size() + Signs.Size();
}
Error MsgBroadcastChannelStatementSignature::WriteBody(Buffer& out) const {
  return WriteFields(out, TransactionDistinguishId, Signs);
}

// Unlike the prequery reply, this kind carries both fields whatever the code is, so a code of 0 is
// still followed by ErrTip.
Result<uint32_t> MsgBroadcastChannelStatementError::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, ErrCode, ErrTip);
}
uint32_t MsgBroadcastChannelStatementError::Size() const { return ErrCode.Size() + ErrTip.Size(); }
Error MsgBroadcastChannelStatementError::WriteBody(Buffer& out) const {
  return WriteFields(out, ErrCode, ErrTip);
}

// With a single field, its own result already is the end position or the error, so no helper is
// needed.
Result<uint32_t> MsgBroadcastChannelStatementSuccessed::Parse(ByteView buf, uint32_t pos) {
  return SuccessTip.Parse(buf, pos);
}
uint32_t MsgBroadcastChannelStatementSuccessed::Size() const { return SuccessTip.Size(); }
Error MsgBroadcastChannelStatementSuccessed::WriteBody(Buffer& out) const {
  return SuccessTip.SerializeTo(out);
}

}  // namespace varkel::protocol
