#pragma once
// Shared set-up for the channel-side tests.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "channel/realtime_reconciliation.hpp"
#include "fields/fields.hpp"
#include "protocol/messages.hpp"
#include "protocol/rpc_data.hpp"
#include "skolvid/channel_side.hpp"

namespace varkel::skolvid::testing {

// Long enough never to fire on a healthy run; only a hang reaches it.
inline constexpr std::chrono::seconds kWatchdog{20};

inline fields::Bytes21 Addr(uint8_t fill) { return fields::Bytes21(Buffer(21, fill)); }
inline fields::Bytes16 Cid(uint8_t fill) { return fields::Bytes16(Buffer(16, fill)); }
inline fields::Amount Units248(uint8_t n) { return fields::Amount(248, 1, Buffer{n}); }

inline const fields::Bytes21 kLeft = Addr(0x11);
inline const fields::Bytes21 kRight = Addr(0x22);

// A channel record: left 0x11.. with 10:248, right 0x22.. with 20:248.
inline ChannelInfoPtr MakeInfo(uint32_t reuse = 4) {
  auto info = std::make_shared<protocol::RpcDataChannelInfo>();
  info->ChannelId = Cid(0xC1);
  info->LeftAddress = kLeft;
  info->LeftAmount = Units248(10);
  info->RightAddress = kRight;
  info->RightAmount = Units248(20);
  info->ReuseVersion = reuse;
  return info;
}

inline BillPtr MakeReconciliation(uint32_t reuse, uint64_t number, uint8_t left, uint8_t right) {
  auto bill = std::make_shared<channel::OffChainFormPaymentChannelRealtimeReconciliation>();
  bill->ChannelId = Cid(0xC1);
  bill->ReuseVersion = reuse;
  bill->BillAutoNumber = number;
  bill->LeftBalance = Units248(left);
  bill->RightBalance = Units248(right);
  bill->LeftAddress = kLeft;
  bill->RightAddress = kRight;
  return bill;
}

inline Buffer Frame(const protocol::Message& msg) {
  auto bytes = msg.SerializeWithType();
  return bytes.Ok() ? *bytes : Buffer{};
}

inline Buffer ErrorFrame(uint16_t code, const std::string& tip) {
  protocol::MsgError msg;
  msg.ErrCode = code;
  msg.ErrTip = fields::StringMax65535(tip);
  return Frame(msg);
}

// A subscriber's queue and handle.
struct Listener {
  std::shared_ptr<platform::Chan<MessagePtr>> queue;
  std::shared_ptr<event::Subscription> sub;

  static Listener On(ChannelSideConn& side, size_t capacity = 16) {
    Listener l;
    l.queue = std::make_shared<platform::Chan<MessagePtr>>(capacity);
    auto sub = side.SubscribeMessage(l.queue);
    if (sub.Ok()) l.sub = *sub;
    return l;
  }
  MessagePtr Next() const {
    auto m = queue->RecvFor(kWatchdog);
    return m ? *m : nullptr;
  }
  // Waits for the end of the subscription; false only when the watchdog fired.
  bool WaitEnded() const {
    auto e = sub->Err().RecvFor(kWatchdog);
    return !e.has_value() && sub->Err().IsClosed();
  }
};

}  // namespace varkel::skolvid::testing
