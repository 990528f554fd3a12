#pragma once
// Payment paths: the relay nodes a payment passes, one offered path with
// its predicted fee, and the paths of a prequery reply.

#include <cstdint>
#include <vector>

#include "fields/fields.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::protocol {

// The most channels that one payment's documents can describe (their
// counts are one byte each).
inline constexpr uint32_t kMaxDocumentChannelCount = 255;

// The ids of the relay nodes a path passes, in the servicer's order. On the
// wire: a one-byte count, then each id as four bytes. The count is always
// the number of ids held; more than 255 are refused by Serialize.
class NodeIdPath {
 public:
  static constexpr uint32_t kMaxCount = 255;

  // The list is not named after the class: C++ forbids a member of that name.
  std::vector<fields::VarUint4> NodeIds;

  uint32_t NodeIdCount() const { return static_cast<uint32_t>(NodeIds.size()); }
  // A path through n nodes crosses n + 1 channels; counted wide so that
  // 255 nodes give 256, not 0.
  uint64_t ChannelCount() const { return uint64_t{NodeIds.size()} + 1; }
  // Refuses a path whose payment would need more channels than the
  // documents can hold (255 nodes and more).
  Error CheckFitsDocuments() const;

  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  // Appends the path; appends nothing on error.
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  friend bool operator==(const NodeIdPath&, const NodeIdPath&) = default;
};

// One path the servicer offers, with its predicted total fee.
class PayPathDescribe {
 public:
  protocol::NodeIdPath NodeIdPath;
  fields::Amount PredictPathFee;
  fields::StringMax65535 Describe;

  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  friend bool operator==(const PayPathDescribe&, const PayPathDescribe&) = default;
};

// The paths of a prequery reply, in the servicer's order. On the wire: a
// one-byte count, then each path; more than 255 are refused by Serialize.
class PayPathForms {
 public:
  static constexpr uint32_t kMaxCount = 255;

  std::vector<PayPathDescribe> PayPaths;

  uint32_t PayPathCount() const { return static_cast<uint32_t>(PayPaths.size()); }

  uint32_t Size() const;
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  friend bool operator==(const PayPathForms&, const PayPathForms&) = default;
};

}  // namespace varkel::protocol
