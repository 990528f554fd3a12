/*
 * Reads and writes the path records of a payment: lists of node ids, a path with its fee and text,
 * and a counted list of such paths. Each list writes its one-byte count first and refuses more
 * entries than that byte can hold. Parsing passes the position from entry to entry and stops at
 * the first failure, leaving the entries read so far in the record.
 */
#include "protocol/message_paths.hpp"

#include <algorithm>

#include "protocol/message_codec.hpp"

namespace varkel::protocol {

using detail::AppendOrNothing;
using detail::ParseFields;
using detail::SerializeFresh;
using detail::WriteFields;

namespace {

// Room for at most as many entries as the bytes left could hold, so a count
// byte never reserves more than the frame carries.
size_t ReserveFor(uint32_t count, ByteView buf, uint32_t pos, uint32_t minEntrySize) {
  // The test keeps the subtraction from wrapping when `pos` lies behind the end. With a count of
  // 255, 10 bytes left and entries of at least 5 bytes, room is made for 2. This limits only the
  // reservation; the parse loop still expects all 255.
  const size_t left = pos <= buf.size() ? buf.size() - pos : 0;
  return std::min<size_t>(count, left / minEntrySize);
}

constexpr uint32_t kMinPayPathSize = 1 + 2 + 2;  // empty path, empty fee, empty text

}  // namespace

Error NodeIdPath::CheckFitsDocuments() const {
  // 254 nodes need 255 channels and pass; 255 nodes need 256 and fail. Parse and SerializeTo don't
  // call this, so a path of 255 nodes can still travel on the wire.
  if (ChannelCount() > kMaxDocumentChannelCount) {
    return Error::Format("Payment path of {} nodes needs {} channels, more than the {} a payment can hold",
                         NodeIds.size(), ChannelCount(), kMaxDocumentChannelCount);
  }
  return Ok();
}

uint32_t NodeIdPath::Size() const { return 1 + fields::VarUint4::kWidth * NodeIdCount(); }

Result<Buffer> NodeIdPath::Serialize() const { return SerializeFresh(*this); }

Error NodeIdPath::SerializeTo(Buffer& out) const {
  // Must come before the cast below, which would turn 256 into a count of 0. Nothing has been
  // appended yet, so `out` is unchanged on this error.
  if (NodeIds.size() > kMaxCount) {
    return Error::Format("NodeIdPath holds {} node ids, more than {}", NodeIds.size(), kMaxCount);
  }
  fields::VarUint1 count(static_cast<uint8_t>(NodeIds.size()));
  (void)count.SerializeTo(out);
  for (const auto& id : NodeIds) (void)id.SerializeTo(out);
  return Ok();
}

Result<uint32_t> NodeIdPath::Parse(ByteView buf, uint32_t pos) {
  fields::VarUint1 count;
  Result<uint32_t> at = count.Parse(buf, pos);
  if (!at.Ok()) return at;
  NodeIds.clear();
  NodeIds.reserve(ReserveFor(count.V, buf, *at, fields::VarUint4::kWidth));
  for (uint32_t i = 0; i < count.V; ++i) {
    fields::VarUint4 id;
    at = id.Parse(buf, *at);
    if (!at.Ok()) return at;
    NodeIds.push_back(id);
  }
  return at;
}

uint32_t PayPathDescribe::Size() const {
  return NodeIdPath.Size() + PredictPathFee.Size() + Describe.Size();
}

Result<Buffer> PayPathDescribe::Serialize() const { return SerializeFresh(*this); }

Error PayPathDescribe::SerializeTo(Buffer& out) const {
  return AppendOrNothing(out, [this](Buffer& o) { return WriteFields(o, NodeIdPath, PredictPathFee, Describe); });
}

Result<uint32_t> PayPathDescribe::Parse(ByteView buf, uint32_t pos) {
  return ParseFields(buf, pos, NodeIdPath, PredictPathFee, Describe);
}

uint32_t PayPathForms::Size() const {
  uint32_t size = 1;
  for (const auto& path : PayPaths) size += path.Size();
  return size;
}

Result<Buffer> PayPathForms::Serialize() const { return SerializeFresh(*this); }

Error PayPathForms::SerializeTo(Buffer& out) const {
  if (PayPaths.size() > kMaxCount) {
    return Error::Format("PayPathForms holds {} paths, more than {}", PayPaths.size(), kMaxCount);
  }
  // A failing path takes back only its own bytes; this outer call also removes the count and the
  // paths written before it.
  return AppendOrNothing(out, [this](Buffer& o) {
    fields::VarUint1 count(static_cast<uint8_t>(PayPaths.size()));
    (void)count.SerializeTo(o);
    for (const auto& path : PayPaths) {
      if (Error err = path.SerializeTo(o)) return err;
    }
    return Ok();
  });
}

Result<uint32_t> PayPathForms::Parse(ByteView buf, uint32_t pos) {
  fields::VarUint1 count;
  Result<uint32_t> at = count.Parse(buf, pos);
  if (!at.Ok()) return at;
  PayPaths.clear();
  PayPaths.reserve(ReserveFor(count.V, buf, *at, kMinPayPathSize));
  for (uint32_t i = 0; i < count.V; ++i) {
    PayPathDescribe path;
    at = path.Parse(buf, *at);
    if (!at.Ok()) return at;
    PayPaths.push_back(std::move(path));
  }
  return at;
}

}  // namespace varkel::protocol
