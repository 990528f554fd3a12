/*
 * Implements the serialising side shared by the message kinds and the dispatch that turns bytes
 * into a message. Serialize and SerializeWithType both go through SerializeTo, which calls the
 * kind's WriteBody and trims the buffer if that fails. ParseMessage reads the type byte, picks the
 * concrete class and lets ParseBody fill a new object from the bytes behind it.
 */
#include "protocol/message.hpp"

#include <utility>

#include "protocol/message_codec.hpp"
#include "protocol/messages.hpp"

namespace varkel::protocol {

Result<Buffer> Message::Serialize() const { return detail::SerializeFresh(*this); }

Result<Buffer> Message::SerializeWithType() const {
  Buffer out;
  // Widened before the addition, so that the extra byte for the type can't wrap a 32-bit size.
  out.reserve(size_t{Size()} + 1);
  out.push_back(Type());
  // On failure the local buffer is dropped whole, so the type byte never reaches the caller alone.
  if (Error err = SerializeTo(out)) return err;
  return out;
}

Error Message::SerializeTo(Buffer& out) const {
  return detail::AppendOrNothing(out, [this](Buffer& o) { return WriteBody(o); });
}

namespace {

// Parses into a mutable object and gives it out as a pointer to const only once the body has
// parsed; a failed parse drops the half-filled object. The end position is checked only for an
// error, which is how trailing bytes come to be ignored.
template <typename T>
Result<MessagePtr> ParseBody(ByteView buf, uint32_t bodyPos) {
  auto msg = std::make_shared<T>();
  Result<uint32_t> end = msg->Parse(buf, bodyPos);
  if (!end.Ok()) return end.Err();
  return MessagePtr(std::move(msg));
}

}  // namespace

Result<MessagePtr> ParseMessage(ByteView buf, uint32_t pos) {
  // pos + 1 must stay a valid 32-bit position.
  if (pos >= buf.size() || pos == UINT32_MAX) {
    return Error::Format("Message buffer holds no type byte at position {}", pos);
  }
  const uint8_t type = buf[pos];
  // May equal the buffer's size: in a 10-byte buffer with `pos` 9 the body starts at 10, which a
  // kind with an empty body accepts.
  const uint32_t body = pos + 1;
  // A new kind needs a case here, or its byte falls through to the default error. Two kinds
  // sharing a kType would not compile, since case labels must differ.
  switch (type) {
    case MsgError::kType: return ParseBody<MsgError>(buf, body);
    case MsgDisplacementOffline::kType: return ParseBody<MsgDisplacementOffline>(buf, body);
    case MsgLoginCheckLastestBill::kType: return ParseBody<MsgLoginCheckLastestBill>(buf, body);
    case MsgResponsePrequeryPayment::kType: return ParseBody<MsgResponsePrequeryPayment>(buf, body);
    case MsgLogin::kType: return ParseBody<MsgLogin>(buf, body);
    case MsgCustomerLogout::kType: return ParseBody<MsgCustomerLogout>(buf, body);
    case MsgRequestPrequeryPayment::kType: return ParseBody<MsgRequestPrequeryPayment>(buf, body);
    case MsgRequestInitiatePayment::kType: return ParseBody<MsgRequestInitiatePayment>(buf, body);
    case MsgRequestRelayInitiatePayment::kType:
      return ParseBody<MsgRequestRelayInitiatePayment>(buf, body);
    case MsgBroadcastChannelStatementProveBody::kType:
      return ParseBody<MsgBroadcastChannelStatementProveBody>(buf, body);
    case MsgBroadcastChannelStatementSignature::kType:
      return ParseBody<MsgBroadcastChannelStatementSignature>(buf, body);
    case MsgBroadcastChannelStatementError::kType:
      return ParseBody<MsgBroadcastChannelStatementError>(buf, body);
    case MsgBroadcastChannelStatementSuccessed::kType:
      return ParseBody<MsgBroadcastChannelStatementSuccessed>(buf, body);
    case MsgClientInitiateReconciliation::kType:
      return ParseBody<MsgClientInitiateReconciliation>(buf, body);
    case MsgServicerRespondReconciliation::kType:
      return ParseBody<MsgServicerRespondReconciliation>(buf, body);
    case MsgHeartbeat::kType: return ParseBody<MsgHeartbeat>(buf, body);
    case MsgPayRouteEndClose::kType: return ParseBody<MsgPayRouteEndClose>(buf, body);
    case MsgPayRouteResponseUpdates::kType: return ParseBody<MsgPayRouteResponseUpdates>(buf, body);
    case MsgPayRouteRequestUpdates::kType: return ParseBody<MsgPayRouteRequestUpdates>(buf, body);
    case MsgPayRouteResponseNodeRelationship::kType:
      return ParseBody<MsgPayRouteResponseNodeRelationship>(buf, body);
    case MsgPayRouteRequestNodeRelationship::kType:
      return ParseBody<MsgPayRouteRequestNodeRelationship>(buf, body);
    case MsgPayRouteResponseServiceNodes::kType:
      return ParseBody<MsgPayRouteResponseServiceNodes>(buf, body);
    case MsgPayRouteRequestServiceNodes::kType:
      return ParseBody<MsgPayRouteRequestServiceNodes>(buf, body);
    default: return Error::Format("Unsupported message type <{}>", unsigned{type});
  }
}

}  // namespace varkel::protocol
