#pragma once
// Payment messages: prequery request and reply, initiate payment (direct
// and relayed) and the four channel statements of a running payment.

#include <cstdint>

#include "channel/documents.hpp"
#include "fields/fields.hpp"
#include "protocol/message.hpp"
#include "protocol/message_paths.hpp"

namespace varkel::protocol {

// Type 3: the servicer's answer to a prequery. A non-zero ErrCode is
// followed by ErrTip alone; a zero ErrCode by Notes and PathForms.
class MsgResponsePrequeryPayment final : public Message {
 public:
  static constexpr uint8_t kType = 3;

  fields::VarUint2 ErrCode;
  fields::StringMax65535 ErrTip;    // only when ErrCode is not 0
  fields::StringMax65535 Notes;     // only when ErrCode is 0
  PayPathForms PathForms;           // only when ErrCode is 0

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 6: the payer asks which paths lead to the payee.
class MsgRequestPrequeryPayment final : public Message {
 public:
  static constexpr uint8_t kType = 6;

  fields::Amount PayAmount;
  fields::StringMax255 PayeeChannelAddr;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 7: the start of a payment along the chosen path.
class MsgRequestInitiatePayment final : public Message {
 public:
  static constexpr uint8_t kType = 7;

  fields::VarUint8 TransactionDistinguishId;
  fields::VarUint5 Timestamp;
  fields::Bytes16 OrderNoteHashHalfChecker;
  fields::Amount HighestAcceptanceFee;
  fields::Amount PayAmount;
  fields::StringMax255 PayeeChannelAddr;
  NodeIdPath TargetPath;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 8: an initiation to be relayed: the type-7 body (without its type
// byte), a relay node's name and a channel id.
class MsgRequestRelayInitiatePayment final : public Message {
 public:
  static constexpr uint8_t kType = 8;

  MsgRequestInitiatePayment InitPayMsg;
  fields::StringMax255 IdentificationName;
  fields::Bytes16 ChannelId;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 9: one channel's prove body of a payment; index 0 is the payer's
// channel.
class MsgBroadcastChannelStatementProveBody final : public Message {
 public:
  static constexpr uint8_t kType = 9;

  fields::VarUint8 TransactionDistinguishId;
  fields::VarUint1 ProveBodyIndex;
  channel::ChannelChainTransferProveBodyInfo ProveBodyInfo;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 10: signature entries over the payment's transfer.
class MsgBroadcastChannelStatementSignature final : public Message {
 public:
  static constexpr uint8_t kType = 10;

  fields::VarUint8 TransactionDistinguishId;
  fields::SignListMax255 Signs;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 11: the payment failed somewhere along the path.
class MsgBroadcastChannelStatementError final : public Message {
 public:
  static constexpr uint8_t kType = 11;

  fields::VarUint2 ErrCode;
  fields::StringMax65535 ErrTip;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

// Type 12: the payment completed.
class MsgBroadcastChannelStatementSuccessed final : public Message {
 public:
  static constexpr uint8_t kType = 12;

  fields::StringMax65535 SuccessTip;

  Result<uint32_t> Parse(ByteView buf, uint32_t pos) override;
  uint32_t Size() const override;
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer& out) const override;
};

}  // namespace varkel::protocol
