#pragma once
// The payment between the prequery and the user's choice of path.

#include <memory>
#include <optional>

#include "fields/amount.hpp"
#include "protocol/address.hpp"
#include "protocol/message_payment.hpp"

namespace varkel::client {

struct pendingPayment {
  protocol::ChannelAccountAddress address;  // the payee as parsed
  fields::Amount amount;
  std::shared_ptr<const protocol::MsgResponsePrequeryPayment> prequeryMsg;  // none until it arrives
};

}  // namespace varkel::client
