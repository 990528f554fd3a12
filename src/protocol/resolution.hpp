#pragma once
// The two requests to the login-resolution service: the channel lookup made
// at login and the diamond lookup made when paying to a diamond.

#include <string>
#include <string_view>

#include "fields/fields.hpp"
#include "platform/core/error.hpp"
#include "platform/net/https.hpp"
#include "protocol/rpc_data.hpp"

namespace varkel::protocol {

inline constexpr const char* kChannelNotFound = "Channel not find in rpc data api.";

// Bounds that keep a slow or hostile service from holding a login or a
// payment request.
platform::HttpGetOptions DefaultResolutionHttp();

struct ChannelAndSernodeInfo {
  RpcDataChannelInfo channel;
  RpcDataSernodeInfo sernode;
};

// The channel record and the servicer's gateway for a channel id and a
// servicer name; `base_url` is scheme and host without a trailing slash.
Result<ChannelAndSernodeInfo> RequestChannelAndSernodeInfoFromLoginResolutionApi(
    std::string_view base_url, const fields::Bytes16& channel_id, std::string_view servicer_name,
    const platform::HttpGetOptions& http = DefaultResolutionHttp());

// The readable address that a diamond name or number stands for.
Result<std::string> RequestRpcReqDiamondNameServiceFromLoginResolutionApi(
    std::string_view base_url, std::string_view diamond,
    const platform::HttpGetOptions& http = DefaultResolutionHttp());
// The diamond lookup's request and reply handling, given the whole URL.
Result<std::string> RequestRpcReqDiamondNameServiceInCommonUse(
    std::string_view url, const platform::HttpGetOptions& http = DefaultResolutionHttp());

// The channel record from the JSON text of the reply's "channel" value.
Result<RpcDataChannelInfo> ParseRpcDataChannelInfoByJSON(const fields::Bytes16& channel_id,
                                                         std::string_view channel_json);

}  // namespace varkel::protocol
