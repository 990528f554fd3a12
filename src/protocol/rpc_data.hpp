#pragma once
// The records that the login-resolution service returns.

#include <optional>

#include "fields/fields.hpp"

namespace varkel::protocol {

struct RpcDataChannelInfo {
  fields::Bytes16 ChannelId;  // the id that was asked for
  fields::Bytes21 LeftAddress;
  fields::Amount LeftAmount;
  fields::Bytes21 RightAddress;
  fields::Amount RightAmount;
  fields::VarUint4 ReuseVersion;
  fields::VarUint1 Status;  // carried, not interpreted

  // Both balances together; none when the sum cannot be represented.
  std::optional<fields::Amount> GetLeftAndRightTotalAmount() const {
    Result<fields::Amount> sum = LeftAmount.Add(RightAmount);
    if (!sum.Ok()) return std::nullopt;
    return std::move(*sum);
  }
};

struct RpcDataSernodeInfo {
  fields::StringMax255 Gateway;  // host[:port] of the servicer's WebSocket endpoint
};

}  // namespace varkel::protocol
