#pragma once
// Route-table exchange messages: service nodes, node relationships and
// pages of updates, each as a request and a reply, and the closing message.
// This client only decodes them.

#include <cstdint>

#include "fields/fields.hpp"
#include "protocol/message.hpp"

namespace varkel::protocol {

// Type 249: ends the exchange.
class MsgPayRouteEndClose final : public detail::EmptyBodyMessage<249> {};

// Type 250: one page of updates as JSON text.
class MsgPayRouteResponseUpdates final : public Message {
 public:
  static constexpr uint8_t kType = 250;

  fields::VarUint1 DataStatus;
  fields::StringMax16777215 AllUpdatesOfJsonBytes;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 251: asks for one page of updates.
class MsgPayRouteRequestUpdates final : public Message {
 public:
  static constexpr uint8_t kType = 251;

  fields::VarUint4 QueryPageNum;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 252: all relationships between nodes.
class MsgPayRouteResponseNodeRelationship final : public Message {
 public:
  static constexpr uint8_t kType = 252;

  fields::StringMax16777215 AllRelationships;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 253: asks for the node relationships.
class MsgPayRouteRequestNodeRelationship final : public detail::EmptyBodyMessage<253> {};

// Type 254: all service nodes and the number of the latest page of updates.
class MsgPayRouteResponseServiceNodes final : public Message {
 public:
  static constexpr uint8_t kType = 254;

  fields::VarUint4 LastestUpdatePageNum;
  fields::StringMax16777215 AllNodesBytes;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 255: asks for the service nodes.
class MsgPayRouteRequestServiceNodes final : public detail::EmptyBodyMessage<255> {};

}  // namespace varkel::protocol
