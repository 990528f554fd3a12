/*
 * Asks the login-resolution service for a channel with its servicer gateway, or for the address
 * behind a diamond, and turns the JSON replies into checked values. Both lookups go through
 * GetReply, which ends on a transport error, on malformed JSON or on an error text from the
 * service. The channel lookup then cuts the channel object out of the reply as raw text and hands
 * it to ParseRpcDataChannelInfoByJSON, which parses it as a document of its own. The first failed
 * check ends a call, so callers get a whole record or an error.
 */
#include "protocol/resolution.hpp"

#include "fields/address.hpp"
#include "platform/net/json.hpp"
#include "platform/net/websocket.hpp"

namespace varkel::protocol {

namespace {

// The body of a GET as a JSON document, with the service's own error
// ("errmsg", when it is a non-empty string) taken as the failure.
Result<platform::JsonReader> GetReply(const std::string& url,
                                      const platform::HttpGetOptions& http) {
  Result<std::string> body = platform::HttpsGet(url, http);
  if (!body.Ok()) return body.Err();
  Result<platform::JsonReader> doc = platform::JsonReader::Parse(*body);
  if (!doc.Ok()) return doc.Err();
  Result<std::string> errmsg = doc->GetString({"errmsg"});
  // A reply without errmsg, or with an empty one, goes on as a normal document.
  if (errmsg.Ok() && !errmsg->empty()) return Error(std::move(*errmsg));
  return doc;
}

}  // namespace

platform::HttpGetOptions DefaultResolutionHttp() {
  platform::HttpGetOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.total_timeout = std::chrono::seconds(20);
  // 1 << 20 is 1,048,576 bytes, which is 1 MiB.
  o.max_body = 1 << 20;
  return o;
}

Result<ChannelAndSernodeInfo> RequestChannelAndSernodeInfoFromLoginResolutionApi(
    std::string_view base_url, const fields::Bytes16& channel_id, std::string_view servicer_name,
    const platform::HttpGetOptions& http) {
  // Escaped, so that neither value can add parameters of its own.
  std::string url = fmt::format("{}/customer/login_resolution?channel_id={}&servicer_name={}",
                                base_url, platform::QueryEscape(channel_id.ToHex()),
                                platform::QueryEscape(servicer_name));
  Result<platform::JsonReader> doc = GetReply(url, http);
  if (!doc.Ok()) return doc.Err();
  // Looked up on its own first: a reply without sernode returns the reader's error, while a
  // sernode without a gateway string is reported as channel not found.
  Result<std::string> sernode = doc->GetRaw({"sernode"});
  if (!sernode.Ok()) return sernode.Err();
  Result<std::string> gateway = doc->GetString({"sernode", "gateway"});
  if (!gateway.Ok()) return Error(kChannelNotFound);
  // The gateway becomes the host of the connect URL: nothing but a host and
  // a port may come from the reply.
  if (!platform::IsHostPort(*gateway)) return Error("Servicer gateway in rpc data api is not valid.");
  // Raw text rather than a value, because the channel parser takes the JSON of the channel object
  // alone.
  Result<std::string> channel_json = doc->GetRaw({"channel"});
  if (!channel_json.Ok()) return channel_json.Err();
  Result<RpcDataChannelInfo> channel = ParseRpcDataChannelInfoByJSON(channel_id, *channel_json);
  if (!channel.Ok()) return channel.Err();
  ChannelAndSernodeInfo out;
  out.channel = std::move(*channel);
  out.sernode.Gateway = fields::StringMax255(*gateway);
  return out;
}

Result<std::string> RequestRpcReqDiamondNameServiceFromLoginResolutionApi(
    std::string_view base_url, std::string_view diamond, const platform::HttpGetOptions& http) {
  std::string url = fmt::format("{}/customer/qdns_analyze?diamond={}", base_url,
                                platform::QueryEscape(diamond));
  // Only the URL is specific to this service; sending the request and checking the address are
  // shared with callers that bring a whole URL.
  return RequestRpcReqDiamondNameServiceInCommonUse(url, http);
}

Result<std::string> RequestRpcReqDiamondNameServiceInCommonUse(
    std::string_view url, const platform::HttpGetOptions& http) {
  Result<platform::JsonReader> doc = GetReply(std::string(url), http);
  if (!doc.Ok()) return doc.Err();
  Result<std::string> address = doc->GetString({"address"});
  if (!address.Ok()) return address.Err();
  // The reply replaces the payee's first part: it must be one readable
  // address, not a text that brings its own channel or servicer.
  if (!fields::CheckReadableAddress(*address).Ok()) {
    return Error("The diamond service returned an invalid address.");
  }
  return address;
}

Result<RpcDataChannelInfo> ParseRpcDataChannelInfoByJSON(const fields::Bytes16& channel_id,
                                                         std::string_view channel_json) {
  Result<platform::JsonReader> doc = platform::JsonReader::Parse(channel_json);
  if (!doc.Ok()) return doc.Err();
  RpcDataChannelInfo info;
  // Taken from the caller, as no id is read from the JSON.
  info.ChannelId = channel_id;

  Result<std::string> left = doc->GetString({"left_address"});
  // A record without left_address is reported as an unknown channel. The later keys name
  // themselves in their errors instead.
  if (!left.Ok()) return Error(kChannelNotFound);
  Result<fields::Bytes21> left_address = fields::CheckReadableAddress(*left);
  if (!left_address.Ok()) {
    return Error::Format("Channel left_address is not valid: {}", left_address.Err().Text());
  }
  info.LeftAddress = std::move(*left_address);

  Result<std::string> right = doc->GetString({"right_address"});
  if (!right.Ok()) return Error::Format("Channel right_address: {}", right.Err().Text());
  Result<fields::Bytes21> right_address = fields::CheckReadableAddress(*right);
  if (!right_address.Ok()) {
    return Error::Format("Channel right_address is not valid: {}", right_address.Err().Text());
  }
  info.RightAddress = std::move(*right_address);

  // Integers only; anything else, or nothing, reads as 0.
  Result<int64_t> status = doc->GetInt({"status"});
  info.Status = static_cast<uint8_t>(status.Ok() ? static_cast<uint64_t>(*status) : 0);
  Result<int64_t> reuse = doc->GetInt({"reuse_version"});
  info.ReuseVersion = static_cast<uint32_t>(reuse.Ok() ? static_cast<uint64_t>(*reuse) : 0);

  // Each key is paired with the field it fills, so both amounts take the same steps. They must be
  // strings that NewAmountFromFinString accepts, and unlike status and reuse_version they have no
  // default: a missing amount fails the whole record.
  for (auto [key, field] : {std::pair{"left_amount", &info.LeftAmount},
                            std::pair{"right_amount", &info.RightAmount}}) {
    Result<std::string> text = doc->GetString({key});
    if (!text.Ok()) return Error::Format("Channel {}: {}", key, text.Err().Text());
    Result<fields::Amount> amount = fields::NewAmountFromFinString(*text);
    if (!amount.Ok()) return Error::Format("Channel {} is not valid: {}", key, amount.Err().Text());
    *field = std::move(*amount);
  }
  return info;
}

}  // namespace varkel::protocol
