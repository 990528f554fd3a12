/*
 * Runs the reader task that takes one peer's messages off the connection and publishes them on a
 * feed, and keeps the latest bill, from which balances, reuse version and bill number are read.
 * The bill, heartbeat time and kept subscriptions share statusMux, while the two business flags
 * are atomics changed by compare-and-swap without it. The channel id, channel record and addresses
 * are set without the lock, so they belong to the time before other tasks use the side. A bill
 * enters by plain replacement or through the documents path, which insists on the next number in
 * sequence.
 */
#include "skolvid/channel_side.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/tasks/tasks.hpp"
#include "protocol/message_session.hpp"

namespace varkel::skolvid {

ChannelSideConn::ChannelSideConn(Key, ConnectionPtr conn)
    : WsConn(std::move(conn)), lastestHeartbeatTime(std::chrono::system_clock::now()) {}

ChannelSidePtr NewChannelSideByConn(ConnectionPtr conn) {
  return std::make_shared<ChannelSideConn>(ChannelSideConn::Key(), std::move(conn));
}

void ChannelSideConn::StartMessageListen() {
  bool expected = false;
  // The exchange lets one caller through, so concurrent calls cannot put two readers on a
  // connection that allows one at a time.
  if (!listenStarted.compare_exchange_strong(expected, true)) return;
  {
    std::unique_lock lock(statusMux);
    lastestHeartbeatTime = wallNow();
  }
  // The reader keeps the side alive until its connection fails.
  platform::Go([self = shared_from_this()] { self->readLoop(); });
}

void ChannelSideConn::readLoop() {
  for (;;) {
    auto got = protocol::ReceiveMsg(*WsConn);
    if (got.Failed()) break;
    MessagePtr msg = std::move(got->msg);
    if (msg->Type() == protocol::MsgHeartbeat::kType) {
      std::unique_lock lock(statusMux);
      lastestHeartbeatTime = wallNow();
    }
    // Heartbeats are published too, after being stamped. statusMux is free here, so a wait inside
    // the feed would not block users of the bill.
    msgFeed.Send(msg);
  }
  // The list is swapped out under the lock and ended after it, so no Unsubscribe call runs while
  // statusMux is held.
  std::vector<std::shared_ptr<event::Subscription>> taken;
  {
    std::unique_lock lock(statusMux);
    taken.swap(msgFeedErrs);
  }
  for (auto& sub : taken) sub->Unsubscribe();
}

Result<std::shared_ptr<event::Subscription>> ChannelSideConn::SubscribeMessage(
    std::shared_ptr<platform::Chan<MessagePtr>> queue) {
  auto sub = msgFeed.Subscribe(std::move(queue));
  if (sub.Failed()) return sub;
  std::unique_lock lock(statusMux);
  // Subscriptions their owners have ended need no ending here; dropping them
  // keeps the list from growing for the life of the connection.
  std::erase_if(msgFeedErrs, [](const auto& s) { return s->Err().IsClosed(); });
  msgFeedErrs.push_back(*sub);
  return sub;
}

size_t ChannelSideConn::KeptSubscriptionCount() const {
  std::shared_lock lock(statusMux);
  return msgFeedErrs.size();
}

void ChannelSideConn::SetReconciliationBill(BillPtr bill) {
  std::unique_lock lock(statusMux);
  LatestReconciliationBalanceBill = std::move(bill);
}

BillPtr ChannelSideConn::GetReconciliationBill() const {
  std::shared_lock lock(statusMux);
  return LatestReconciliationBalanceBill;
}

WallTime ChannelSideConn::wallNow() const { return heartbeatClock ? heartbeatClock->WallNow() : std::chrono::system_clock::now(); }

WallTime ChannelSideConn::GetLastestHeartbeatTime() const {
  std::shared_lock lock(statusMux);
  return lastestHeartbeatTime;
}

// The latest bill takes precedence over the channel record; with neither, the version is 0.
uint32_t ChannelSideConn::GetAvailableReuseVersion() const {
  std::shared_lock lock(statusMux);
  if (LatestReconciliationBalanceBill) return LatestReconciliationBalanceBill->GetReuseVersion();
  return ChannelInfo ? ChannelInfo->ReuseVersion.V : 0;
}

uint64_t ChannelSideConn::GetAvailableAutoNumber() const {
  std::shared_lock lock(statusMux);
  if (LatestReconciliationBalanceBill) return LatestReconciliationBalanceBill->GetAutoNumber();
  return 0;
}

// Takes no lock because GetChannelCapacityAmount calls it while holding statusMux, which must not
// be locked twice by one thread. Without a channel record the remote end counts as right.
bool ChannelSideConn::remoteIsLeftUnlocked() const {
  return ChannelInfo && RemoteAddress == ChannelInfo->LeftAddress;
}

fields::Amount ChannelSideConn::GetChannelCapacityAmount(std::string_view side) const {
  std::shared_lock lock(statusMux);
  fields::Amount left;
  fields::Amount right;
  if (LatestReconciliationBalanceBill) {
    left = LatestReconciliationBalanceBill->GetLeftBalance();
    right = LatestReconciliationBalanceBill->GetRightBalance();
  } else if (ChannelInfo) {
    left = ChannelInfo->LeftAmount;
    right = ChannelInfo->RightAmount;
  }
  const bool remoteLeft = remoteIsLeftUnlocked();
  // With left 70, right 30 and the remote end on the right, "our" gives 70 and "remote" gives 30.
  if ((side == "remote" && remoteLeft) || (side == "our" && !remoteLeft)) return left;
  return right;
}

fields::Amount ChannelSideConn::GetChannelCapacityAmountOfOur() const {
  return GetChannelCapacityAmount("our");
}

fields::Amount ChannelSideConn::GetChannelCapacityAmountOfRemote() const {
  return GetChannelCapacityAmount("remote");
}

bool ChannelSideConn::RemoteAddressIsLeft() const { return remoteIsLeftUnlocked(); }

bool ChannelSideConn::IsInBusinessExclusive() const { return businessExclusiveStatus.load() == 1; }

// Returns true just for the caller that moves the flag from 0 to 1; others get false until it is
// cleared.
bool ChannelSideConn::StartBusinessExclusive() {
  uint32_t expected = 0;
  return businessExclusiveStatus.compare_exchange_strong(expected, 1);
}

// No owner is recorded, so only the holder whose start succeeded may call this; anyone else would
// release that holder's claim.
void ChannelSideConn::ClearBusinessExclusive() {
  uint32_t expected = 1;
  businessExclusiveStatus.compare_exchange_strong(expected, 0);
}

bool ChannelSideConn::IsInCloseAutoCollectionStatus() const {
  return businessCloseAutoCollectionStatus.load() == 1;
}

bool ChannelSideConn::StartCloseAutoCollectionStatus() {
  uint32_t expected = 0;
  return businessCloseAutoCollectionStatus.compare_exchange_strong(expected, 1);
}

void ChannelSideConn::ClearCloseAutoCollectionStatus() {
  uint32_t expected = 1;
  businessCloseAutoCollectionStatus.compare_exchange_strong(expected, 0);
}

Error ChannelSideConn::UncheckSignSaveBillByCompleteDocuments(
    const channel::DurnquistCompleteDocuments& documents) {
  const channel::ChannelChainTransferProveBodyInfo* body = nullptr;
  for (const auto& slot : documents.ProveBodys.ProveBodys) {
    // Slots can still be empty, so each is tested before use; the first filled one for this
    // channel is taken.
    if (slot && slot->ChannelId == ChannelId) {
      body = &*slot;
      break;
    }
  }
  if (body == nullptr) {
    return Error::Format("proveBody of channel id {} not find", ChannelId.ToHex());
  }
  const uint32_t needReuse = ChannelInfo ? ChannelInfo->ReuseVersion.V : 0;
  if (body->ReuseVersion.V != needReuse) {
    return Error::Format("ReuseVersion not match need {} but got {}", needReuse,
                         body->ReuseVersion.V);
  }
  // The number check and the replacement happen under one hold of the lock,
  // so two acceptances cannot both build on the same latest bill.
  std::unique_lock lock(statusMux);
  // If the latest bill has number 7, only 8 is accepted; with no bill yet, only 1. Offering the
  // same documents again therefore fails, since the number needed has moved on.
  const uint64_t needNumber =
      LatestReconciliationBalanceBill ? LatestReconciliationBalanceBill->GetAutoNumber() + 1 : 1;
  if (body->BillAutoNumber.V != needNumber) {
    return Error::Format("BillAutoNumber not match need {} but got {}", needNumber,
                         body->BillAutoNumber.V);
  }
  // A new bill object replaces the pointer instead of the old bill being edited, so callers still
  // holding the earlier one see no change.
  auto bill = std::make_shared<channel::OffChainCrossNodeSimplePaymentReconciliationBill>();
  bill->ChannelChainTransferTargetProveBody = *body;
  bill->ChannelChainTransferData = documents.ChainPayment;
  LatestReconciliationBalanceBill = std::move(bill);
  return Ok();
}

}  // namespace varkel::skolvid
