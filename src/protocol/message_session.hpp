#pragma once
// Session messages: error, displacement, login and its reply, logout, the
// two reconciliation messages and the heartbeat.

#include <cstdint>
#include <memory>

#include "channel/bill.hpp"
#include "fields/fields.hpp"
#include "protocol/message.hpp"

namespace varkel::protocol {

// Type 0: a refusal from the servicer.
class MsgError final : public Message {
 public:
  static constexpr uint8_t kType = 0;

  fields::VarUint2 ErrCode;
  fields::StringMax65535 ErrTip;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 1: this connection was displaced by a newer login of the customer.
class MsgDisplacementOffline final : public detail::EmptyBodyMessage<1> {};

// Type 2: the servicer's reply to a login, with its latest bill when it
// holds one. A bill follows exactly when BillIsExistent is non-zero; it is
// written as its type byte and body.
class MsgLoginCheckLastestBill final : public Message {
 public:
  static constexpr uint8_t kType = 2;

  fields::VarUint2 ProtocolVersion;
  fields::Bool BillIsExistent;
  // Set exactly when BillIsExistent is non-zero. Shared and read-only, so
  // the channel side may keep the same bill.
  channel::ReconciliationBalanceBillPtr LastBill;

  // Sets the bill and the presence byte together (nullptr clears both).
  void SetLastBill(channel::ReconciliationBalanceBillPtr bill);

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  // Refuses a non-zero presence byte without a bill.
  Error WriteBody(Buffer& out) const override;
};

// Type 4: the client's first message on a connection.
class MsgLogin final : public Message {
 public:
  static constexpr uint8_t kType = 4;

  fields::VarUint2 ProtocolVersion;
  fields::Bytes16 ChannelId;
  fields::Bytes21 CustomerAddress;
  fields::StringMax255 LanguageSet;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 5: the client leaves.
class MsgCustomerLogout final : public Message {
 public:
  static constexpr uint8_t kType = 5;

  fields::StringMax255 PostBack;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

namespace detail {

// A kind whose body is one signature entry.
template <uint8_t N>
class SelfSignMessage : public Message {
 public:
  static constexpr uint8_t kType = N;

  fields::Sign SelfSign;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override { return SelfSign.Parse(buf, pos); }
  uint32_t Size() const override { return SelfSign.Size(); }
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override { return SelfSign.SerializeTo(out); }
};

}  // namespace detail

// Type 13: the client's signature over the reconciliation it proposes.
class MsgClientInitiateReconciliation final : public detail::SelfSignMessage<13> {};

// Type 14: the servicer's countersignature over the same reconciliation.
class MsgServicerRespondReconciliation final : public detail::SelfSignMessage<14> {};

// Type 15: keeps the connection alive in both directions.
class MsgHeartbeat final : public detail::EmptyBodyMessage<15> {};

}  // namespace varkel::protocol
