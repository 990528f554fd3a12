/*
 * Wraps one channel side, adding a registration id, a language setting and a heartbeat time of its
 * own. Flags, addresses and capacities are forwarded to that side, where "remote" means the
 * customer and "our" means the servicer.
 */
#pragma once
// The servicer's record of a connected customer.

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "skolvid/channel_side.hpp"

namespace varkel::skolvid {

class Customer {
 public:
  explicit Customer(ChannelSidePtr side) : ChannelSide(std::move(side)) {}
  Customer(const Customer&) = delete;
  Customer& operator=(const Customer&) = delete;

  void DoRegister(const fields::Bytes16& channelId, const fields::Bytes21& customerAddress);
  // Records the heartbeat and echoes one back; a send error is ignored.
  void UpdateLastestHeartbeatTime();
  WallTime GetLastestHeartbeatTime() const;
  // The customer has logged in again over another connection.
  void DoDisplacementOffline(Customer& newCustomer);

  // The flag lives on the channel side, so a claim made here and one made directly on the side
  // exclude each other.
  bool IsInBusinessExclusive() const { return ChannelSide->IsInBusinessExclusive(); }
  bool StartBusinessExclusive() { return ChannelSide->StartBusinessExclusive(); }
  void ClearBusinessExclusive() { ChannelSide->ClearBusinessExclusive(); }
  const fields::Bytes21& GetCustomerAddress() const { return ChannelSide->GetRemoteAddress(); }
  const fields::Bytes21& GetServicerAddress() const { return ChannelSide->GetOurAddress(); }
  bool CustomerAddressIsLeft() const { return ChannelSide->RemoteAddressIsLeft(); }
  fields::Amount GetChannelCapacityAmountForRemotePay() const {
    return ChannelSide->GetChannelCapacityAmountOfRemote();
  }
  // Collecting moves funds from the servicer's balance to the customer's, so the servicer's
  // balance is the limit. With customer 30 and servicer 70, the customer can pay up to 30 and
  // collect up to 70.
  fields::Amount GetChannelCapacityAmountForRemoteCollect() const {
    return ChannelSide->GetChannelCapacityAmountOfOur();
  }

  uint64_t GetRegisteredID() const { return RegisteredID; }
  const ChannelSidePtr& GetChannelSide() const { return ChannelSide; }

  fields::StringMax255 LanguageSet;

 private:
  mutable std::shared_mutex updateMux;
  // Stays 0 until DoRegister draws a random id.
  uint64_t RegisteredID = 0;
  ChannelSidePtr ChannelSide;
  WallTime lastestHeartbeatTime = std::chrono::system_clock::now();
};

using CustomerPtr = std::shared_ptr<Customer>;

}  // namespace varkel::skolvid
