/*
 * Reads, sizes and writes the bodies of the route messages that have one. A Parse fills the fields
 * from pos on and returns the offset behind them or an error. WriteBody must name the same fields
 * in the same order as Parse, since the bytes carry no field names, and Size adds up those fields
 * without the type byte.
 */
#include "protocol/message_route.hpp"

#include "protocol/message_codec.hpp"

namespace varkel::protocol {

using detail::ParseFields;
using detail::WriteFields;

Result<uint32_t> MsgPayRouteResponseUpdates::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, DataStatus, AllUpdatesOfJsonBytes);
}
uint32_t MsgPayRouteResponseUpdates::Size() const { return DataStatus.Size() + AllUpdatesOfJsonBytes.Size(); }
Error MsgPayRouteResponseUpdates::WriteBody(Buffer& out) const {
  return WriteFields(out, DataStatus, AllUpdatesOfJsonBytes);
}

// A body of one field needs no ParseFields: the field's own offset or error is already the
// message's result.
Result<uint32_t> MsgPayRouteRequestUpdates::Parse(ByteView buf, uint32_t pos) { return QueryPageNum.Parse(buf, pos); }
uint32_t MsgPayRouteRequestUpdates::Size() const { return QueryPageNum.Size(); }
Error MsgPayRouteRequestUpdates::WriteBody(Buffer& out) const { return QueryPageNum.SerializeTo(out); }

Result<uint32_t> MsgPayRouteResponseNodeRelationship::Parse(ByteView buf, uint32_t pos) {
  return AllRelationships.Parse(buf, pos);
}
uint32_t MsgPayRouteResponseNodeRelationship::Size() const { return AllRelationships.Size(); }
Error MsgPayRouteResponseNodeRelationship::WriteBody(Buffer& out) const {
  return AllRelationships.SerializeTo(out);
}

Result<uint32_t> MsgPayRouteResponseServiceNodes::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, LastestUpdatePageNum, AllNodesBytes);
}
uint32_t MsgPayRouteResponseServiceNodes::Size() const {
  return LastestUpdatePageNum.Size() + AllNodesBytes.Size();
}
Error MsgPayRouteResponseServiceNodes::WriteBody(Buffer& out) const {
  return WriteFields(out, LastestUpdatePageNum, AllNodesBytes);
}

}  // namespace varkel::protocol
