/*
 * Ties a neighbour's name and channel id to a shared channel side and passes the exclusivity and
 * capacity calls straight on to it. ChannelSide must be set before any of these calls, since they
 * use it without a null check.
 */
#pragma once
// A neighbour on a payment path, reached through the channel side towards it.

#include <memory>
#include <string>

#include "skolvid/channel_side.hpp"

namespace varkel::skolvid {

struct RelayPaySettleNoder {
  std::string IdentificationName;
  fields::Bytes16 ChannelId;
  bool OurAddressIsLeft = false;
  ChannelSidePtr ChannelSide;

  bool IsInBusinessExclusive() const { return ChannelSide->IsInBusinessExclusive(); }
  bool StartBusinessExclusive() { return ChannelSide->StartBusinessExclusive(); }
  void ClearBusinessExclusive() { ChannelSide->ClearBusinessExclusive(); }
  // What the remote can collect over this channel comes out of our share of it, hence the side's
  // capacity of our own.
  fields::Amount GetChannelCapacityAmountForRemoteCollect() const {
    return ChannelSide->GetChannelCapacityAmountOfOur();
  }
};

using RelayPaySettleNoderPtr = std::shared_ptr<RelayPaySettleNoder>;

inline RelayPaySettleNoderPtr NewRelayPayNodeConnect(std::string identificationName,
                                                    const fields::Bytes16& channelId,
                                                    bool ourAddressIsLeft,
                                                    ChannelSidePtr channelSide) {
  return std::make_shared<RelayPaySettleNoder>(RelayPaySettleNoder{
      std::move(identificationName), channelId, ourAddressIsLeft, std::move(channelSide)});
}

}  // namespace varkel::skolvid
