#pragma once
// One end of a payment channel as this node sees it: the connection to the
// peer, the channel's record and latest bill, the peer's heartbeat time, the
// busy and collection-closed flags, and the feed on which a reader task
// publishes every message the peer sends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "channel/bill.hpp"
#include "channel/documents.hpp"
#include "channel/simple_payment_bill.hpp"
#include "event/feed.hpp"
#include "fields/amount.hpp"
#include "fields/fields.hpp"
#include "platform/core/error.hpp"
#include "platform/tasks/clock.hpp"
#include "protocol/message.hpp"
#include "protocol/rpc_data.hpp"
#include "protocol/transport.hpp"
#include "skolvid/connection.hpp"

namespace varkel::skolvid {

using MessagePtr = protocol::MessagePtr;
using BillPtr = channel::ReconciliationBalanceBillPtr;
using ChannelInfoPtr = std::shared_ptr<const protocol::RpcDataChannelInfo>;
using WallTime = std::chrono::system_clock::time_point;

class ChannelSideConn : public std::enable_shared_from_this<ChannelSideConn> {
  // Sides are only made shared (the reader task co-owns its side), so only
  // NewChannelSideByConn can build one.
  struct Key {
    explicit Key() = default;
  };

 public:
  ChannelSideConn(Key, ConnectionPtr conn);
  ChannelSideConn(const ChannelSideConn&) = delete;
  ChannelSideConn& operator=(const ChannelSideConn&) = delete;

  // Starts the reader task; later calls do nothing. The task co-owns the side.
  // The peer's heartbeats are only seen from here on, so its silence is
  // measured from this moment.
  void StartMessageListen();
  bool ListenStarted() const { return listenStarted.load(); }
  // Also keeps the subscription, so the reader's end ends it.
  Result<std::shared_ptr<event::Subscription>> SubscribeMessage(
      std::shared_ptr<platform::Chan<MessagePtr>> queue);

  void SetReconciliationBill(BillPtr bill);
  BillPtr GetReconciliationBill() const;
  WallTime GetLastestHeartbeatTime() const;
  uint32_t GetAvailableReuseVersion() const;
  uint64_t GetAvailableAutoNumber() const;

  // side is "our" or "remote".
  fields::Amount GetChannelCapacityAmount(std::string_view side) const;
  fields::Amount GetChannelCapacityAmountOfOur() const;
  fields::Amount GetChannelCapacityAmountOfRemote() const;
  bool RemoteAddressIsLeft() const;

  bool IsInBusinessExclusive() const;
  bool StartBusinessExclusive();
  void ClearBusinessExclusive();
  bool IsInCloseAutoCollectionStatus() const;
  bool StartCloseAutoCollectionStatus();
  void ClearCloseAutoCollectionStatus();

  // Servicer side only: accepts the channel's new bill from complete payment
  // documents without checking any signature.
  Error UncheckSignSaveBillByCompleteDocuments(const channel::DurnquistCompleteDocuments& documents);

  // Plain field access, for use while the side is being built.
  void SetChannelId(const fields::Bytes16& id) { ChannelId = id; }
  const fields::Bytes16& GetChannelId() const { return ChannelId; }
  void SetChannelInfo(ChannelInfoPtr info) { ChannelInfo = std::move(info); }
  const ChannelInfoPtr& GetChannelInfo() const { return ChannelInfo; }
  void SetAddresses(const fields::Bytes21& our, const fields::Bytes21& remote) {
    OurAddress = our;
    RemoteAddress = remote;
  }
  const fields::Bytes21& GetOurAddress() const { return OurAddress; }
  const fields::Bytes21& GetRemoteAddress() const { return RemoteAddress; }
  void SetRemoteAddress(const fields::Bytes21& remote) { RemoteAddress = remote; }
  const ConnectionPtr& GetConn() const { return WsConn; }
  // The clock whose wall time stamps the peer's heartbeats; none means the
  // system clock. Set before the reader starts.
  void SetClock(std::shared_ptr<platform::Clock> clock) { heartbeatClock = std::move(clock); }
  // How many subscriptions the side still keeps for the reader to end.
  size_t KeptSubscriptionCount() const;

 private:
  void readLoop();
  bool remoteIsLeftUnlocked() const;
  WallTime wallNow() const;

  mutable std::shared_mutex statusMux;
  ConnectionPtr WsConn;
  fields::Bytes16 ChannelId;
  ChannelInfoPtr ChannelInfo;
  fields::Bytes21 OurAddress;
  fields::Bytes21 RemoteAddress;
  BillPtr LatestReconciliationBalanceBill;
  WallTime lastestHeartbeatTime;
  std::shared_ptr<platform::Clock> heartbeatClock;
  std::atomic<uint32_t> businessCloseAutoCollectionStatus{0};
  std::atomic<uint32_t> businessExclusiveStatus{0};
  event::Feed<MessagePtr> msgFeed;
  std::vector<std::shared_ptr<event::Subscription>> msgFeedErrs;
  std::atomic<bool> listenStarted{false};

  friend std::shared_ptr<ChannelSideConn> NewChannelSideByConn(ConnectionPtr conn);
};

using ChannelSidePtr = std::shared_ptr<ChannelSideConn>;

ChannelSidePtr NewChannelSideByConn(ConnectionPtr conn);

}  // namespace varkel::skolvid
