/*
 * Registers a customer on its channel side, echoes its heartbeats, and hands the channel's state
 * over when the customer connects again.
 */
#include "skolvid/customer.hpp"

#include <mutex>
#include <random>

#include "protocol/message_session.hpp"

namespace varkel::skolvid {

namespace {
uint64_t NextRegisteredId() {
  // An id for telling registrations apart, not a secret.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return gen();
}
}  // namespace

void Customer::DoRegister(const fields::Bytes16& channelId, const fields::Bytes21& customerAddress) {
  RegisteredID = NextRegisteredId();
  ChannelSide->SetChannelId(channelId);
  ChannelSide->SetRemoteAddress(customerAddress);
}

void Customer::UpdateLastestHeartbeatTime() {
  {
    // The lock is released before the echo is sent, so a slow write does not hold up readers of
    // the time.
    std::unique_lock lock(updateMux);
    lastestHeartbeatTime = std::chrono::system_clock::now();
  }
  (void)protocol::SendMsg(*ChannelSide->GetConn(), protocol::MsgHeartbeat{});
}

WallTime Customer::GetLastestHeartbeatTime() const {
  std::shared_lock lock(updateMux);
  return lastestHeartbeatTime;
}

void Customer::DoDisplacementOffline(Customer& newCustomer) {
  // The new side takes over the bill first, so its numbering continues from there. The notice must
  // precede Close, after which the old connection carries nothing more.
  newCustomer.ChannelSide->SetReconciliationBill(ChannelSide->GetReconciliationBill());
  newCustomer.ChannelSide->SetRemoteAddress(ChannelSide->GetRemoteAddress());
  (void)protocol::SendMsg(*ChannelSide->GetConn(), protocol::MsgDisplacementOffline{});
  ChannelSide->GetConn()->Close();
}

}  // namespace varkel::skolvid
